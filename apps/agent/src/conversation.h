// The model conversation: for one instruction, a short tool-use exchange with a language model
// through the gateway, under one deadline, ending with the model's plan or a failure reason.
// It never retries by itself and never touches a document; the caller falls back to keywords.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/agent/src/discovery.h"
#include "runtime/base/clock.h"
#include "runtime/model/gateway.h"
#include "runtime/model/provider_config.h"

namespace kelp_agent::conversation {

// What the session prepared once from the provider configuration.
struct ModelSettings {
  bool use_model = true;  // false when the command line switched the model off
  bool present = false;   // the active profile names a model it describes
  bool enabled = false;   // the operator left the model on in the profile
  std::string model_id;
  std::string label;
  bool tool_discovery = false;
  kelp::model::ProviderProfile profile;  // its provider details go to the gateway as they are
  std::chrono::milliseconds timeout{0};
};

// Settings from the configuration's active profile; `use_model` false switches the model off.
ModelSettings settings_from(const kelp::model::ProviderConfig& config, bool use_model,
                            std::chrono::milliseconds timeout);

// A failure's message is cut to this many characters where it is made: model output and provider
// answers are untrusted, and the text goes into decisions, answers and logs.
inline constexpr std::size_t kMostFailureChars = 200;

struct Failure {
  enum class Kind { kNotAvailable, kSwitchedOff, kFailed };
  Kind kind = Kind::kFailed;
  std::string message;  // kFailed only; at most kMostFailureChars
  // "no api key", "switched off", or "the call failed: {message}".
  std::string text() const;
};

struct Block {
  std::string kind;
  std::string text;
};

// What the conversation needs from the session.
struct Request {
  const std::vector<Block>& blocks;  // the document, in order
  std::string_view instruction;
  const discovery::PlanningContext& context;
  std::size_t step_limit = 8;
};

using Outcome = std::variant<discovery::ModelPlan, Failure>;

// Holds the conversation. `pump` is passed to the gateway for its waits on the network.
Outcome ask_for_plan(const ModelSettings& settings, kelp::model::ModelGateway& gateway,
                     kelp::Clock& clock, const Request& request, const kelp::model::Pump& pump);

// The first message's text: the document's first 60 blocks and the instruction.
std::string first_message(const std::vector<Block>& blocks, std::string_view instruction);

// One response read: the tool calls to answer, the plan, or the failure it ends with.
struct ToolCall {
  std::string id;
  std::string name;
  nlohmann::json input;
};
struct Discovery {
  nlohmann::ordered_json content;  // the response's content, as received
  std::vector<ToolCall> calls;
};
using Step = std::variant<Discovery, discovery::ModelPlan, Failure>;
Step read_response(std::string_view body, const discovery::ListedIds& ids, std::size_t step_limit);

}  // namespace kelp_agent::conversation
