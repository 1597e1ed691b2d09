/*
 * Builds the whole membership that the album and person replacement actions need from the library
 * as loaded. The album membership comes from the album's stored ids, the person membership from
 * every photograph carrying the label. `with` appends the given ids missing so far, in order, and
 * `without` drops every given id, so either request keeps the members it does not name.
 */
#include "apps/photos/src/membership.h"

#include <algorithm>

#include "runtime/base/unicode.h"

namespace photos {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

std::vector<std::string> with(std::vector<std::string> members,
                              const std::vector<std::string>& added) {
  for (const auto& id : added) {
    // Checking against the growing list also skips repeats within `added`: members {a, b} with
    // added {b, c, c} gives {a, b, c}.
    if (!contains(members, id)) members.push_back(id);
  }
  return members;
}

std::vector<std::string> without(std::vector<std::string> members,
                                 const std::vector<std::string>& removed) {
  // Drops every occurrence of each removed id, and leaves the order of the rest unchanged.
  std::erase_if(members, [&](const std::string& id) { return contains(removed, id); });
  return members;
}

const Album* find_album(const PhotoLibrary& library, std::string_view id) {
  // Takes the first album with that id; a missing album yields nullptr, which the callers turn
  // into no action.
  auto it = std::ranges::find(library.albums, id, &Album::id);
  return it == library.albums.end() ? nullptr : &*it;
}

// Applying the action resolves the label the same way: stored exactly, else trimmed.
std::vector<std::string> person_members(const PhotoLibrary& library, const std::string& person) {
  const auto has = [&](std::string_view label) {
    return std::ranges::any_of(library.photos,
                               [&](const LibraryPhoto& p) { return contains(p.people, label); });
  };
  // The exact label wins when any photograph stores it, even with surrounding spaces; otherwise "
  // Ann " matches photographs labelled "Ann".
  const std::string label = has(person) ? person : std::string(kelp::unicode::trim(person));
  std::vector<std::string> members;
  for (const auto& photo : library.photos) {
    if (contains(photo.people, label)) members.push_back(photo.id);
  }
  return members;
}

}  // namespace

std::optional<act::SetAlbumMembership> add_album_photos(const PhotoLibrary& library,
                                                        std::string_view album_id,
                                                        const std::vector<std::string>& photo_ids) {
  const Album* album = find_album(library, album_id);
  if (!album) return std::nullopt;
  // The action names the album by its stored id rather than the `album_id` view.
  return act::SetAlbumMembership{album->id, with(album->photo_ids, photo_ids)};
}

std::optional<act::SetAlbumMembership> remove_album_photos(
    const PhotoLibrary& library, std::string_view album_id,
    const std::vector<std::string>& photo_ids) {
  const Album* album = find_album(library, album_id);
  if (!album) return std::nullopt;
  return act::SetAlbumMembership{album->id, without(album->photo_ids, photo_ids)};
}

act::SetPersonMembership add_person_photos(const PhotoLibrary& library, const std::string& person,
                                           const std::vector<std::string>& photo_ids) {
  // The action carries `person` untrimmed; only the member lookup resolves it.
  return {person, with(person_members(library, person), photo_ids)};
}

act::SetPersonMembership remove_person_photos(const PhotoLibrary& library,
                                              const std::string& person,
                                              const std::vector<std::string>& photo_ids) {
  return {person, without(person_members(library, person), photo_ids)};
}

}  // namespace photos
