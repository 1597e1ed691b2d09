/*
 * Converts chat records to and from the JSON text stored in the document, through the action
 * framework's JSON codec. Each public function forwards to one of two templates. `text_of` dumps
 * the codec's JSON. `parse` first parses the text under `kStoredLimits`, then decodes it into the
 * record type, returning the first error it meets.
 */
#include "apps/chat/src/records.h"

#include "apps/chat/src/internal/describe.h"
#include "runtime/actions/json_codec.h"
#include "runtime/base/json.h"

namespace chat {

namespace {

namespace json_codec = kelp_actions::json_codec;

// Stored records are small; a text past these limits is not one of ours.
constexpr kelp::json::JsonLimits kStoredLimits{.max_depth = 16, .max_bytes = 1u << 20};

template <typename T>
std::string text_of(const T& value) {
  return json_codec::to_json(value).dump();
}

template <typename T>
kelp::Result<T> parse(std::string_view text) {
  // Text deeper than 16 levels or larger than 1 MiB is rejected here, before decoding; a parse
  // error returns without reaching the codec.
  KELP_ASSIGN_OR_RETURN(auto value, kelp::json::parse_untrusted(text, kStoredLimits));
  return json_codec::from_json<T>(value);
}

}  // namespace

std::string to_json_text(const ResourceRef& value) { return text_of(value); }
std::string to_json_text(const StoredAgentTransition& value) { return text_of(value); }
std::string to_json_text(const AgentReasoning& value) { return text_of(value); }
std::string to_json_text(const AgentStepOutcome& value) { return text_of(value); }

kelp::Result<ResourceRef> parse_resource_ref(std::string_view text) {
  return parse<ResourceRef>(text);
}
kelp::Result<StoredAgentTransition> parse_transition(std::string_view text) {
  return parse<StoredAgentTransition>(text);
}
kelp::Result<AgentReasoning> parse_reasoning(std::string_view text) {
  return parse<AgentReasoning>(text);
}
kelp::Result<AgentStepOutcome> parse_step_outcome(std::string_view text) {
  return parse<AgentStepOutcome>(text);
}

}  // namespace chat
