// Word-processor action and operation payloads (peers' and models' JSON) on arbitrary bytes: a
// decode error, or a value whose encoding decodes to the same value.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "apps/word-processor/src/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = nlohmann::json::parse(data, data + size, nullptr, false);
  if (parsed.is_discarded()) return 0;
  if (auto action = word_processor::action_from_json(parsed)) {
    auto again = word_processor::action_from_json(word_processor::to_json(*action));
    if (!again || !(*again == *action)) std::abort();
  }
  if (auto operation = word_processor::operation_from_json(parsed)) {
    auto again = word_processor::operation_from_json(word_processor::to_json(*operation));
    if (!again || !(*again == *operation)) std::abort();
  }
  return 0;
}
