// Plans of the actions on single photographs and on the editor.
#include <algorithm>

#include "apps/photos/src/analysis_merge.h"
#include "apps/photos/src/checks.h"
#include "apps/photos/src/editor.h"
#include "apps/photos/src/internal/plans.h"

namespace photos::internal {

namespace {

// An effect that sets only the library, with no edits and no seed.
Effect store(PhotoLibrary library) { return Effect{.library = std::move(library)}; }

// The id must be `kPhotoIdPrefix` followed by the content digest, so importing the same content
// always yields the same id. The image must also have positive dimensions, a bounded path, and a
// pixel count within `kMaxPixels`.
bool valid_image(const LibraryPhoto& photo) {
  const OpenImage& image = photo.image;
  return image.content && hex_digest(*image.content) &&
         photo.id == std::string(kPhotoIdPrefix) + *image.content && valid_photo_id(photo.id) &&
         valid_album_name(image.name) && short_text(image.path, kMaxImagePathChars) &&
         image.width > 0 && image.height > 0 && pixel_count(image) <= kMaxPixels;
}

// Analysis and location are checked only when the photograph brings them.
bool valid_import(const LibraryPhoto& photo) {
  return valid_image(photo) && valid_photo_metadata(photo) &&
         (!photo.analysis || valid_analysis(*photo.analysis)) &&
         (!photo.location || valid_location(*photo.location));
}

}  // namespace

// Returns the first photograph with the id, or null. The pointer points into `library.photos`, so
// any push or erase on that vector invalidates it.
LibraryPhoto* find_photo(PhotoLibrary& library, std::string_view id) {
  auto it = std::ranges::find(library.photos, id, &LibraryPhoto::id);
  return it == library.photos.end() ? nullptr : &*it;
}

const LibraryPhoto* find_photo(const PhotoLibrary& library, std::string_view id) {
  auto it = std::ranges::find(library.photos, id, &LibraryPhoto::id);
  return it == library.photos.end() ? nullptr : &*it;
}

Album* find_album(PhotoLibrary& library, std::string_view id) {
  auto it = std::ranges::find(library.albums, id, &Album::id);
  return it == library.albums.end() ? nullptr : &*it;
}

// Touches no library: the effect carries only the new editor edits.
Planned plan(const act::SetEdits& a) {
  if (!valid_edits(a.crop, a.rotate_quarters)) {
    return refuse(
        "photo edits must name a non-empty crop inside the image and a quarter turn from 0 to 3");
  }
  return Effect{.edits = Edits{a.crop, a.rotate_quarters}};
}

Planned plan(const act::ImportPhoto& a, PhotoLibrary library) {
  if (!valid_import(a.photo))
    return refuse("photo metadata must be canonical, portable, and bounded");
  // An existing photograph keeps its stored fields: importing the same file again is harmless.
  if (!find_photo(library, a.photo.id)) library.photos.push_back(a.photo);
  if (!find_photo(library, a.photo.id))
    return refuse("photo import did not produce a library entry");
  // The seed is the image that was sent, even when an existing photograph kept its stored fields.
  return Effect{.library = std::move(library), .seed = a.photo.image};
}

Planned plan(const act::RefreshImportedMetadata& a, PhotoLibrary library) {
  std::optional<std::string> captured_at;
  if (a.captured_at) {
    captured_at = normalise_capture_time(*a.captured_at);
    if (!captured_at) return refuse("reindexed capture time is not valid EXIF or ISO metadata");
  }
  // Only a location whose provenance is "exif" may be refreshed. A missing location passes this
  // test and changes nothing.
  const bool location_ok =
      !a.location || (valid_location(*a.location) && a.location->provenance.source == "exif");
  if (!valid_photo_id(a.photo_id) || !location_ok) {
    return refuse("reindexed metadata must be valid local EXIF metadata");
  }
  LibraryPhoto* photo = find_photo(library, a.photo_id);
  if (!photo) return refuse(kPhotoGone);
  // A time or place the user set stays; only what the file said before may be refreshed.
  if (captured_at && !photo->captured_at) photo->captured_at = captured_at;
  // The stored location is replaced when there is none or when it came from EXIF. A location the
  // user set keeps its other provenance and stays.
  if (a.location && (!photo->location || photo->location->provenance.source == "exif")) {
    photo->location = a.location;
  }
  return store(std::move(library));
}

// Changes nothing in the library; the effect only seeds the editor with the stored image.
Planned plan(const act::SelectPhoto& a, PhotoLibrary library) {
  if (!valid_photo_id(a.photo_id)) return refuse(kBadPhotoId);
  const LibraryPhoto* photo = find_photo(library, a.photo_id);
  if (!photo) return refuse(kPhotoGone);
  return Effect{.seed = photo->image};
}

Planned plan(const act::RemovePhoto& a, PhotoLibrary library, const EditorView& editor) {
  if (!valid_photo_id(a.photo_id)) return refuse(kBadPhotoId);
  if (!find_photo(library, a.photo_id)) return refuse(kPhotoGone);
  // Every entry with the id is erased from the photographs and from every album's member list, so
  // albums never keep a dangling id.
  std::erase_if(library.photos, [&](const LibraryPhoto& p) { return p.id == a.photo_id; });
  for (auto& album : library.albums) std::erase(album.photo_ids, a.photo_id);
  Effect effect = store(std::move(library));
  // The effect carries a seed only when the editor's open image resolves to the removed id, and
  // that seed is an empty `std::optional<OpenImage>` rather than an image.
  if (editor.image && doc::image_resource_id(*editor.image) == a.photo_id) {
    effect.seed = std::optional<OpenImage>();
  }
  return effect;
}

Planned plan(const act::SetFavorite& a, PhotoLibrary library) {
  if (!valid_photo_id(a.photo_id)) return refuse(kBadPhotoId);
  LibraryPhoto* photo = find_photo(library, a.photo_id);
  if (!photo) return refuse(kPhotoGone);
  photo->favorite = a.favorite;
  return store(std::move(library));
}

// A missing id refuses midway through the loop; the favorites already set are discarded along with
// this function's copy of the library.
Planned plan(const act::SetFavorites& a, PhotoLibrary library) {
  if (!valid_id_list(a.photo_ids, kMaxBatchIds, /*empty_allowed=*/false)) {
    return refuse("favorite batch must contain unique, valid photograph ids");
  }
  for (const auto& id : a.photo_ids) {
    LibraryPhoto* photo = find_photo(library, id);
    if (!photo) return refuse(kSelectedGone);
    photo->favorite = a.favorite;
  }
  return store(std::move(library));
}

Planned plan(const act::SetPhotoLocation& a, PhotoLibrary library) {
  if (!valid_photo_id(a.photo_id) || !valid_location(a.location)) {
    return refuse(kInvalidLocation);
  }
  LibraryPhoto* photo = find_photo(library, a.photo_id);
  if (!photo) return refuse(kPhotoGone);
  photo->location = a.location;
  return store(std::move(library));
}

Planned plan(const act::ClearPhotoLocation& a, PhotoLibrary library) {
  if (!valid_photo_id(a.photo_id)) return refuse(kBadPhotoId);
  LibraryPhoto* photo = find_photo(library, a.photo_id);
  if (!photo) return refuse(kPhotoGone);
  // Refuses when there is nothing to clear, unlike `SetImageAnalysis`, where a missing analysis
  // clears the stored one without complaint.
  if (!photo->location) return refuse("that photograph does not have a shared location");
  photo->location.reset();
  return store(std::move(library));
}

Planned plan(const act::SetImageAnalysis& a, PhotoLibrary library) {
  if (!valid_photo_id(a.photo_id) || (a.analysis && !valid_analysis(*a.analysis))) {
    return refuse("image analysis must be compact, explicitly shared, and carry safe provenance");
  }
  LibraryPhoto* photo = find_photo(library, a.photo_id);
  if (!photo) return refuse(kPhotoGone);
  // Only a supplied analysis must name the photograph's content; sending none simply removes the
  // stored analysis.
  if (a.analysis && !analysis_names_content(*a.analysis, photo->image.content)) {
    return refuse("analysis provenance does not name this photograph's content");
  }
  photo->analysis = a.analysis;
  return store(std::move(library));
}

Planned plan(const act::MergeImageAnalysis& a, PhotoLibrary library) {
  const std::string& source = a.analysis.provenance.source;
  // Only analyzer sources may merge; other sources must replace the analysis through
  // `SetImageAnalysis`.
  const bool from_analyzer =
      source == "local-ocr" || source == "local-vision" || source == "local-description";
  if (!valid_photo_id(a.photo_id) || !valid_analysis(a.analysis) || !from_analyzer) {
    return refuse(
        "image analysis must be compact, explicitly shared, and carry analyzer provenance");
  }
  LibraryPhoto* photo = find_photo(library, a.photo_id);
  if (!photo) return refuse(kPhotoGone);
  if (!analysis_names_content(a.analysis, photo->image.content)) {
    return refuse("analysis components do not name this photograph's content");
  }
  ImageAnalysis merged = merge_analysis(photo->analysis, photo->image.content, a.analysis);
  // Checked again because merging with the stored analysis can exceed bounds that each part met
  // alone.
  if (!valid_analysis(merged)) {
    return refuse("merged image analysis is invalid or exceeds a shared-data bound");
  }
  photo->analysis = std::move(merged);
  return store(std::move(library));
}

}  // namespace photos::internal
