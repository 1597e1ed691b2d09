// Which files and folders the photo application's file operations (open, save, import and
// reindex a folder) may name. A planner's path is untrusted, so it passes the rule every
// application applies (`kelp_actions::file_path_refusal`): absolute and already normalised, and
// inside the folder of the `file:` record the document was announced with; without one, no path
// is taken. The library keeps no folder of its own (a photograph's "folder" is a label), so the
// record's folder is the only one. The check is on the text alone: symbolic links are not
// followed. An operation without a path (the application asks the person) and every other
// operation pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "apps/photos/src/actions.h"

namespace photos {

// Nothing when `operation` may run; otherwise the refusal message (to report with
// "kelp.invalid_arguments"). `record` is as for `kelp_actions::file_path_refusal`.
[[nodiscard]] std::optional<std::string_view> operation_path_refusal(
    const PhotosOperation& operation, const std::optional<std::string>& record);

// The rule's first half alone (`kelp_actions::path_form_refusal`), for the registry's check of
// an operation's payload, which knows no record.
[[nodiscard]] std::optional<std::string_view> operation_path_form_refusal(
    const PhotosOperation& operation);

}  // namespace photos
