/*
 * Picks out the path an operation names, if any, and hands it to the shared path rules, either the
 * full check against the announced record or the form check alone.
 */
#include "apps/photos/src/file_paths.h"

#include "runtime/actions/file_paths.h"

namespace photos {

namespace {

// Returns a pointer into `operation`, valid only while it lives; an omitted optional path and
// operations without a path both give null, and so pass both checks.
const std::string* named_path(const PhotosOperation& operation) {
  const auto optional_path = [](const std::optional<std::string>& p) { return p ? &*p : nullptr; };
  if (const auto* open = std::get_if<op::Open>(&operation)) return optional_path(open->path);
  if (const auto* save = std::get_if<op::Save>(&operation)) return optional_path(save->path);
  if (const auto* import = std::get_if<op::ImportDirectory>(&operation)) {
    return optional_path(import->path);
  }
  if (const auto* reindex = std::get_if<op::ReindexDirectory>(&operation)) return &reindex->path;
  return nullptr;
}

}  // namespace

std::optional<std::string_view> operation_path_refusal(const PhotosOperation& operation,
                                                       const std::optional<std::string>& record) {
  const std::string* path = named_path(operation);
  if (!path) return std::nullopt;
  return kelp_actions::file_path_refusal(*path, record);
}

std::optional<std::string_view> operation_path_form_refusal(const PhotosOperation& operation) {
  const std::string* path = named_path(operation);
  if (!path) return std::nullopt;
  return kelp_actions::path_form_refusal(*path);
}

}  // namespace photos
