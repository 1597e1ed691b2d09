// The door to an application's catalogue: surveying its operations, and invoking one with JSON
// arguments on a document.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/actions/outcome.h"
#include "runtime/actions/registry.h"
#include "runtime/actions/resource.h"

namespace kelp_actions {

namespace executor {

// How an encoded action reaches the document.
class ActionTransport {
 public:
  virtual ~ActionTransport() = default;
  // Performs `action` on `doc`; true when the document changed.
  virtual std::expected<bool, ActionFailure> replicate(crdt::Document& doc,
                                                       const action::EncodedAction& action,
                                                       const registry::ActionRegistry& registry) = 0;
};

// Applies actions to the caller's document in its open transaction, through the registry.
// Operations (which steer a window) change nothing here.
class LocalTransport final : public ActionTransport {
 public:
  std::expected<bool, ActionFailure> replicate(crdt::Document& doc,
                                               const action::EncodedAction& action,
                                               const registry::ActionRegistry& registry) override;
};

}  // namespace executor

namespace door {

// One operation of a catalogue, flattened from its resource tree.
struct SurveyedOperation {
  std::string resource_id;
  std::string resource_kind;
  std::string resource_label;
  std::vector<std::string> facts;
  std::string name;   // the action's id
  std::string label;  // the action's label
  std::optional<std::string> input_description;
  std::optional<std::string> description;
  std::vector<params::ActionParam> params;
  Contract contract;
  bool destructive = false;
  Availability availability = Available{};
  std::optional<resource::ContentInput> content_input;

  // "{resource id}#{action name}"
  std::string id() const { return resource_id + "#" + name; }
};

// Every action of the tree, depth first: a resource's actions, then its children's.
std::vector<SurveyedOperation> survey(const std::vector<resource::Resource>& resources);

// Why an invocation did not happen or did not succeed.
struct DoorError {
  enum class Kind {
    kUnknownOperation,      // no action has that id
    kUnavailable,           // the action is unavailable now
    kConfirmationRequired,  // its confirmation was not given or not matched
    kInvalidArguments,      // the arguments did not bind ("kelp.invalid_arguments")
    kRefused,               // the handler, the registry or the document refused it
  };
  Kind kind;
  std::string code;
  std::string message;
};

// What the caller gives to satisfy an action's confirmation.
struct ConfirmationGiven {
  enum class Kind { kNone, kConfirmed, kPhrase } kind = Kind::kNone;
  std::string phrase;
};

struct Outcome {
  bool changed = false;
  outcome::ActionOutput output;
  outcome::InvocationId invocation;
  action::EncodedAction action;
};

// Finds the operation `operation_id` in `resources`, checks it is available and needs no
// confirmation, binds `arguments` (for an action that takes content, the argument "value" is
// the content and the rest is bound), runs its handler, checks the result through the registry
// and hands it to `transport` for `doc` as `actor` (the document's actor is restored after).
std::expected<Outcome, DoorError> invoke_json(crdt::Document& doc,
                                              const std::vector<resource::Resource>& resources,
                                              std::string_view operation_id,
                                              const nlohmann::json& arguments,
                                              const crdt::ActorId& actor,
                                              const registry::ActionRegistry& registry,
                                              executor::ActionTransport& transport);

// The same for an action whose confirmation `given` satisfies.
std::expected<Outcome, DoorError> invoke_json_confirmed(
    crdt::Document& doc, const std::vector<resource::Resource>& resources,
    std::string_view operation_id, const nlohmann::json& arguments, const crdt::ActorId& actor,
    const registry::ActionRegistry& registry, executor::ActionTransport& transport,
    const ConfirmationGiven& given);

}  // namespace door
}  // namespace kelp_actions
