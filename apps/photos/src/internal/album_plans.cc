// Plans of the album actions.
#include <algorithm>
#include <set>

#include "apps/photos/src/checks.h"
#include "apps/photos/src/internal/plans.h"
#include "runtime/base/unicode.h"

namespace photos::internal {

namespace {

constexpr const char* kNeedsIdAndName = "an album needs an id and a name";
constexpr const char* kUnknownMember =
    "album membership contains an unknown or duplicate photograph";
constexpr const char* kAlbumExists = "that album already exists";

// Album ids in a membership: bounded in number, each a well-formed photograph id.
bool valid_members(const std::vector<std::string>& ids) {
  // An empty membership passes; the count bound is checked before any id is examined.
  return ids.size() <= kMaxAlbumIds &&
         std::ranges::all_of(ids, [](const std::string& id) { return valid_photo_id(id); });
}

bool known_and_unique(const PhotoLibrary& library, const std::vector<std::string>& ids) {
  // Rejects both repeated ids and ids the library lacks; an empty list passes.
  return unique(ids) && std::ranges::all_of(ids, [&](const std::string& id) {
           return find_photo(library, id) != nullptr;
         });
}

std::string trimmed(const std::string& text) { return std::string(kelp::unicode::trim(text)); }

}  // namespace

Planned plan(const act::CreateAlbum& a, PhotoLibrary library) {
  // Validity is judged on the name as given; only the stored name is trimmed.
  if (!valid_album_id(a.id) || !valid_album_name(a.name)) return refuse(kNeedsIdAndName);
  if (find_album(library, a.id)) return refuse(kAlbumExists);
  library.albums.push_back(Album{a.id, trimmed(a.name), {}});
  return Effect{.library = std::move(library)};
}

Planned plan(const act::RenameAlbum& a, PhotoLibrary library) {
  // An invalid id gets the same refusal as an invalid name.
  if (!valid_album_id(a.id) || !valid_album_name(a.name)) return refuse("an album needs a name");
  Album* album = find_album(library, a.id);
  if (!album) return refuse(kAlbumGone);
  album->name = trimmed(a.name);
  return Effect{.library = std::move(library)};
}

Planned plan(const act::RemoveAlbum& a, PhotoLibrary library) {
  if (!valid_album_id(a.id)) return refuse("that album id is invalid");
  if (!find_album(library, a.id)) return refuse(kAlbumGone);
  // Every album with that id is removed, not just the first.
  std::erase_if(library.albums, [&](const Album& album) { return album.id == a.id; });
  return Effect{.library = std::move(library)};
}

Planned plan(const act::SetAlbumMembership& a, PhotoLibrary library) {
  // Checks run from the payload's form, to the photographs it names, to the album's existence, so
  // a malformed payload is refused before the library is searched.
  if (!valid_album_id(a.album_id) || !valid_members(a.photo_ids)) {
    return refuse("album membership or stable id is invalid");
  }
  if (!known_and_unique(library, a.photo_ids)) return refuse(kUnknownMember);
  Album* album = find_album(library, a.album_id);
  if (!album) return refuse(kAlbumGone);
  // The whole membership is replaced in the given order.
  album->photo_ids = a.photo_ids;
  return Effect{.library = std::move(library)};
}

Planned plan(const act::SaveAlbum& a, PhotoLibrary library) {
  if (!valid_album_id(a.id) || !valid_album_name(a.name) || !valid_members(a.photo_ids)) {
    return refuse(kNeedsIdAndName);
  }
  if (!known_and_unique(library, a.photo_ids)) return refuse(kUnknownMember);
  Album* album = find_album(library, a.id);
  // The create flag decides whether an existing album is an error or the target: creating refuses
  // an existing id, updating refuses a missing one.
  if (a.create && album) return refuse(kAlbumExists);
  if (!a.create && !album) return refuse(kAlbumGone);
  if (album) {
    album->name = trimmed(a.name);
    album->photo_ids = a.photo_ids;
  } else {
    // Reached only when creating an album that does not yet exist.
    library.albums.push_back(Album{a.id, trimmed(a.name), a.photo_ids});
  }
  return Effect{.library = std::move(library)};
}

}  // namespace photos::internal
