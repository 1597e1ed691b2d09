/*
 * Decides whether a recorded request to the loopback fake would be refused, and with what reply.
 * refusal_for picks a checker by path; each checker tests headers, then the parsed body, then tool
 * names, then the pairing of tool calls with their answers, and returns the first refusal it
 * meets. The two families build their error bodies differently and track pairing differently:
 * message content blocks against the next message, or chat tool messages against the calls still
 * open. Nothing is kept between calls, and an empty optional means the request passes.
 */
#include "runtime/model/testing/request_rules.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "runtime/base/json.h"
#include "runtime/model/testing/bodies.h"

namespace kelp::model::testing {
namespace {

using nlohmann::json;

// Wraps a messages-family error body with its status; the error type varies here, unlike the chat
// family.
FakeReply messages_refusal(int status, std::string_view type, std::string_view message) {
  return FakeReply{.status = status, .body = messages_error(type, message)};
}

// Every chat refusal uses the same error type, and only some carry a code, so the code defaults to
// empty.
FakeReply chat_refusal(int status, std::string_view message, std::string_view code = {}) {
  return FakeReply{.status = status, .body = chat_error("invalid_request_error", message, code)};
}

// Gives null both for a missing key and for a value that is not an object, so callers can chain
// lookups on unknown JSON without type checks.
const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A missing member, a non-string member or a non-object parent all come back as "", so a block
// with no "type" simply matches no type test.
std::string string_member(const json& object, const char* name) {
  const json* value = member(object, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : "";
}

// The blocks of a message's content; none when the content is a plain string.
std::vector<json> blocks_of(const json& message) {
  // A string content has no blocks, so it can hold neither tool_use nor tool_result.
  const json* content = member(message, "content");
  if (content == nullptr || !content->is_array()) return {};
  return std::vector<json>(content->begin(), content->end());
}

// A tool_use block without a string id adds "" to the set.
std::set<std::string> tool_use_ids(const json& message) {
  std::set<std::string> ids;
  for (const auto& block : blocks_of(message)) {
    if (string_member(block, "type") == "tool_use") ids.insert(string_member(block, "id"));
  }
  return ids;
}

// The tool_use ids answered by the tool_result blocks that open `message`.
std::set<std::string> leading_results(const json& message) {
  // Stops at the first block that is not a tool_result. For blocks [tool_result a, text,
  // tool_result b] this gives {a}, so b does not count as an answer.
  std::set<std::string> ids;
  for (const auto& block : blocks_of(message)) {
    if (string_member(block, "type") != "tool_result") break;
    ids.insert(string_member(block, "tool_use_id"));
  }
  return ids;
}

// Unlike leading_results, this looks at every block, so a tool_result anywhere in the message must
// answer a tool_use of the message just before.
bool any_result_outside(const json& message, const std::set<std::string>& asked) {
  const auto blocks = blocks_of(message);
  return std::any_of(blocks.begin(), blocks.end(), [&](const json& block) {
    return string_member(block, "type") == "tool_result" &&
           !asked.contains(string_member(block, "tool_use_id"));
  });
}

std::optional<FakeReply> messages_pairing(const json& messages) {
  // Holds the ids of message i-1 only when it was an assistant message; any other role empties it.
  std::set<std::string> asked;  // tool_use ids of the assistant message just before
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& message = messages[i];
    // Runs before `asked` is replaced, so a user message is judged against the assistant message
    // right before it.
    if (string_member(message, "role") == "user" && any_result_outside(message, asked)) {
      return messages_refusal(
          400, "invalid_request_error",
          "messages." + std::to_string(i) + ": unexpected tool_use_id found in tool_result blocks");
    }
    // Only the ids of the current message can be owed answers by the next one.
    asked = string_member(message, "role") == "assistant" ? tool_use_ids(message)
                                                          : std::set<std::string>{};
    if (asked.empty()) continue;
    // A trailing assistant message with tool_use has no next message, so `answered` is empty and
    // the request is refused.
    const auto answered =
        i + 1 < messages.size() ? leading_results(messages[i + 1]) : std::set<std::string>{};
    // std::includes needs sorted ranges, which std::set gives. With asked {a,b} and answered {a},
    // it fails and index i is reported.
    if (!std::includes(answered.begin(), answered.end(), asked.begin(), asked.end())) {
      return messages_refusal(400, "invalid_request_error",
                              "messages." + std::to_string(i) +
                                  ": tool_use ids were found without tool_result blocks "
                                  "immediately after");
    }
  }
  return std::nullopt;
}

// NameOf picks a tool's name out of its JSON, since the two families keep it in different places.
template <typename NameOf>
std::optional<std::string> bad_tool_name(const json& body, NameOf name_of) {
  const json* tools = member(body, "tools");
  if (tools == nullptr || !tools->is_array()) return std::nullopt;
  for (std::size_t i = 0; i < tools->size(); ++i) {
    // A tool with no name yields "", which fails valid_tool_name, so a nameless tool is refused as
    // well.
    if (!valid_tool_name(name_of((*tools)[i]))) {
      return "tools." + std::to_string(i) + ".name: String should match pattern " +
             "'^[a-zA-Z0-9_-]{1,64}$'";
    }
  }
  return std::nullopt;
}

std::optional<FakeReply> check_messages(const RecordedRequest& request, bool key_required) {
  // The key is checked before anything else, so a request with no key and no version header gets
  // 401, not 400.
  if (key_required && request.header("x-api-key").value_or("").empty()) {
    return messages_refusal(401, "authentication_error", "x-api-key header is required");
  }
  // Only the presence of the header is checked; any value, even empty, passes.
  if (!request.header("anthropic-version")) {
    return messages_refusal(400, "invalid_request_error", "anthropic-version: header is required");
  }
  auto body = kelp::json::parse_untrusted(request.body);
  if (!body || !body->is_object()) {
    return messages_refusal(400, "invalid_request_error", "the body is not a JSON object");
  }
  const json* max_tokens = member(*body, "max_tokens");
  // Must be a JSON integer: 1024 passes, while 1024.5 or "1024" are refused.
  if (max_tokens == nullptr || !max_tokens->is_number_integer()) {
    return messages_refusal(400, "invalid_request_error", "max_tokens: Field required");
  }
  if (auto bad = bad_tool_name(*body, [](const json& t) { return string_member(t, "name"); })) {
    return messages_refusal(400, "invalid_request_error", *bad);
  }
  const json* messages = member(*body, "messages");
  // An empty list passes here; the chat family refuses one.
  if (messages == nullptr || !messages->is_array()) {
    return messages_refusal(400, "invalid_request_error", "messages: Field required");
  }
  return messages_pairing(*messages);
}

std::set<std::string> tool_call_ids(const json& message) {
  std::set<std::string> ids;
  const json* calls = member(message, "tool_calls");
  if (calls == nullptr || !calls->is_array()) return ids;
  // Every call is counted, whatever its type; a call without a string id adds "".
  for (const auto& call : *calls) ids.insert(string_member(call, "id"));
  return ids;
}

std::optional<FakeReply> chat_pairing(const json& messages) {
  std::set<std::string> open;  // calls of the last assistant message not answered yet
  for (const auto& message : messages) {
    const std::string role = string_member(message, "role");
    if (role == "tool") {
      // erase returns 0 when the id is not open, which covers a tool message after a non-assistant
      // message and an id answered twice.
      if (open.erase(string_member(message, "tool_call_id")) == 0) {
        return chat_refusal(400,
                            "messages with role 'tool' must be a response to a preceding "
                            "message with 'tool_calls'");
      }
      continue;
    }
    // Any non-tool message, including another assistant message, while calls are still open is
    // refused.
    if (!open.empty()) {
      return chat_refusal(400,
                          "an assistant message with 'tool_calls' must be followed by tool "
                          "messages responding to each 'tool_call_id'");
    }
    // A later assistant message replaces the open set; it can only be reached when the set is
    // already empty.
    if (role == "assistant") open = tool_call_ids(message);
  }
  if (!open.empty()) {
    return chat_refusal(400, "the last tool calls have no tool messages responding to them");
  }
  return std::nullopt;
}

std::optional<FakeReply> check_chat(const RecordedRequest& request, bool key_required) {
  const std::string authorization = request.header("authorization").value_or("");
  // "Bearer " with nothing after it is 7 characters long and is refused, as is a missing header;
  // "Bearer x" is accepted.
  if (key_required && (!authorization.starts_with("Bearer ") || authorization.size() == 7)) {
    return chat_refusal(401, "You didn't provide an API key.", "invalid_api_key");
  }
  auto body = kelp::json::parse_untrusted(request.body);
  if (!body || !body->is_object()) return chat_refusal(400, "the body is not a JSON object");
  // Chat tools keep their name under "function"; a tool without it yields "", which is then
  // refused.
  const auto function_name = [](const json& tool) {
    const json* function = member(tool, "function");
    return function == nullptr ? std::string() : string_member(*function, "name");
  };
  if (auto bad = bad_tool_name(*body, function_name)) return chat_refusal(400, *bad);
  const json* messages = member(*body, "messages");
  if (messages == nullptr || !messages->is_array() || messages->empty()) {
    return chat_refusal(400, "messages: a non-empty list is required");
  }
  return chat_pairing(*messages);
}

}  // namespace

// Compares byte by byte without case, so "X-Api-Key" matches "x-api-key". The cast to unsigned
// char keeps std::tolower defined for bytes above 127.
bool same_header_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// With duplicate header names, the first one in `headers` wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_header_name(key, name)) return value;
  }
  return std::nullopt;
}

bool valid_tool_name(std::string_view name) {
  // Length is counted in bytes, so 64 characters pass and 65 do not.
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

std::optional<FakeReply> refusal_for(const RecordedRequest& request, bool key_required) {
  // The path must match exactly; a query string or a trailing slash goes to the 404 below.
  if (request.path == "/v1/messages") return check_messages(request, key_required);
  if (request.path == "/v1/chat/completions") return check_chat(request, key_required);
  // An unknown path gets a messages-style error body whichever family it looks like.
  return FakeReply{.status = 404, .body = messages_error("not_found_error", "no such path")};
}

}  // namespace kelp::model::testing
