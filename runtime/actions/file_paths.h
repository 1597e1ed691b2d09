// Which files an operation that opens, saves, imports or attaches may name: the one rule every
// application applies to a path a planner gives. A planner's path is untrusted, so it is taken
// only when it is absolute and already normalised (no "." or ".." component, no empty component,
// no trailing "/", no control character) and lies inside the folder of the `file:` record the
// document was announced with. A document announced without one names no folder to work in, and
// then every path is refused.
//
// The check is on the text alone; nothing here touches the filesystem. A symbolic link inside the
// folder that points out of it is therefore not seen: whoever opens the file resolves links, and
// keeping them inside the workspace is the workspace's business, not this rule's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelp_actions {

// Refusal messages (reported with "kelp.invalid_arguments").
inline constexpr const char* kPathNotNormalised =
    "file path must be absolute and normalised, without \"..\"";
inline constexpr const char* kPathOutsideFolder = "file path must lie inside the document's folder";
inline constexpr const char* kPathWithoutFolder =
    "file paths are refused: the document names no folder to work in";

// Nothing when `path` may be used; otherwise one of the messages above. `record` is the record
// the document was announced with, such as "file:/var/workspace/Demo/brief.docx" (also
// "file:///…" or "file://localhost/…", the scheme in any case, the path taken as written): a
// path is taken only strictly inside that file's folder, compared component by component. A
// path that is not normalised is refused as such whatever the record; then, with no record or a
// record of another kind, `kPathWithoutFolder`. A `file:` record whose path is not absolute and
// normalised, names another machine, or whose folder is the root of the filesystem names no
// usable folder, so every path is refused then with `kPathOutsideFolder`.
[[nodiscard]] std::optional<std::string_view> file_path_refusal(
    std::string_view path, const std::optional<std::string>& record);

// The first half of the rule alone: nothing when `path` is absolute and normalised as above,
// otherwise `kPathNotNormalised`. For checks that cannot know the document's record (an
// application's registry entry); where a planner's path enters, `file_path_refusal` applies.
[[nodiscard]] std::optional<std::string_view> path_form_refusal(std::string_view path);

}  // namespace kelp_actions
