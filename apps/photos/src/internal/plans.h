// The seam between the photo actions' checks and their writes: each action is planned against
// the library as loaded (every check, then the change made in memory), and only a plan that
// passed is written. A plan names what to store: the new library, the editor's new image
// (seeded), and the new edits.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "apps/photos/src/actions.h"
#include "runtime/actions/action.h"

namespace photos::internal {

struct Effect {
  std::optional<PhotoLibrary> library;           // stored with `store_library`
  std::optional<std::optional<OpenImage>> seed;  // `seed_photos_document` afterwards
  std::optional<Edits> edits;                    // `write_edits`
};

// What the editor shows, for the actions that depend on it.
struct EditorView {
  std::optional<OpenImage> image;
};

using Planned = std::expected<Effect, kelp_actions::ActionFailure>;

inline std::unexpected<kelp_actions::ActionFailure> refuse(const char* message) {
  return std::unexpected(kelp_actions::ActionFailure{kelp_actions::kInvalidArguments, message});
}

inline constexpr const char* kPhotoGone = "that photograph is no longer in the library";
inline constexpr const char* kBadPhotoId = "photograph resource id is invalid or too long";
inline constexpr const char* kSelectedGone = "a selected photograph is no longer in the library";
inline constexpr const char* kPersonGone = "that person is no longer in the shared library";
inline constexpr const char* kAlbumGone = "that album is no longer in the library";

LibraryPhoto* find_photo(PhotoLibrary& library, std::string_view id);
const LibraryPhoto* find_photo(const PhotoLibrary& library, std::string_view id);
Album* find_album(PhotoLibrary& library, std::string_view id);

// One plan per action; each takes the library by value and gives it back changed.
// Photographs (photo_plans.cc):
Planned plan(const act::SetEdits& a);
Planned plan(const act::ImportPhoto& a, PhotoLibrary library);
Planned plan(const act::RefreshImportedMetadata& a, PhotoLibrary library);
Planned plan(const act::SelectPhoto& a, PhotoLibrary library);
Planned plan(const act::RemovePhoto& a, PhotoLibrary library, const EditorView& editor);
Planned plan(const act::SetFavorite& a, PhotoLibrary library);
Planned plan(const act::SetFavorites& a, PhotoLibrary library);
Planned plan(const act::SetPhotoLocation& a, PhotoLibrary library);
Planned plan(const act::ClearPhotoLocation& a, PhotoLibrary library);
Planned plan(const act::SetImageAnalysis& a, PhotoLibrary library);
Planned plan(const act::MergeImageAnalysis& a, PhotoLibrary library);
// Metadata and people (metadata_plans.cc):
Planned plan(const act::SetMetadata& a, PhotoLibrary library);
Planned plan(const act::SetMetadataBatch& a, PhotoLibrary library);
Planned plan(const act::SetPersonMembership& a, PhotoLibrary library);
Planned plan(const act::RenamePerson& a, PhotoLibrary library);
Planned plan(const act::RemovePerson& a, PhotoLibrary library);
// Albums (album_plans.cc):
Planned plan(const act::CreateAlbum& a, PhotoLibrary library);
Planned plan(const act::RenameAlbum& a, PhotoLibrary library);
Planned plan(const act::RemoveAlbum& a, PhotoLibrary library);
Planned plan(const act::SetAlbumMembership& a, PhotoLibrary library);
Planned plan(const act::SaveAlbum& a, PhotoLibrary library);

}  // namespace photos::internal
