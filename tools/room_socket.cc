/*
 * Opens the room's listening Unix-domain socket. listen_on checks the path and copies it into a
 * sockaddr_un, clear_path frees the path, and bind_private binds and listens. clear_path removes a
 * socket file only when a probe connection to it fails; a regular file, a directory or a socket
 * that answers is reported as an error instead. Each failure after the descriptor is made closes
 * it, and a socket file this code bound is unlinked again.
 */
#include "tools/room_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace kelp_room {
namespace {

using kelp::ErrorCode;
using kelp::Result;

// Reads errno when called, so it must be built right after the failing call, before anything else
// can change errno.
kelp::Error os_error(const std::string& what) {
  return kelp::Error(ErrorCode::kUnavailable, what + ": " + std::strerror(errno));
}

// Whether a room still listens on the socket at `address`.
bool listened_on(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool answered =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return answered;
}

// Makes `path` free for a new socket: it is free already, or holds a stale socket to remove.
Result<void> clear_path(const std::string& path, const sockaddr_un& address) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(os_error("inspect " + path));
  }
  if (!S_ISSOCK(info.st_mode)) {
    return kelp::fail(ErrorCode::kInvalidArgument,
                      path + " exists and is not a socket; the room leaves it alone");
  }
  // A successful connect means a live listener. Any failure, including being unable to create the
  // probe socket, counts the file as stale.
  if (listened_on(address)) {
    return kelp::fail(ErrorCode::kInvalidArgument, "another room is listening on " + path);
  }
  if (::unlink(path.c_str()) != 0) {
    return std::unexpected(os_error("remove the stale socket " + path));
  }
  return {};
}

Result<void> bind_private(int fd, const std::string& path, const sockaddr_un& address) {
  // Only this user may connect: the socket is created without access for group and others.
  const mode_t old = ::umask(0077);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::umask(old);
  if (bound != 0) return std::unexpected(os_error("bind " + path));
  std::optional<kelp::Error> error;
  // chmod after bind pins the mode at 0600 regardless of what the umask allowed.
  if (::chmod(path.c_str(), 0600) != 0) {
    error = os_error("chmod " + path);
  } else if (::listen(fd, 16) != 0) {
    error = os_error("listen");
  }
  if (!error) return {};
  ::unlink(path.c_str());  // the socket this call made
  return std::unexpected(std::move(*error));
}

}  // namespace

Result<int> listen_on(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating NUL must both fit in sun_path, hence >=. With the 108-byte
  // sun_path used on Linux, the longest path accepted is 107 bytes.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return kelp::fail(ErrorCode::kInvalidArgument, "socket path empty or too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  KELP_TRY(clear_path(path, address));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(os_error("socket"));
  if (auto bound = bind_private(fd, path, address); !bound) {
    ::close(fd);
    return std::unexpected(std::move(bound.error()));
  }
  return fd;
}

}  // namespace kelp_room
