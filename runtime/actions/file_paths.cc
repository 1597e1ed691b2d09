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

// Absolute, no control characters, no "." or ".." component, no doubled or trailing "/": the
// text is its own normal form and names a file rather than a folder.
bool normal_file_path(std::string_view text) {
  if (text.empty() || text.size() > kMaxPathBytes || text.front() != '/') return false;
  if (std::ranges::any_of(
          text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return false;
  }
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

// Whether every component of `folder` begins `path`, with at least one more after them.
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
  if (!normal_file_path(path)) return kPathNotNormalised;
  const auto document = record_path(record);
  if (!document) return std::nullopt;
  if (!normal_file_path(*document)) return kPathOutsideFolder;
  if (!inside(fs::path(path), fs::path(*document).parent_path())) return kPathOutsideFolder;
  return std::nullopt;
}

}  // namespace kelp_actions
