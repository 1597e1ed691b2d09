// Typical provider answers and error bodies of both families, for scripts and tests.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::model::testing {

struct ToolUse {
  std::string id;
  std::string name;
  nlohmann::ordered_json input;
};

// A Messages answer: a text block (when `text` is not empty), then one tool_use block each.
std::string messages_answer(std::string_view text, const std::vector<ToolUse>& tool_uses,
                            std::string_view stop_reason);

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text, as the family sends it
};

// A chat-completions answer with one choice; "content" is null when `text` is empty, and
// "refusal" is set when `refusal` is not empty.
std::string chat_answer(std::string_view text, const std::vector<ToolCall>& tool_calls,
                        std::string_view finish_reason, std::string_view refusal = {});

// {"type":"error","error":{"type":…,"message":…}}
std::string messages_error(std::string_view type, std::string_view message);
// {"error":{"message":…,"type":…,"param":null,"code":…}}; "code" is null when empty.
std::string chat_error(std::string_view type, std::string_view message, std::string_view code = {});

}  // namespace kelp::model::testing
