/*
 * Builds a chat-completions request body from a Messages-shape request. request_from_messages
 * copies the plain settings, then chat_messages hands each message to add_user or add_assistant,
 * which append chat messages to a shared output array. chat_tools and chat_tool_choice map the
 * tool fields. Each converter stops with kInvalidArgument from cannot_carry at the first thing it
 * cannot express, and that error is returned as is.
 */
#include "runtime/model/chat_completions.h"

#include <string>
#include <vector>

#include "runtime/base/json.h"

namespace kelp::model::chat {
namespace {

using ojson = nlohmann::ordered_json;

// Every error message starts with the same phrase and names what could not be carried, e.g. "the
// chat-completions request cannot carry a tool without a name".
std::unexpected<Error> cannot_carry(std::string what) {
  return fail(ErrorCode::kInvalidArgument, "the chat-completions request cannot carry " + what);
}

// The member `name` of `object`; nothing when `object` is not an object or the member is absent
// or null.
template <typename Json>
const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  // A null member counts as absent, so "system": null is treated like no system prompt.
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

template <typename Json>
std::string string_member(const Json& object, const char* name) {
  const Json* value = member(object, name);
  // The "template" keyword is needed because get is a member template of a dependent type; a
  // non-string member gives "", which callers treat as missing.
  return value != nullptr && value->is_string() ? value->template get<std::string>() : "";
}

// For example, {"a", "b"} gives "a\nb" and an empty list gives "".
std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += '\n';
    out += text;
  }
  return out;
}

Result<std::string> text_of_block(const ojson& block) {
  const ojson* text = member(block, "text");
  if (text == nullptr || !text->is_string()) return cannot_carry("a text block without text");
  return text->get<std::string>();
}

// A string, or a list of text blocks joined; "" when absent.
Result<std::string> plain_text(const ojson* content, std::string_view where) {
  if (content == nullptr) return std::string();
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return cannot_carry(std::string(where) + " that is not text");
  std::vector<std::string> texts;
  for (const auto& block : *content) {
    if (string_member(block, "type") != "text") {
      return cannot_carry(std::string(where) + " with a block other than text");
    }
    KELP_ASSIGN_OR_RETURN(auto text, text_of_block(block));
    texts.push_back(std::move(text));
  }
  return join(texts);
}

Result<ojson> tool_message(const ojson& block) {
  const std::string id = string_member(block, "tool_use_id");
  // An empty or missing tool_use_id is refused, because tool_call_id is what ties this tool
  // message to its call.
  if (id.empty()) return cannot_carry("a tool_result without a tool_use_id");
  KELP_ASSIGN_OR_RETURN(auto text, plain_text(member(block, "content"), "a tool_result"));
  return ojson{{"role", "tool"}, {"tool_call_id", id}, {"content", std::move(text)}};
}

Result<ojson> tool_call(const ojson& block) {
  const std::string id = string_member(block, "id");
  const std::string name = string_member(block, "name");
  if (id.empty() || name.empty()) return cannot_carry("a tool_use without an id or name");
  const ojson* input = member(block, "input");
  // The input goes out as compact JSON text. ensure_ascii off keeps non-ASCII characters as they
  // are, and the replace handler turns invalid UTF-8 into U+FFFD instead of throwing. A missing
  // input becomes "{}".
  const std::string arguments =
      input == nullptr ? "{}" : input->dump(-1, ' ', false, ojson::error_handler_t::replace);
  ojson function{{"name", name}, {"arguments", arguments}};
  return ojson{{"id", id}, {"type", "function"}, {"function", std::move(function)}};
}

Result<void> add_user(const ojson& content, ojson& out) {
  if (content.is_string()) {
    out.push_back(ojson{{"role", "user"}, {"content", content}});
    return {};
  }
  if (!content.is_array()) return cannot_carry("a user message whose content is not text");
  std::vector<std::string> texts;
  for (const auto& block : content) {
    const std::string type = string_member(block, "type");
    // Tool messages are appended as they are met while text is held back, so [text "a",
    // tool_result 1] gives the tool message first, then the user message "a".
    if (type == "tool_result") {
      KELP_ASSIGN_OR_RETURN(auto message, tool_message(block));
      out.push_back(std::move(message));
    } else if (type == "text") {
      KELP_ASSIGN_OR_RETURN(auto text, text_of_block(block));
      texts.push_back(std::move(text));
    } else {
      return cannot_carry("a user block of type \"" + type + "\"");
    }
  }
  // A user message made only of tool_result blocks adds no user message.
  if (!texts.empty()) out.push_back(ojson{{"role", "user"}, {"content", join(texts)}});
  return {};
}

Result<void> add_assistant(const ojson& content, ojson& out) {
  if (content.is_string()) {
    out.push_back(ojson{{"role", "assistant"}, {"content", content}});
    return {};
  }
  if (!content.is_array()) return cannot_carry("an assistant message whose content is not text");
  std::vector<std::string> texts;
  ojson calls = ojson::array();
  for (const auto& block : content) {
    const std::string type = string_member(block, "type");
    if (type == "tool_use") {
      KELP_ASSIGN_OR_RETURN(auto call, tool_call(block));
      calls.push_back(std::move(call));
    } else if (type == "text") {
      KELP_ASSIGN_OR_RETURN(auto text, text_of_block(block));
      texts.push_back(std::move(text));
    } else {
      return cannot_carry("an assistant block of type \"" + type + "\"");
    }
  }
  // content stays null when the message has only tool_use blocks; tool_calls is added only when
  // there are some.
  ojson message{{"role", "assistant"}, {"content", nullptr}};
  if (!texts.empty()) message["content"] = join(texts);
  if (!calls.empty()) message["tool_calls"] = std::move(calls);
  out.push_back(std::move(message));
  return {};
}

Result<ojson> chat_messages(const ojson& request) {
  const ojson* messages = member(request, "messages");
  if (messages == nullptr || !messages->is_array())
    return cannot_carry("a request without messages");
  ojson out = ojson::array();
  // The system prompt is read before the loop so it becomes the first chat message; an empty one
  // is left out.
  KELP_ASSIGN_OR_RETURN(auto system, plain_text(member(request, "system"), "a system prompt"));
  if (!system.empty()) out.push_back(ojson{{"role", "system"}, {"content", std::move(system)}});
  for (const auto& message : *messages) {
    const std::string role = string_member(message, "role");
    const ojson* content = member(message, "content");
    if (content == nullptr) return cannot_carry("a message without content");
    if (role == "user") {
      KELP_TRY(add_user(*content, out));
    } else if (role == "assistant") {
      KELP_TRY(add_assistant(*content, out));
    } else {
      // Roles are compared exactly, so a "system" role inside messages, or a missing role, is
      // refused.
      return cannot_carry("a message whose role is not user or assistant");
    }
  }
  return out;
}

Result<ojson> chat_tools(const ojson& tools) {
  if (!tools.is_array()) return cannot_carry("tools that are not a list");
  ojson out = ojson::array();
  for (const auto& tool : tools) {
    const std::string name = string_member(tool, "name");
    if (name.empty()) return cannot_carry("a tool without a name");
    ojson function{{"name", name}};
    // description and input_schema are copied as given; a tool without a schema gets no
    // parameters.
    if (const ojson* description = member(tool, "description")) {
      function["description"] = *description;
    }
    if (const ojson* schema = member(tool, "input_schema")) function["parameters"] = *schema;
    out.push_back(ojson{{"type", "function"}, {"function", std::move(function)}});
  }
  return out;
}

Result<ojson> chat_tool_choice(const ojson& choice) {
  const std::string type = string_member(choice, "type");
  if (type == "auto" || type == "none") return ojson(type);
  // "any" means the model must call some tool, which chat-completions spells "required".
  if (type == "any") return ojson("required");
  const std::string name = string_member(choice, "name");
  // {"type": "tool", "name": "x"} becomes {"type": "function", "function": {"name": "x"}}; without
  // a name the choice falls through to the error.
  if (type == "tool" && !name.empty()) {
    return ojson{{"type", "function"}, {"function", ojson{{"name", name}}}};
  }
  return cannot_carry("a tool_choice it does not know");
}

}  // namespace

Result<ojson> request_from_messages(const ojson& request) {
  if (!request.is_object()) return cannot_carry("a request that is not an object");
  ojson out = ojson::object();
  // These members are copied unchanged with no type check; top-level members not handled here are
  // dropped.
  for (const char* kept : {"model", "max_tokens", "temperature"}) {
    if (const ojson* value = member(request, kept)) out[kept] = *value;
  }
  if (const ojson* stop = member(request, "stop_sequences")) out["stop"] = *stop;
  KELP_ASSIGN_OR_RETURN(out["messages"], chat_messages(request));
  if (const ojson* tools = member(request, "tools")) {
    KELP_ASSIGN_OR_RETURN(out["tools"], chat_tools(*tools));
  }
  if (const ojson* choice = member(request, "tool_choice")) {
    KELP_ASSIGN_OR_RETURN(out["tool_choice"], chat_tool_choice(*choice));
  }
  return out;
}

}  // namespace kelp::model::chat
