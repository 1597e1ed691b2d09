// Which files and folders the photo application's file operations (open, save, import and
// reindex a folder) may name. A planner's path is untrusted, so it passes the same rule as the
// word processor's file operations: absolute and already normalised, with no ".." component,
// and inside the document's folder when the document was announced with a `file:` record. An
// operation without a path (the application asks the person) and every other operation pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "apps/photos/src/actions.h"

namespace photos {

// Nothing when `operation` may run; otherwise the refusal message (to report with
// "kelp.invalid_arguments"). `record` is as for `kelp_actions::file_path_refusal`.
std::optional<std::string_view> operation_path_refusal(
    const PhotosOperation& operation, const std::optional<std::string>& record = std::nullopt);

}  // namespace photos
