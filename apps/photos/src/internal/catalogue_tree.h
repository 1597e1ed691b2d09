// The resources of the photo catalogue, one builder per part of the tree.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/photos/src/internal/catalogue_parts.h"
#include "apps/photos/src/records.h"

namespace photos::internal {

// The library as read once for the whole catalogue; the membership handlers keep it.
using SharedLibrary = std::shared_ptr<const PhotoLibrary>;

// The open image ("photos.image") with its size child and editing actions.
Resource image_resource(const OpenImage& image, const Edits& edits, const CatalogueView& view);
// The edits "crop" gives for `region` (in what is shown) over `current`; the current edits
// unchanged when the region is missing or malformed.
Edits cropped(const Edits& current, const std::optional<std::string>& region);
// "{w} x {h} pixels" of what the edits show of `image`.
std::string shown_size_label(const OpenImage& image, const Edits& edits);

// One photograph of the library, with its size, summary, analysis and location children.
Resource photo_resource(const LibraryPhoto& photo, const CatalogueView& view);
// "Folder: … · People: … · …"; empty when the photograph has none of these.
std::string photo_summary(const LibraryPhoto& photo);

// The library's "set-metadata-batch".
ActionSpec set_metadata_batch();

// The list resources under the library.
Resource library_analysis_resource();
Resource favorites_resource(const PhotoLibrary& library);
Resource albums_resource(const SharedLibrary& library);
Resource places_resource(const PhotoLibrary& library);
Resource people_resource(const PhotoLibrary& library);
Resource timeline_resource(const PhotoLibrary& library);
// The folder, person, tag, object and pet resources, in that order.
std::vector<Resource> label_resources(const SharedLibrary& library);

// "{a}:{b}:{label}": the coordinates times 10000, rounded half away from zero and held within
// the signed 32-bit range (not-a-number as 0), and the location's label or nothing.
std::string place_key(const PhotoLocation& location);
// The location's label, or "Shared location".
std::string place_name(const PhotoLocation& location);

// The membership of an album or person as facts: the count, then the first 48 ids, then how
// many more there are.
void add_member_facts(Resource& resource, const std::vector<std::string>& photo_ids);

}  // namespace photos::internal
