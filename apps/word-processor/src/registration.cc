/*
 * Registers the action kind and the operation kind with the registry. Each callback decodes the
 * JSON payload, turns a decode error into an `ActionFailure` coded "kelp.invalid_action" carrying
 * the decoder's message, and on success re-encodes the decoded value into the `EncodedAction` it
 * returns.
 */
#include "apps/word-processor/src/registration.h"

#include "apps/word-processor/src/codec.h"

namespace word_processor {

using kelp_actions::ActionFailure;
using kelp_actions::action::EncodedAction;

void register_kinds(kelp_actions::registry::ActionRegistry& registry) {
  registry.register_kind(
      kActionKind, {[](const nlohmann::json& payload) -> std::expected<EncodedAction, ActionFailure> {
                      auto action = action_from_json(payload);
                      if (!action) return std::unexpected(ActionFailure{"kelp.invalid_action", action.error().message()});
                      return encode(*action);
                    },
                    nullptr});
  registry.register_kind(
      kOperationKind, {[](const nlohmann::json& payload) -> std::expected<EncodedAction, ActionFailure> {
                         // Operations use their own decoder and encoder but fail with the same
                         // code.
                         auto operation = operation_from_json(payload);
                         if (!operation) {
                           return std::unexpected(ActionFailure{"kelp.invalid_action", operation.error().message()});
                         }
                         return encode(*operation);
                       },
                       nullptr});
}

}  // namespace word_processor
