/*
 * Builds the JSON bodies a fake provider returns: successful answers and error bodies for the
 * Messages family and the chat-completions family. Each function fills an ordered_json and dumps
 * it to compact text, so the output's field order follows the initializers and is the same on
 * every run.
 */
#include "runtime/model/testing/bodies.h"

namespace kelp::model::testing {

using ojson = nlohmann::ordered_json;

std::string messages_answer(std::string_view text, const std::vector<ToolUse>& tool_uses,
                            std::string_view stop_reason) {
  // With empty text and no tool uses, the content stays an empty array rather than being left out.
  ojson content = ojson::array();
  if (!text.empty()) content.push_back(ojson{{"type", "text"}, {"text", text}});
  for (const auto& use : tool_uses) {
    content.push_back(
        ojson{{"type", "tool_use"}, {"id", use.id}, {"name", use.name}, {"input", use.input}});
  }
  // The id, model and usage are fixed, so tests can look for "msg_fake" in whatever came back.
  ojson answer{{"id", "msg_fake"},         {"type", "message"},
               {"role", "assistant"},      {"model", "fake-model"},
               {"content", content},       {"stop_reason", stop_reason},
               {"stop_sequence", nullptr}, {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}};
  return answer.dump();
}

std::string chat_answer(std::string_view text, const std::vector<ToolCall>& tool_calls,
                        std::string_view finish_reason, std::string_view refusal) {
  ojson message{{"role", "assistant"}, {"content", nullptr}};
  // Content stays JSON null unless text is given; content and refusal can both be set at once.
  if (!text.empty()) message["content"] = text;
  if (!refusal.empty()) message["refusal"] = refusal;
  if (!tool_calls.empty()) {
    ojson calls = ojson::array();
    for (const auto& call : tool_calls) {
      calls.push_back(ojson{{"id", call.id},
                            {"type", "function"},
                            {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
    }
    message["tool_calls"] = calls;
  }
  ojson choice{{"index", 0}, {"message", message}, {"finish_reason", finish_reason}};
  ojson answer{{"id", "chatcmpl-fake"},
               {"object", "chat.completion"},
               {"model", "fake-model"},
               {"choices", ojson::array({choice})},
               {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}};
  return answer.dump();
}

std::string messages_error(std::string_view type, std::string_view message) {
  return ojson{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}.dump();
}

std::string chat_error(std::string_view type, std::string_view message, std::string_view code) {
  ojson error{{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}};
  // An empty code leaves the null from the initializer in place.
  if (!code.empty()) error["code"] = code;
  return ojson{{"error", error}}.dump();
}

}  // namespace kelp::model::testing
