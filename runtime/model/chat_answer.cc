// The answer half of chat_completions.h: a chat-completions answer read back into the Messages
// shape. The answer is untrusted: every member is checked for its type before it is read.
#include <fmt/format.h>

#include <functional>
#include <string>

#include "runtime/base/json.h"
#include "runtime/model/chat_completions.h"

namespace kelp::model::chat {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr const char* kNotAnObject =
    "the provider returned tool arguments that are not a JSON object";

std::unexpected<Error> malformed(std::string message) {
  return fail(ErrorCode::kMalformed, std::move(message));
}

const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string string_member(const json& object, const char* name) {
  const json* value = member(object, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : "";
}

const json* first_choice(const json& answer) {
  const json* choices = member(answer, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) return nullptr;
  return &choices->front();
}

const json* message_of(const json& choice) {
  const json* message = member(choice, "message");
  return message != nullptr && message->is_object() ? message : nullptr;
}

// The message's text: a string, or the text of a list of parts.
std::string message_text(const json& message) {
  const json* content = member(message, "content");
  if (content == nullptr) return "";
  if (content->is_string()) return content->get<std::string>();
  std::string text;
  if (!content->is_array()) return text;
  for (const auto& part : *content) {
    if (string_member(part, "type") == "text") text += string_member(part, "text");
  }
  return text;
}

// Local servers stray from the reference, and each of these is taken as meant: arguments given as
// an object instead of its text, and "", null or nothing for a tool without parameters ({}).
Result<ojson> arguments_object(const json& function) {
  const json* arguments = member(function, "arguments");
  if (arguments == nullptr) return ojson::object();
  if (arguments->is_object()) return ojson(*arguments);
  if (!arguments->is_string()) return malformed(kNotAnObject);
  const auto& text = arguments->get_ref<const std::string&>();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return ojson::object();
  auto parsed = kelp::json::parse_untrusted(text);
  if (!parsed && parsed.error().code() == ErrorCode::kInternal) {
    return std::unexpected(std::move(parsed.error()));
  }
  if (!parsed) return malformed("the provider returned tool arguments that are not JSON");
  if (!parsed->is_object()) return malformed(kNotAnObject);
  return ojson(*parsed);
}

// A call without an id (or with an empty one) gets one made up: `made_up` (unique to this answer)
// and its place in the answer, unique in the conversation.
Result<ojson> tool_use(const json& call, const std::string& made_up) {
  const json* function = member(call, "function");
  std::string id = string_member(call, "id");
  const std::string name = function == nullptr ? "" : string_member(*function, "name");
  if (name.empty()) return malformed("the provider returned a tool call without a name");
  if (id.empty()) id = made_up;
  KELP_ASSIGN_OR_RETURN(auto input, arguments_object(*function));
  return ojson{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}

Result<ojson> content_blocks(const json& message, std::string_view answer) {
  ojson blocks = ojson::array();
  if (std::string text = message_text(message); !text.empty()) {
    blocks.push_back(ojson{{"type", "text"}, {"text", std::move(text)}});
  }
  const json* calls = member(message, "tool_calls");
  if (calls == nullptr) return blocks;
  if (!calls->is_array()) return malformed("the provider returned tool calls that are not a list");
  const auto tag = fmt::format("{:016x}", std::hash<std::string_view>{}(answer));
  for (std::size_t i = 0; i < calls->size(); ++i) {
    KELP_ASSIGN_OR_RETURN(auto block, tool_use((*calls)[i], fmt::format("call-{}-{}", tag, i)));
    blocks.push_back(std::move(block));
  }
  return blocks;
}

ojson stop_reason(const json& choice, const json& message) {
  if (!string_member(message, "refusal").empty()) return "refusal";
  const json* reason = member(choice, "finish_reason");
  if (reason == nullptr || !reason->is_string()) return nullptr;
  const auto& text = reason->get_ref<const std::string&>();
  if (text == "tool_calls") return "tool_use";
  if (text == "stop") return "end_turn";
  if (text == "length") return "max_tokens";
  if (text == "content_filter") return "refusal";
  return text;
}

}  // namespace

Result<ojson> answer_from_chat(std::string_view answer) {
  auto parsed = kelp::json::parse_untrusted(answer);
  if (!parsed) {
    return std::unexpected(std::move(parsed.error()).context("the provider's answer is not JSON"));
  }
  const json* choice = first_choice(*parsed);
  if (choice == nullptr) return malformed("the provider's answer has no choices");
  const json* message = message_of(*choice);
  if (message == nullptr) return malformed("the provider's answer has no message");
  KELP_ASSIGN_OR_RETURN(auto blocks, content_blocks(*message, answer));
  ojson out = ojson::object();
  out["content"] = std::move(blocks);
  out["stop_reason"] = stop_reason(*choice, *message);
  // The model that answered, when the server says (the caller reads it as untrusted text).
  if (const auto model = parsed->find("model"); model != parsed->end() && model->is_string()) {
    out["model"] = *model;
  }
  return out;
}

}  // namespace kelp::model::chat
