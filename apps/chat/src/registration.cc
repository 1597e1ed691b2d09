#include "apps/chat/src/registration.h"

#include "apps/chat/src/apply.h"
#include "apps/chat/src/codec.h"

namespace chat {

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
  return kelp_actions::registry::normalised(
      kOperationKind, payload, [](const nlohmann::json& p) { return operation_from_json(p); },
      [](const auto& operation) { return encode(operation); });
}

// Applies through the entry's own index of message ids, so that sends stay cheap on large
// documents; a copy of the entry starts with an empty index.
struct ApplyEncoded {
  MessageIdIndex ids;

  std::expected<void, ActionFailure> operator()(crdt::Document& doc, const EncodedAction& encoded) {
    auto action = action_from_json(encoded.payload);
    if (!action) return std::unexpected(undecodable(kActionKind, action.error()));
    return apply_action(doc, *action, ids);
  }
};

}  // namespace

void register_kinds(kelp_actions::registry::ActionRegistry& registry) {
  registry.register_kind(kActionKind, {normalise_action, ApplyEncoded{}});
  registry.register_kind(kOperationKind, {normalise_operation, nullptr});
}

}  // namespace chat
