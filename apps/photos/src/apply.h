// Applying a decoded photo library action to the photos document, in the caller's open
// transaction. Every check runs against the arguments and the loaded library before anything is
// written, so a refused action writes nothing; the library is then changed in memory and stored
// with `store_library` (or the editor's state is written). The caller commits.
#pragma once

#include <expected>

#include "apps/photos/src/actions.h"
#include "runtime/actions/action.h"
#include "runtime/crdt/document.h"

namespace photos {

inline constexpr const char* kInternalCode = "photos.internal";

// Failure codes: "kelp.invalid_arguments" with the action's fixed message (a check failed;
// nothing written); "photos.internal" (the document refused a write after the checks passed, a
// fault of ours, reported rather than ignored). After an internal failure the action's writes
// are rolled back when the transaction held nothing before it; otherwise the caller rolls back.
std::expected<void, kelp_actions::ActionFailure> apply_action(crdt::Document& doc,
                                                              const PhotosAction& action);

}  // namespace photos
