// The rules the real provider APIs enforce on a request, so that a test against the loopback
// fake fails where the real service would refuse:
//  - /v1/messages: an "x-api-key" (else 401) and an "anthropic-version" header, a JSON object
//    body with an integer "max_tokens" and a "messages" list, tool names matching
//    ^[a-zA-Z0-9_-]{1,64}$, and every tool_use of an assistant message answered by tool_result
//    blocks at the start of the next user message (and no tool_result without its tool_use);
//  - /v1/chat/completions: "Authorization: Bearer …" (else 401), a JSON object body with a
//    "messages" list, valid tool names, and every tool call id of an assistant message answered
//    by a "tool" message right after it (and no "tool" message without its call).
// Each refusal is the family's own JSON error body with status 400 or 401.
#pragma once

#include <optional>
#include <string_view>

#include "runtime/model/testing/exchange.h"

namespace kelp::model::testing {

// The refusal a real provider would give, or nothing when it would accept the request. A server
// on the user's own machine (`key_required` false) takes requests without a key.
std::optional<FakeReply> refusal_for(const RecordedRequest& request, bool key_required = true);

// True for a name the providers accept for a tool: 1 to 64 of [a-zA-Z0-9_-].
bool valid_tool_name(std::string_view name);

}  // namespace kelp::model::testing
