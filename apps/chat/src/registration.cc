#include "apps/chat/src/registration.h"

#include "apps/chat/src/apply.h"
#include "apps/chat/src/codec.h"

namespace chat {

using kelp_actions::ActionFailure;
using kelp_actions::action::EncodedAction;

namespace {

ActionFailure undecodable(const kelp::Error& error) {
  return ActionFailure{"kelp.invalid_action", error.message()};
}

std::expected<EncodedAction, ActionFailure> normalise_action(const nlohmann::json& payload) {
  auto action = action_from_json(payload);
  if (!action) return std::unexpected(undecodable(action.error()));
  return encode(*action);
}

std::expected<EncodedAction, ActionFailure> normalise_operation(const nlohmann::json& payload) {
  auto operation = operation_from_json(payload);
  if (!operation) return std::unexpected(undecodable(operation.error()));
  return encode(*operation);
}

// Applies through the entry's own index of message ids, so that sends stay cheap on large
// documents; a copy of the entry starts with an empty index.
struct ApplyEncoded {
  MessageIdIndex ids;

  std::expected<void, ActionFailure> operator()(crdt::Document& doc, const EncodedAction& encoded) {
    auto action = action_from_json(encoded.payload);
    if (!action) return std::unexpected(undecodable(action.error()));
    return apply_action(doc, *action, ids);
  }
};

}  // namespace

void register_kinds(kelp_actions::registry::ActionRegistry& registry) {
  registry.register_kind(kActionKind, {normalise_action, ApplyEncoded{}});
  registry.register_kind(kOperationKind, {normalise_operation, nullptr});
}

}  // namespace chat
