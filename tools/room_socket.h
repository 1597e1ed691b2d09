// The room's listening socket: a Unix-domain socket only its user can reach, at a path that is
// either free or holds a stale socket. Nothing else found at the path is ever removed.
#pragma once

#include <string>

#include "runtime/base/error.h"

namespace kelp_room {

// Listens (non-blocking) on `path`, replacing a socket nobody listens on any more.
// kInvalidArgument: the path is too long, exists and is not a socket, or a room listens there;
// kUnavailable: the system refused (the error says which call).
[[nodiscard]] kelp::Result<int> listen_on(const std::string& path);

}  // namespace kelp_room
