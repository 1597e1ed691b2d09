/*
 * Registers the photos kinds with the action registry: kActionKind gets a normaliser and an
 * applier, and kOperationKind gets only a normaliser. Normalising decodes a JSON payload and
 * re-encodes it with encode. Applying decodes the encoded payload again and passes it to
 * apply_action.
 */
#include "apps/photos/src/registration.h"

#include "apps/photos/src/apply.h"
#include "apps/photos/src/codec.h"
#include "apps/photos/src/file_paths.h"

namespace photos {

using kelp_actions::ActionFailure;
using kelp_actions::action::EncodedAction;

namespace {

using kelp_actions::registry::undecodable;

std::expected<EncodedAction, ActionFailure> normalise_action(const nlohmann::json& payload) {
  return kelp_actions::registry::normalised(
      kActionKind, payload, [](const nlohmann::json& p) { return action_from_json(p); },
      [](const auto& action) { return encode(action); });
}

std::expected<EncodedAction, ActionFailure> normalise_operation(const nlohmann::json& payload) {
  auto operation = operation_from_json(payload);
  if (!operation) return std::unexpected(undecodable(kOperationKind, operation.error()));
  // The document's record is not known here: the catalogue's handlers confined the path to the
  // document's folder; this keeps a payload's path in the form the rule requires.
  if (auto refusal = operation_path_form_refusal(*operation)) {
    // A path in the wrong form is refused as invalid arguments, with the refusal text as the
    // message.
    return std::unexpected(ActionFailure{kelp_actions::kInvalidArguments, std::string(*refusal)});
  }
  return encode(*operation);
}

std::expected<void, ActionFailure> apply_encoded(crdt::Document& doc,
                                                 const EncodedAction& encoded) {
  // The payload is decoded again when it is applied, so one that does not decode fails here as
  // undecodable and is not applied.
  auto action = action_from_json(encoded.payload);
  if (!action) return std::unexpected(undecodable(kActionKind, action.error()));
  return apply_action(doc, *action);
}

}  // namespace

void register_kinds(kelp_actions::registry::ActionRegistry& registry) {
  registry.register_kind(kActionKind, {normalise_action, apply_encoded});
  registry.register_kind(kOperationKind, {normalise_operation, nullptr});
}

}  // namespace photos
