// The word processor's entries in the action registry.
#pragma once

#include "runtime/actions/registry.h"

namespace word_processor {

// Registers "word-processor.action" and "word-processor.operation": a payload is checked by
// decoding it and normalised by encoding it again; a refusal carries the decoder's message.
// Applying actions to a document is not registered yet, so the local transport refuses them.
void register_kinds(kelp_actions::registry::ActionRegistry& registry);

}  // namespace word_processor
