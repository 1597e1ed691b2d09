// The photo library's entries in the action registry.
#pragma once

#include "runtime/actions/registry.h"

namespace photos {

// Registers "photos.action" and "photos.operation": a payload is checked by decoding it and
// normalised by encoding it again; a payload that does not decode is refused with the code
// "kelp.invalid_action" and the decoder's message. An operation that names a file or folder
// path which is not absolute and normalised (no "..") is refused with "kelp.invalid_arguments"
// and the path rule's message, since the path comes from a planner; the rule's folder half needs
// the document's record, which only the catalogue's handlers know (file_paths.h). Actions are
// applied to a document by `apply_action`; operations steer the photo application's window and
// change no document.
void register_kinds(kelp_actions::registry::ActionRegistry& registry);

}  // namespace photos
