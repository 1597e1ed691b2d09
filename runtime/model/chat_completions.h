// Translation between the Messages shape the conversation speaks and the chat-completions
// family: the request on its way out and the answer on its way back. Pure: no I/O, no clock.
//
// Out: "system" becomes the first message (role "system"); each tool becomes a "function" tool
// with its input_schema as "parameters"; user text becomes a user message (text blocks joined by
// "\n"); an assistant message's text blocks join into "content" (null when there are none) and
// its tool_use blocks become "tool_calls" with the input written as JSON text; a user message's
// tool_result blocks become "tool" messages, in order, before the text of the same message.
// "model", "max_tokens" and "temperature" are kept, "stop_sequences" becomes "stop", and
// "tool_choice" is mapped (auto, any → required, tool → function, none).
//
// Back: choices[0].message gives a text block for a non-empty "content" and a tool_use block
// per tool call (its arguments parsed into an object "input"); finish_reason "tool_calls",
// "stop", "length" and "content_filter" become "tool_use", "end_turn", "max_tokens" and
// "refusal", a non-empty message.refusal gives "refusal", other reasons pass through.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "runtime/base/error.h"

namespace kelp::model::chat {

// The chat-completions request body for a Messages-shape `request` (built by this process).
// kInvalidArgument for a request the family cannot carry: no "messages" list, a message that is
// not an object or has a role other than "user" and "assistant", a content block other than
// text, tool_use and tool_result, or a field of the wrong type.
[[nodiscard]] kelp::Result<nlohmann::ordered_json> request_from_messages(
    const nlohmann::ordered_json& request);

// The Messages-shape answer {"content": […], "stop_reason": …} for the chat-completions
// `answer` (untrusted text, read with kelp::json's limits). kMalformed when the text is not
// JSON, has no choices[0].message, or holds a tool call without an id or name, or whose
// arguments are not JSON text of an object ("the provider returned tool arguments that are not
// JSON"); kInternal when memory runs out.
[[nodiscard]] kelp::Result<nlohmann::ordered_json> answer_from_chat(std::string_view answer);

}  // namespace kelp::model::chat
