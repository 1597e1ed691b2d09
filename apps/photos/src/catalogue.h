// The photo library's catalogue: what can be done with one photos document right now, as a tree
// of resources with actions. With an open image, its resource ("photos.image") comes first; then
// the library with its analysis jobs, favorites, albums, places, people, timeline, the first
// photographs and the label resources. Each action carries a ready photo action or operation, or
// builds one from its arguments. A pure function of the document and the view; building it
// changes nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/actions/resource.h"
#include "runtime/crdt/document.h"

namespace photos {

inline constexpr const char* kLocalVisionUnavailable = "local_vision_unavailable";
inline constexpr const char* kLocalVisionReason =
    "No verified local image-analysis model is ready. Install and start one in Settings.";

// What the catalogue is built for: whether a verified local image-analysis model is ready (asked
// once per build by the caller), and the record the document was announced with: file
// operations take only paths inside a `file:` record's folder, and none without one
// (file_paths.h).
struct CatalogueView {
  bool local_vision_ready = false;
  std::optional<std::string> record;
  friend bool operator==(const CatalogueView&, const CatalogueView&) = default;
};

// The handlers of "add-photos" and "remove-photos" hold the library as read here: use the
// catalogue while the document is as it was built from (catalogues are rebuilt whenever needed,
// never kept).
std::vector<kelp_actions::resource::Resource> catalogue(const crdt::Document& doc,
                                                        const CatalogueView& view = {});

}  // namespace photos
