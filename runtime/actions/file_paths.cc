#include "runtime/actions/file_paths.h"

#include <algorithm>
#include <filesystem>

namespace kelp_actions {

namespace fs = std::filesystem;

namespace {

// Longer paths than the system's own limit can only be mistakes or probes.
constexpr std::size_t kMaxPathBytes = 4096;

// `text` equals the lower-case ASCII `lower`, whatever the case of its letters.
bool ci_equal(std::string_view text, std::string_view lower) {
  return std::ranges::equal(
      text, lower, [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// A C0 control (NUL among them), DEL, or a C1 control as UTF-8 (0xC2 0x80 to 0xC2 0x9F).
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      return true;
    }
  }
  return false;
}

// Absolute, no control characters, no "." or ".." component, no doubled or trailing "/": the
// text is its own normal form and names a file rather than a folder.
bool normal_file_path(std::string_view text) {
  if (text.empty() || text.size() > kMaxPathBytes || text.front() != '/') return false;
  if (has_control(text)) return false;
  const fs::path path(text);
  if (std::ranges::any_of(path, [](const fs::path& part) { return part == ".."; })) return false;
  // Compared as text: paths compare equal component by component, which hides a doubled "/".
  return path.lexically_normal().native() == text && path.has_filename();
}

// The path part of a `file:` record, or nothing when the record is of another kind.
std::optional<std::string_view> record_path(const std::optional<std::string>& record) {
  if (!record || record->size() < 5 || !ci_equal(std::string_view(*record).substr(0, 5), "file:")) {
    return std::nullopt;
  }
  std::string_view rest = std::string_view(*record).substr(5);
  if (!rest.starts_with("//")) return rest;
  rest.remove_prefix(2);
  const auto slash = std::min(rest.find('/'), rest.size());
  const auto host = rest.substr(0, slash);
  // Only this machine's files are the document's; another host names no usable folder.
  if (!host.empty() && !ci_equal(host, "localhost")) return std::string_view();
  return rest.substr(slash);
}

// The folder a `file:` record's path lies in, when it can bound anything: the record's path is
// normalised and its folder is not the root of the filesystem (which would contain every path).
std::optional<fs::path> usable_folder(std::string_view document) {
  if (!normal_file_path(document)) return std::nullopt;
  auto folder = fs::path(document).parent_path();
  if (folder.relative_path().empty()) return std::nullopt;
  return folder;
}

// Whether every component of `folder` begins `path`, with at least one more after them: the
// comparison is by component, so "/work/a" does not contain "/work/ab/x".
bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (const auto& part : folder) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return p != path.end();
}

}  // namespace

std::optional<std::string_view> file_path_refusal(std::string_view path,
                                                  const std::optional<std::string>& record) {
  if (auto refusal = path_form_refusal(path)) return refusal;
  const auto document = record_path(record);
  if (!document) return kPathWithoutFolder;
  const auto folder = usable_folder(*document);
  if (!folder || !inside(fs::path(path), *folder)) return kPathOutsideFolder;
  return std::nullopt;
}

std::optional<std::string_view> path_form_refusal(std::string_view path) {
  if (!normal_file_path(path)) return kPathNotNormalised;
  return std::nullopt;
}

}  // namespace kelp_actions
