// The photo editor as an application the agent holds documents of. So far the agent recognises
// its documents and keeps their replicas; the editor offers the agent no actions yet.
#pragma once

#include "runtime/actions/application.h"

namespace photos {

inline constexpr const char* kApplicationId = "so.kelp.photos";

// Claims a document whose root "photos_edits" holds a map, or whose root "edits" holds a scalar
// (a library with editor state).
kelp_actions::application::ApplicationModel application();

}  // namespace photos
