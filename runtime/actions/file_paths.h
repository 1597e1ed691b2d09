// Which files an operation that opens or saves may name. A planner's path is untrusted: it
// must be absolute and already normalised, with no ".." component, and when the document was
// announced with a `file:` record it must lie inside that file's directory. The check is on the
// text alone; nothing here touches the filesystem.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelp_actions {

// Refusal messages (reported with "kelp.invalid_arguments").
inline constexpr const char* kPathNotNormalised =
    "file path must be absolute and normalised, without \"..\"";
inline constexpr const char* kPathOutsideFolder = "file path must lie inside the document's folder";

// Nothing when `path` may be used; otherwise one of the messages above. `record` is the record
// the document was announced with, such as "file:/var/workspace/Demo/brief.docx" (also
// "file:///…" or "file://localhost/…", the scheme in any case, the path taken as written);
// a record of another kind, or none, sets no folder. A `file:` record whose path is not
// absolute and normalised names no usable folder, so every path is refused then.
std::optional<std::string_view> file_path_refusal(std::string_view path,
                                                  const std::optional<std::string>& record);

}  // namespace kelp_actions
