// The photo library as one collaborative document: where its records sit in the CRDT tree, how
// the library is read back whatever order peers' changes arrived in, and how a new library is
// written as the smallest set of changes that makes the document read as it.
//
// The root map's "photos_library" holds the library root: per-photograph maps keyed by photograph
// id (one field each, so that peers editing different fields never collide), label sets for
// people and tags, tombstone maps for removals, order lists, and five metadata indexes. The
// earlier layout (the whole library as the JSON text "library", a nested map per photograph
// under "photos") is still read, and upgraded on the first store.
//
// All writes happen inside the caller's open transaction; the caller publishes them.
#pragma once

#include <memory>
#include <optional>

#include "apps/photos/src/records.h"
#include "runtime/base/error.h"
#include "runtime/crdt/document.h"

namespace photos::doc {

// Root keys.
inline constexpr const char* kLibraryRoot = "photos_library";
inline constexpr const char* kEarlierLibrary = "library";

// Keys of the library root.
inline constexpr const char* kPhotos = "photos";  // earlier nested maps; read, never written
inline constexpr const char* kPhotoCore = "photo_core";
inline constexpr const char* kPhotoFavorite = "photo_favorite";
inline constexpr const char* kPhotoFolder = "photo_folder";
inline constexpr const char* kPhotoPeople = "photo_people";
inline constexpr const char* kPhotoTags = "photo_tags";
inline constexpr const char* kPhotoCapturedAt = "photo_captured_at";
inline constexpr const char* kPhotoAnalysis = "photo_analysis";
inline constexpr const char* kPhotoAnalysisOcr = "photo_analysis_ocr";
inline constexpr const char* kPhotoAnalysisVision = "photo_analysis_vision";
inline constexpr const char* kPhotoLocation = "photo_location";
inline constexpr const char* kAlbums = "albums";
inline constexpr const char* kRemovedPhotos = "removed_photos";
inline constexpr const char* kRemovedAlbums = "removed_albums";
inline constexpr const char* kPhotoOrder = "photo_order";
inline constexpr const char* kAlbumOrder = "album_order";

// The maps of a complete library root other than the metadata indexes, in creation order.
inline constexpr const char* kRootMaps[] = {
    kPhotos,        kPhotoCore,       kPhotoFavorite, kPhotoFolder,      kPhotoPeople,
    kPhotoTags,     kPhotoCapturedAt, kPhotoAnalysis, kPhotoAnalysisOcr, kPhotoAnalysisVision,
    kPhotoLocation, kAlbums,          kRemovedPhotos, kRemovedAlbums};
// The per-photograph maps that hold a photograph's entries in the current layout.
inline constexpr const char* kPhotoMaps[] = {
    kPhotoCore,       kPhotoFavorite, kPhotoFolder,      kPhotoPeople,         kPhotoTags,
    kPhotoCapturedAt, kPhotoAnalysis, kPhotoAnalysisOcr, kPhotoAnalysisVision, kPhotoLocation};
inline constexpr const char* kRootLists[] = {kPhotoOrder, kAlbumOrder};

// The document's library. Never fails: the readable library roots are read and merged (a root
// without the maps "photos" and "albums" is skipped); without a readable root, the first value
// of the earlier "library" text that parses; otherwise an empty library.
PhotoLibrary load_library(const crdt::Document& doc);
// `load_library` without the copy. The last few libraries read from committed documents are
// kept by their document's heads (which name its whole content), so reading a document again
// before it changes costs nothing; a document with uncommitted changes is always read afresh.
std::shared_ptr<const PhotoLibrary> shared_library(const crdt::Document& doc);

// Makes sure a single, complete library root exists and gives it. A single readable root is
// kept, and unreadable ones beside it are left alone and never cause a rewrite; without a
// readable root, the first root is kept and completed in place. Several readable roots, or one
// whose maps or lists peers created twice at once, are consolidated into a fresh root holding
// their merged library (which replaces every root under the key); without any root, a fresh root
// holds the earlier "library" text's library. The earlier text is then deleted. Gives nothing
// when the root cannot be created (the failure of the CRDT write).
[[nodiscard]] kelp::Result<crdt::ObjId> ensure_library_schema(crdt::Document& doc);

// Writes into `root` what differs between `old` (what `load_library` gave before the change) and
// `new_library`, then rebuilds the metadata indexes. Removed photographs and albums get
// tombstones and keep their entries; a photograph whose id has stored entries but is not in
// `old` (removed earlier, or unreadable) gets every field written, so nothing stale shows again.
// A failed CRDT write does not stop the others; the first failure is returned at the end
// (kInvalidArgument or kNotFound from the CRDT library), with what was written left in place.
[[nodiscard]] kelp::Result<void> write_library(crdt::Document& doc, crdt::ObjId root,
                                               const PhotoLibrary& old,
                                               const PhotoLibrary& new_library);

// `load_library`, `ensure_library_schema`, then `write_library` of the difference: the entry the
// library's actions use. Nothing is written when no root could be had.
[[nodiscard]] kelp::Result<void> store_library(crdt::Document& doc,
                                               const PhotoLibrary& new_library);

}  // namespace photos::doc
