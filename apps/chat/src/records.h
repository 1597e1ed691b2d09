// The chat records that travel as JSON: inside chat actions, and as JSON text stored in the chat
// document (a message's reference, its agent work transition, reasoning and step outcomes).
// Values only; their JSON form is in `codec.h` and the text helpers below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/base/error.h"

namespace chat {

#define KELP_CHAT_EQ(T) friend bool operator==(const T&, const T&) = default

// A mention covers `len` bytes of the message text from byte `start`: the at sign and the name.
struct Mention {
  std::string user;
  std::uint64_t start = 0, len = 0;
  bool is_agent = false;
  KELP_CHAT_EQ(Mention);
};

// Units of a `Span`; the names "Chars" and "Bytes" are the encoding.
enum class SpanUnit { kChars, kBytes };

struct Span {
  std::uint64_t start = 0, end = 0;
  SpanUnit unit = SpanUnit::kChars;
  KELP_CHAT_EQ(Span);
};

// A reference from a message to a resource of the action framework.
struct ResourceRef {
  std::string kind, id, label;
  std::optional<Span> span;
  KELP_CHAT_EQ(ResourceRef);
};

namespace attachment {
struct Image {
  std::string name, blob;
  std::uint32_t w = 0, h = 0;
  KELP_CHAT_EQ(Image);
};
struct Video {
  std::string name, blob;
  std::uint32_t w = 0, h = 0;
  std::uint64_t size = 0;
  KELP_CHAT_EQ(Video);
};
struct File {
  std::string name, blob;
  std::uint64_t size = 0;
  KELP_CHAT_EQ(File);
};
}  // namespace attachment
using Attachment = std::variant<attachment::Image, attachment::Video, attachment::File>;

// Where the agent's work on a message stands; "state" names the variant in JSON.
namespace work_state {
struct Taken {
  KELP_CHAT_EQ(Taken);
};
struct Waiting {
  std::string app;
  KELP_CHAT_EQ(Waiting);
};
struct Doing {
  std::string did, about;
  KELP_CHAT_EQ(Doing);
};
struct Done {
  std::string did;
  KELP_CHAT_EQ(Done);
};
struct Refused {
  KELP_CHAT_EQ(Refused);
};
}  // namespace work_state
using AgentWorkState = std::variant<work_state::Taken, work_state::Waiting, work_state::Doing,
                                    work_state::Done, work_state::Refused>;

// How one step of the agent's work ended; "outcome" names the variant in JSON.
namespace step_outcome {
struct Asked {
  KELP_CHAT_EQ(Asked);
};
struct Applied {
  KELP_CHAT_EQ(Applied);
};
struct NoChange {
  KELP_CHAT_EQ(NoChange);
};
struct Refused {
  std::string why;
  KELP_CHAT_EQ(Refused);
};
}  // namespace step_outcome
using AgentStepOutcome = std::variant<step_outcome::Asked, step_outcome::Applied,
                                      step_outcome::NoChange, step_outcome::Refused>;

// Who chose the agent's plan: "model" or "floor" (the keyword vocabulary).
enum class ReasoningRoute { kModel, kFloor };

struct AgentReasoning {
  ReasoningRoute route = ReasoningRoute::kModel;
  std::string why;
  KELP_CHAT_EQ(AgentReasoning);
};

struct StoredAgentTransition {
  AgentWorkState state;
  std::uint64_t since = 0;
  KELP_CHAT_EQ(StoredAgentTransition);
};

struct AgentStep {
  std::string id;
  std::uint64_t sequence = 0;
  std::string resource, label;
  AgentStepOutcome outcome;
  KELP_CHAT_EQ(AgentStep);
};

struct AgentWork {
  AgentWorkState state;
  std::uint64_t since = 0;
  std::optional<AgentReasoning> reasoning;
  std::vector<AgentStep> trace;
  KELP_CHAT_EQ(AgentWork);
};

#undef KELP_CHAT_EQ

// The JSON text of a record, as stored in the document. Never fails: text that is not valid
// UTF-8 is written with U+FFFD in place of each bad byte.
std::string to_json_text(const ResourceRef& value);
std::string to_json_text(const StoredAgentTransition& value);
std::string to_json_text(const AgentReasoning& value);
std::string to_json_text(const AgentStepOutcome& value);

// A record read back from JSON text stored by a peer: parsed under the JSON reader's limits;
// kMalformed with the reader's message when the text does not parse or does not fit the record.
[[nodiscard]] kelp::Result<ResourceRef> parse_resource_ref(std::string_view text);
[[nodiscard]] kelp::Result<StoredAgentTransition> parse_transition(std::string_view text);
[[nodiscard]] kelp::Result<AgentReasoning> parse_reasoning(std::string_view text);
[[nodiscard]] kelp::Result<AgentStepOutcome> parse_step_outcome(std::string_view text);

}  // namespace chat
