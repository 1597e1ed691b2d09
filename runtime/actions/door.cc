/*
 * Turns a catalogue of resources into a flat list of operations, and runs one operation on a
 * document. An invocation first finds the action by its "resource#action" id. It then checks
 * availability and confirmation, binds the JSON arguments and runs the action's handler to get an
 * encoded action. The registry entry normalises that action, and it goes to a transport with the
 * document's actor temporarily set to the caller's. `LocalTransport` applies the action through
 * the registry's `apply` and reports a change by comparing the document's pending op count. Each
 * refusal comes back as a `DoorError` whose kind names the step that stopped it.
 */
#include "runtime/actions/door.h"

namespace kelp_actions {

using nlohmann::json;

namespace executor {

std::expected<bool, ActionFailure> LocalTransport::replicate(crdt::Document& doc,
                                                             const action::EncodedAction& action,
                                                             const registry::ActionRegistry& registry) {
  // An operation is never applied to the document; it reports no change without consulting the
  // registry.
  if (action.is_operation()) return false;
  const auto* entry = registry.find(action.kind);
  // A registered kind that has no `apply` function is refused the same way as an unregistered
  // kind.
  if (entry == nullptr || !entry->apply) {
    return std::unexpected(ActionFailure{"kelp.unknown_action_kind",
                                         "no application applies actions of kind " + action.kind});
  }
  // A change is detected by counting pending ops, so an action that writes nothing, such as a
  // payload the apply step skips, yields false rather than an error.
  const auto before = doc.pending_ops();
  if (auto applied = entry->apply(doc, action); !applied) return std::unexpected(applied.error());
  return doc.pending_ops() != before;
}

}  // namespace executor

namespace door {
namespace {

// Depth first: all of a resource's own actions come before any of its children's, and each entry
// copies the resource's id, kind, label and facts next to the action's fields.
void survey_into(const resource::Resource& r, std::vector<SurveyedOperation>& out) {
  for (const auto& a : r.actions) {
    out.push_back(SurveyedOperation{r.id, r.kind, r.label, r.facts, a.id, a.label,
                                    a.input_description, a.description, a.params, a.contract,
                                    a.is_destructive, a.availability, a.content_input});
  }
  for (const auto& child : r.children) survey_into(child, out);
}

// Returns the first action, depth first, whose id is exactly the resource id, then '#', then the
// action id. The pointer refers into `resources` and stays valid only while it does.
const resource::ActionSpec* find_action(const std::vector<resource::Resource>& resources,
                                        std::string_view id) {
  for (const auto& r : resources) {
    for (const auto& a : r.actions) {
      // The length check makes the prefix and suffix tests fix both halves. For example,
      // "test.part:1#touch" has 17 characters: 11 for the resource id, 1 for '#', and 5 for
      // "touch".
      if (id.size() == r.id.size() + 1 + a.id.size() && id.starts_with(r.id) &&
          id[r.id.size()] == '#' && id.ends_with(a.id)) {
        return &a;
      }
    }
    if (const auto* found = find_action(r.children, id)) return found;
  }
  return nullptr;
}

DoorError error(DoorError::Kind kind, std::string code, std::string message) {
  return DoorError{kind, std::move(code), std::move(message)};
}

// `ConfirmNone` always passes. `Confirm` needs `kConfirmed`, and a phrase does not count for it. A
// phrase confirmation needs `kPhrase` with the exact phrase.
bool satisfied(const Confirmation& needed, const ConfirmationGiven& given) {
  if (std::holds_alternative<ConfirmNone>(needed)) return true;
  if (std::holds_alternative<Confirm>(needed)) return given.kind == ConfirmationGiven::Kind::kConfirmed;
  // The comparison is case-sensitive, so "Wipe it" does not satisfy "wipe it".
  return given.kind == ConfirmationGiven::Kind::kPhrase &&
         given.phrase == std::get<ConfirmPhrase>(needed).phrase;
}

// Restores the document's actor when the invocation ends, however it ends.
class ActorScope {
 public:
  ActorScope(crdt::Document& doc, const crdt::ActorId& actor) : doc_(doc), saved_(doc.actor()) {
    doc_.set_actor(actor);
  }
  // The destructor restores the saved actor on every return path, including refusals from the
  // transport.
  ~ActorScope() { doc_.set_actor(saved_); }
  // Copying is deleted so that the saved actor is restored exactly once.
  ActorScope(const ActorScope&) = delete;
  ActorScope& operator=(const ActorScope&) = delete;

 private:
  crdt::Document& doc_;
  crdt::ActorId saved_;
};

// Binds the parameters; an action that takes content gets the argument "value" as its content.
std::expected<params::ActionArgs, params::ArgError> bind_arguments(const resource::ActionSpec& action,
                                                                   const json& arguments) {
  // Without content input, or without an object holding "value", all arguments are bound as
  // parameters.
  if (!action.content_input || !arguments.is_object() || !arguments.contains("value")) {
    return params::ActionArgs::bind_json(action.params, arguments);
  }
  // Works on a copy, so the caller's arguments keep their "value" member.
  json rest = arguments;
  json content = rest["value"];
  rest.erase("value");
  // A non-string "value" is refused as the wrong type before the remaining arguments are bound.
  if (!content.is_string()) {
    return std::unexpected(params::ArgError{params::ArgError::Code::kWrongType, "value", "text"});
  }
  auto args = params::ActionArgs::bind_json(action.params, rest);
  // The content is set only when the other arguments bound successfully.
  if (args) args->set_content(content.get<std::string>());
  return args;
}

}  // namespace

std::vector<SurveyedOperation> survey(const std::vector<resource::Resource>& resources) {
  std::vector<SurveyedOperation> out;
  for (const auto& r : resources) survey_into(r, out);
  return out;
}

std::expected<Outcome, DoorError> invoke_json_confirmed(
    crdt::Document& doc, const std::vector<resource::Resource>& resources,
    std::string_view operation_id, const json& arguments, const crdt::ActorId& actor,
    const registry::ActionRegistry& registry, executor::ActionTransport& transport,
    const ConfirmationGiven& given) {
  using Kind = DoorError::Kind;
  // Every check up to the `ActorScope` leaves the document untouched, so a refusal at any of them
  // changes neither its ops nor its actor.
  const auto* action = find_action(resources, operation_id);
  if (action == nullptr) {
    return std::unexpected(error(Kind::kUnknownOperation, "kelp.unknown_operation",
                                 "no operation " + std::string(operation_id)));
  }
  if (const auto* off = std::get_if<Unavailable>(&action->availability)) {
    return std::unexpected(error(Kind::kUnavailable, off->code, off->reason));
  }
  // Confirmation is checked before the arguments are bound, so a missing confirmation is reported
  // even when the arguments are also invalid.
  if (!satisfied(action->contract.confirmation, given)) {
    return std::unexpected(error(Kind::kConfirmationRequired, "kelp.confirmation_required",
                                 action->label + " needs a confirmation that was not given"));
  }
  auto args = bind_arguments(*action, arguments);
  if (!args) {
    return std::unexpected(error(Kind::kInvalidArguments, kInvalidArguments, args.error().display()));
  }
  auto encoded = action->handler(*args);
  if (!encoded) return std::unexpected(error(Kind::kRefused, encoded.error().code, encoded.error().message));
  // Actions must be known to the registry; operations, which only steer a window, pass through
  // unless their application registered a check for them.
  const auto* entry = registry.find(encoded->kind);
  // An operation with no registry entry passes through unchanged; an action with no entry is
  // refused.
  if (entry == nullptr && !encoded->is_operation()) {
    return std::unexpected(error(Kind::kRefused, "kelp.unknown_action_kind",
                                 "no application encodes actions of kind " + encoded->kind));
  }
  // Only the payload goes to the entry's `encode`, so the kind of the result comes from `encode`,
  // not from the handler.
  auto normalised = entry != nullptr ? entry->encode(encoded->payload)
                                     : std::expected<action::EncodedAction, ActionFailure>(*encoded);
  if (!normalised) {
    return std::unexpected(error(Kind::kRefused, normalised.error().code, normalised.error().message));
  }
  // The caller's actor is in force only for the replication, so the ops it records carry that
  // actor.
  ActorScope scope(doc, actor);
  auto changed = transport.replicate(doc, *normalised, registry);
  if (!changed) return std::unexpected(error(Kind::kRefused, changed.error().code, changed.error().message));
  // The output is left empty, and each successful invocation gets a fresh id.
  return Outcome{*changed, outcome::ActionOutput{}, outcome::InvocationId::new_id(), std::move(*normalised)};
}

std::expected<Outcome, DoorError> invoke_json(crdt::Document& doc,
                                              const std::vector<resource::Resource>& resources,
                                              std::string_view operation_id, const json& arguments,
                                              const crdt::ActorId& actor,
                                              const registry::ActionRegistry& registry,
                                              executor::ActionTransport& transport) {
  // Gives no confirmation, so only actions whose confirmation is `ConfirmNone` can succeed through
  // this entry point.
  return invoke_json_confirmed(doc, resources, operation_id, arguments, actor, registry, transport,
                               ConfirmationGiven{});
}

}  // namespace door
}  // namespace kelp_actions
