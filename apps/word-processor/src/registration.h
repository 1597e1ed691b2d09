// The word processor's entries in the action registry.
#pragma once

#include "runtime/actions/registry.h"

namespace word_processor {

// Registers "word-processor.action" and "word-processor.operation": a payload is checked by
// decoding it and normalised by encoding it again; a refusal carries the decoder's message.
// Actions are applied to a document by `apply_action`; operations steer a window and change no
// document.
void register_kinds(kelp_actions::registry::ActionRegistry& registry);

}  // namespace word_processor
