// The single-image editor's state in the photos document: the open image (root "image", a JSON
// value) and its edits (the map "photos_edits", with "crop" and "rotate_quarters" as JSON values;
// earlier documents keep the whole `Edits` as the JSON text "edits"), and the seeding of a new
// photos document. Writes happen inside the caller's open transaction.
#pragma once

#include <optional>
#include <string>

#include "apps/photos/src/records.h"
#include "runtime/base/error.h"
#include "runtime/crdt/document.h"

namespace photos::doc {

inline constexpr const char* kImage = "image";
inline constexpr const char* kEdits = "photos_edits";
inline constexpr const char* kEarlierEdits = "edits";

// The resource id of an image: "photos.photo:" and its content reference, or without one
// "photos.photo:path:" and its path.
std::string image_resource_id(const OpenImage& image);

// The first value of "image" that parses as an image; nothing when none does or it holds null.
std::optional<OpenImage> read_open_image(const crdt::Document& doc);
// Puts the image, or null, under "image".
[[nodiscard]] kelp::Result<void> write_open_image(crdt::Document& doc,
                                                  const std::optional<OpenImage>& image);

// The edits: from the maps under "photos_edits" (the first readable crop and the first readable
// quarter-turn count, each defaulting on its own), else from the earlier "edits" text, else the
// default edits.
Edits read_edits(const crdt::Document& doc);
// Makes sure a single edits map exists (consolidating concurrent ones, upgrading the earlier
// text, which is then deleted) and puts each of the two fields only when it differs from what
// is read now (numbers compared exactly). Errors are those of the CRDT writes.
[[nodiscard]] kelp::Result<void> write_edits(crdt::Document& doc, const Edits& edits);

// True when "photos_edits" holds no map and "edits" holds no scalar: a photos document without
// editor state yet.
bool needs_photos_schema(const crdt::Document& doc);

// Prepares a document to show `image`: writes "image" (null without one) and the default edits,
// and adds the image to the library as a photograph with default fields unless the library
// already has one with that id. Without an image the library is not touched.
[[nodiscard]] kelp::Result<void> seed_photos_document(crdt::Document& doc,
                                                      const std::optional<OpenImage>& image);

}  // namespace photos::doc
