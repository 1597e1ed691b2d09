// Adding photographs to, and taking them from, an album or a person. The library's actions
// replace a membership whole (`SetAlbumMembership`, `SetPersonMembership`), which is right for a
// window that shows the whole membership but wrong for a planner that sees only the photographs
// it names: "add this photo to the album" must keep the album's other photographs. These build
// the complete replacement from the library as loaded, for the albums' and people's
// "add-photos" and "remove-photos" actions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/photos/src/actions.h"

namespace photos {

// The album's membership followed by each of `photo_ids` it lacks, in the given order (or
// without any of `photo_ids`); nothing when the library has no album `album_id`.
std::optional<act::SetAlbumMembership> add_album_photos(const PhotoLibrary& library,
                                                        std::string_view album_id,
                                                        const std::vector<std::string>& photo_ids);
std::optional<act::SetAlbumMembership> remove_album_photos(
    const PhotoLibrary& library, std::string_view album_id,
    const std::vector<std::string>& photo_ids);

// The photographs that have `person` (the label as stored, else as trimmed), in library order,
// followed by those of `photo_ids` they do not include (or without any of `photo_ids`). The
// action carries `person` as given, so that it names the same label when applied.
act::SetPersonMembership add_person_photos(const PhotoLibrary& library, const std::string& person,
                                           const std::vector<std::string>& photo_ids);
act::SetPersonMembership remove_person_photos(const PhotoLibrary& library,
                                              const std::string& person,
                                              const std::vector<std::string>& photo_ids);

}  // namespace photos
