// Chat-completions answers on arbitrary bytes: kelp::model::chat::answer_from_chat gives a
// malformed-input error, or a Messages-shape answer whose blocks are well formed (text blocks
// with text, tool_use blocks with an id, a name and an object input) and whose text parses back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/base/json.h"
#include "runtime/model/chat_completions.h"

namespace {

using ojson = nlohmann::ordered_json;

bool non_empty_string(const ojson& block, const char* name) {
  const auto it = block.find(name);
  return it != block.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

bool well_formed(const ojson& block) {
  if (!block.is_object() || !block.contains("type")) return false;
  const auto& type = block.at("type");
  if (type == "text") return non_empty_string(block, "text");
  if (type != "tool_use") return false;
  const auto input = block.find("input");
  return non_empty_string(block, "id") && non_empty_string(block, "name") && input != block.end() &&
         input->is_object();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto answer = kelp::model::chat::answer_from_chat(text);
  if (!answer) {
    const auto code = answer.error().code();
    if (code != kelp::ErrorCode::kMalformed && code != kelp::ErrorCode::kInternal) std::abort();
    return 0;
  }
  const auto content = answer->find("content");
  const auto stop = answer->find("stop_reason");
  if (content == answer->end() || !content->is_array() || stop == answer->end()) std::abort();
  if (!stop->is_null() && !stop->is_string()) std::abort();
  for (const auto& block : *content) {
    if (!well_formed(block)) std::abort();
  }
  const auto dumped = answer->dump(-1, ' ', false, ojson::error_handler_t::replace);
  if (!kelp::json::parse_untrusted(dumped)) std::abort();
  return 0;
}
