#include "runtime/collab/collaboration.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "runtime/collab/frame.h"

namespace kelp_ui::collaboration {

using kelp::Error;
using kelp::ErrorCode;
using kelp::Result;
namespace collab = kelp::collab;

namespace {

Error collab_error(ErrorCode code, const char* kind, const std::string& text) {
  return Error(code, std::string(kind) + ": " + text);
}

std::string os_error(int err) { return std::strerror(err); }

Result<int> inherited_fd() {
  const char* value = std::getenv(kServiceFdVariable);
  if (value == nullptr || *value == 0) {
    return std::unexpected(collab_error(ErrorCode::kUnavailable, "ServiceFdMissing",
                                        std::string(kServiceFdVariable) + " is not set"));
  }
  int fd = -1;
  const std::string_view text(value);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (ec != std::errc() || end != text.data() + text.size() || fd < 0) {
    return std::unexpected(collab_error(ErrorCode::kUnavailable, "ServiceFdMissing",
                                        std::string(kServiceFdVariable) + " is not a descriptor"));
  }
  if (fcntl(fd, F_GETFD) < 0) {
    return std::unexpected(collab_error(ErrorCode::kUnavailable, "ServiceFdMissing",
                                        "descriptor " + std::string(text) + " is not open"));
  }
  return fd;
}

// Waits for `events` on `fd` for at most `timeout_ms` (-1: forever); false on timeout.
Result<bool> wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeout_ms);
    if (n >= 0) return n > 0;
    if (errno != EINTR) return std::unexpected(collab_error(ErrorCode::kUnavailable, "ConnectionFailed", os_error(errno)));
  }
}

}  // namespace

CollabEvent::Mutation CollabEvent::document_mutation() const {
  if (const auto* error = std::get_if<Error>(&content)) return *error;
  const auto* doc = std::get_if<collab::DocumentBytes>(&std::get<collab::Message>(content).body);
  if (doc == nullptr) return std::monostate{};
  if (doc->kind == collab::DocumentKind::kWhole) return Whole{doc->app_id, doc->bytes};
  return Incremental{doc->app_id, doc->bytes};
}

CollaborationManager::~CollaborationManager() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<CollaborationManager>> CollaborationManager::for_route_from(
    Endpoint endpoint, Identity identity, int handshake_ms) {
  int fd = -1;
  if (const auto* socket = std::get_if<ConnectedSocket>(&endpoint)) {
    fd = socket->fd;
  } else {
    KELP_ASSIGN_OR_RETURN(fd, inherited_fd());
  }
  std::unique_ptr<CollaborationManager> manager(new CollaborationManager(fd));
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return std::unexpected(collab_error(ErrorCode::kUnavailable, "ConnectionFailed", os_error(errno)));
  }
  KELP_TRY(manager->handshake(identity, handshake_ms));
  return manager;
}

Result<void> CollaborationManager::handshake(const Identity& identity, int timeout_ms) {
  collab::Hello hello{collab::kProtocolVersion, identity.app_id, kelp::to_string(identity.room),
                      identity.record, identity.agent_id, identity.participant_kind};
  KELP_TRY(write_all(collab::encode_frame({hello, 0})));
  for (;;) {
    KELP_ASSIGN_OR_RETURN(bool ready, wait_for(fd_, POLLIN, timeout_ms));
    if (!ready) {
      return std::unexpected(collab_error(ErrorCode::kDeadlineExceeded, "ConnectionFailed",
                                          "the broker did not answer the hello"));
    }
    auto events = poll();
    for (auto& event : events) {
      if (auto* error = std::get_if<Error>(&event.content)) return std::unexpected(std::move(*error));
      const auto& body = event.message()->body;
      if (const auto* mismatch = std::get_if<collab::ProtocolMismatch>(&body)) {
        return std::unexpected(collab_error(ErrorCode::kConflict, "ProtocolMismatch",
                                            "expected " + std::to_string(mismatch->expected) +
                                                ", got " + std::to_string(mismatch->got)));
      }
      if (const auto* welcome = std::get_if<collab::Welcome>(&body)) {
        if (welcome->protocol_version != collab::kProtocolVersion) {
          return std::unexpected(collab_error(ErrorCode::kConflict, "ProtocolMismatch",
                                              "expected " + std::to_string(collab::kProtocolVersion) +
                                                  ", got " + std::to_string(welcome->protocol_version)));
        }
        own_route_ = welcome->route;
        return {};
      }
    }
  }
}

Result<void> CollaborationManager::write_all(const std::vector<std::uint8_t>& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      KELP_TRY(wait_for(fd_, POLLOUT, -1));
      continue;
    }
    auto error = collab_error(ErrorCode::kUnavailable, "ConnectionFailed",
                              n == 0 ? "the link closed" : os_error(errno));
    if (!write_failure_) write_failure_ = error;
    return std::unexpected(std::move(error));
  }
  return {};
}

std::vector<CollabEvent> CollaborationManager::poll() {
  std::vector<CollabEvent> events;
  if (write_failure_ && !failed_) {
    failed_ = true;
    events.push_back({*write_failure_});
  }
  if (failed_) return events;
  std::uint8_t chunk[64 * 1024];
  bool closed = false;
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      buffer_.insert(buffer_.end(), chunk, chunk + n);
      continue;
    }
    if (n == 0) {
      closed = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      failed_ = true;
      events.push_back({collab_error(ErrorCode::kUnavailable, "ConnectionFailed", os_error(errno))});
      return events;
    }
    break;
  }
  std::size_t at = 0;
  while (at < buffer_.size()) {
    auto decoded = collab::decode_frame(std::span(buffer_).subspan(at));
    if (!decoded) {
      failed_ = true;
      events.push_back({collab_error(ErrorCode::kMalformed, "Capnp", decoded.error().message())});
      return events;
    }
    if (!decoded->has_value()) break;  // the rest of the frame has not arrived
    at += (*decoded)->consumed;
    events.push_back({std::move((*decoded)->message)});
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
  if (closed) {
    failed_ = true;
    events.push_back({collab_error(ErrorCode::kUnavailable, "ConnectionFailed", "the broker closed the link")});
  }
  return events;
}

Result<void> CollaborationManager::join_route(const std::string& route) {
  return write_all(collab::encode_frame({collab::Join{route}, 0}));
}

Result<void> CollaborationManager::send(const collab::Body& body) {
  return write_all(collab::encode_frame({body, 0}));
}

Result<void> CollaborationManager::send_to_route(std::uint64_t route, const collab::Body& body) {
  return write_all(collab::encode_frame({body, route}));
}

}  // namespace kelp_ui::collaboration
