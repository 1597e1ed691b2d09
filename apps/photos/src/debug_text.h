// The debug rendering of photo library actions and operations, as labels and logs show a
// value: the variant's name, then its fields as `name: value` between braces ("SetFavorite {
// photo_id: \"photos.photo:…\", favorite: true }"); a variant without fields is its name, and a
// field or label update that carries a value is its name with the value in parentheses
// (`Set("Trips")`). The forms are those of runtime/actions/debug.h.
#pragma once

#include <string>

#include "apps/photos/src/actions.h"

namespace photos {

std::string debug_text(const PhotosAction& action);
std::string debug_text(const PhotosOperation& operation);

}  // namespace photos
