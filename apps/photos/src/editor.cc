/*
 * Reads and writes the single-image editor's state in the photos document and seeds a new
 * document. The readers never fail: edits come from the maps under the newer key, else from the
 * earlier whole-edits text, else the defaults. Each write first settles the edits into one map,
 * upgrading the earlier text, so later reads and writes see a single map.
 */
#include "apps/photos/src/editor.h"

#include <algorithm>

#include "apps/photos/src/doc_values.h"
#include "apps/photos/src/library.h"

namespace photos::doc {

namespace {

constexpr const char* kCrop = "crop";
constexpr const char* kRotate = "rotate_quarters";

Maps edits_maps(const crdt::Document& doc) {
  // Several maps come back when replicas created the edits map at once; an empty list means the
  // newer layout is absent.
  return objects_at(doc, crdt::kRoot, kEdits, crdt::ObjType::kMap);
}

Edits edits_from_maps(const crdt::Document& doc, const Maps& maps) {
  Edits out;
  // Each field is read on its own, so an unreadable crop keeps the default crop while a readable
  // turn count still applies; a count such as 256 does not parse as 8 bits and stays the default.
  if (auto crop = first_json<Rect01>(doc, maps, kCrop)) out.crop = *crop;
  if (auto rotate = first_json<std::uint8_t>(doc, maps, kRotate)) out.rotate_quarters = *rotate;
  return out;
}

// The single edits map, with the edits it holds.
kelp::Result<crdt::ObjId> single_edits_map(crdt::Document& doc) {
  const auto maps = edits_maps(doc);
  // One map needs no consolidating; only a leftover earlier text is removed.
  if (maps.size() == 1) {
    KELP_TRY(delete_if_present(doc, crdt::kRoot, kEarlierEdits));
    return maps.front();
  }
  // With no map or several, the earlier text wins when it parses, even over existing maps;
  // otherwise the defaults with no map, or the first readable field across all maps.
  auto start = first_json<Edits>(doc, {crdt::kRoot}, kEarlierEdits);
  const Edits edits = start ? *start : maps.empty() ? Edits{} : edits_from_maps(doc, maps);
  // The key is cleared and a fresh map put with both fields in full, so one map carries the
  // settled values; the earlier text is deleted only after its values are copied.
  KELP_TRY(delete_if_present(doc, crdt::kRoot, kEdits));
  KELP_ASSIGN_OR_RETURN(const auto map, doc.put_object(crdt::kRoot, kEdits, crdt::ObjType::kMap));
  KELP_TRY(put_text(doc, map, kCrop, to_json_text(edits.crop)));
  KELP_TRY(put_text(doc, map, kRotate, std::to_string(edits.rotate_quarters)));
  KELP_TRY(delete_if_present(doc, crdt::kRoot, kEarlierEdits));
  return map;
}

}  // namespace

std::string image_resource_id(const OpenImage& image) {
  // For content "hash-a" this gives "photos.photo:hash-a"; without content, path "/a.jpg" gives
  // "photos.photo:path:/a.jpg".
  return image.content ? "photos.photo:" + *image.content : "photos.photo:path:" + image.path;
}

std::optional<OpenImage> read_open_image(const crdt::Document& doc) {
  auto image = first_json<std::optional<OpenImage>>(doc, {crdt::kRoot}, kImage);
  return image ? std::move(*image) : std::nullopt;
}

kelp::Result<void> write_open_image(crdt::Document& doc, const std::optional<OpenImage>& image) {
  return put_text(doc, crdt::kRoot, kImage, image ? to_json_text(*image) : "null");
}

Edits read_edits(const crdt::Document& doc) {
  const auto maps = edits_maps(doc);
  if (!maps.empty()) return edits_from_maps(doc, maps);
  return first_json<Edits>(doc, {crdt::kRoot}, kEarlierEdits).value_or(Edits{});
}

kelp::Result<void> write_edits(crdt::Document& doc, const Edits& edits) {
  // Read before consolidation rewrites the map, so each field is put only when it differs from
  // what readers saw.
  const auto current = read_edits(doc);
  KELP_ASSIGN_OR_RETURN_CTX(const auto map, single_edits_map(doc), "prepare the edits map");
  if (current.crop != edits.crop) KELP_TRY(put_text(doc, map, kCrop, to_json_text(edits.crop)));
  if (current.rotate_quarters != edits.rotate_quarters) {
    KELP_TRY(put_text(doc, map, kRotate, std::to_string(edits.rotate_quarters)));
  }
  return {};
}

bool needs_photos_schema(const crdt::Document& doc) {
  // Any edits map means the schema exists, whatever the earlier key holds.
  if (!edits_maps(doc).empty()) return false;
  auto values = doc.get_all(crdt::kRoot, kEarlierEdits);
  return !values || std::ranges::none_of(*values, [](const crdt::Value& value) {
    return std::holds_alternative<crdt::ScalarValue>(value);
  });
}

kelp::Result<void> seed_photos_document(crdt::Document& doc,
                                        const std::optional<OpenImage>& image) {
  KELP_TRY_CTX(write_open_image(doc, image), "write the open image");
  // On a document that already has edits this resets only the fields that differ from the
  // defaults.
  KELP_TRY_CTX(write_edits(doc, Edits{}), "write the default edits");
  if (!image) return {};
  LibraryPhoto photo;
  photo.id = image_resource_id(*image);
  photo.image = *image;
  auto library = load_library(doc);
  // Seeding the same image again finds its id and leaves the library as it is.
  if (std::ranges::find(library.photos, photo.id, &LibraryPhoto::id) != library.photos.end()) {
    return {};
  }
  library.photos.push_back(std::move(photo));
  return with_context(store_library(doc, library), "add the image to the library");
}

}  // namespace photos::doc
