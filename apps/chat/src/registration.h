// The chat's entries in the action registry.
#pragma once

#include "runtime/actions/registry.h"

namespace chat {

// Registers "chat.action" and "chat.operation": a payload is checked by decoding it and
// normalised by encoding it again; a refusal has the code "kelp.invalid_action" and the
// decoder's message. Actions are applied to a document by `apply_action`; operations steer a
// chat client's window and change no document.
void register_kinds(kelp_actions::registry::ActionRegistry& registry);

}  // namespace chat
