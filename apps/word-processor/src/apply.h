// Applying a decoded word-processor action to a document, in its open transaction: the action
// is checked in full against the document first, and only an action that fits changes anything,
// so a refused action leaves the document untouched. The caller commits.
#pragma once

#include <expected>

#include "apps/word-processor/src/actions.h"
#include "runtime/actions/action.h"
#include "runtime/crdt/document.h"

namespace word_processor {

inline constexpr const char* kUnavailable =
    "Writer document is unavailable or has not been initialized";
inline constexpr const char* kOutsideLimits =
    "action targets are stale or its arguments are outside Writer's safe limits";

// Failure codes: "word-processor.unavailable" (no model), "word-processor.outside_limits" (a
// check failed), "word-processor.internal" (the document model refused an operation after the
// checks passed; a fault of ours, reported rather than ignored).
std::expected<void, kelp_actions::ActionFailure> apply_action(crdt::Document& doc,
                                                              const WordProcessorAction& action);

}  // namespace word_processor
