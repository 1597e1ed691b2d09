/*
 * Client side of the broker link. for_route_from takes a descriptor, either given or read from the
 * environment, and makes it non-blocking. handshake then sends the hello and reads until a Welcome
 * sets own_route_; frames read after it stay in buffer_ for the first poll. poll drains what is
 * readable into events. join_route, send and send_to_route each encode one frame through
 * write_all. A failed write sets write_failure_; the next poll turns it into one failure event and
 * sets failed_, after which poll returns nothing.
 */
#include "runtime/collab/collaboration.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "runtime/collab/frame.h"

namespace kelp_ui::collaboration {

using kelp::Error;
using kelp::ErrorCode;
using kelp::Result;
namespace collab = kelp::collab;

namespace {

// Puts the kind in front, e.g. ("Capnp", "bad") gives "Capnp: bad"; callers and tests match on
// these prefixes.
Error collab_error(ErrorCode code, const char* kind, const std::string& text) {
  return Error(code, std::string(kind) + ": " + text);
}

std::string os_error(int err) { return std::strerror(err); }

Result<int> inherited_fd() {
  const char* value = std::getenv(kServiceFdVariable);
  // An empty value is reported the same way as an unset one.
  if (value == nullptr || *value == 0) {
    return std::unexpected(collab_error(ErrorCode::kUnavailable, "ServiceFdMissing",
                                        std::string(kServiceFdVariable) + " is not set"));
  }
  int fd = -1;
  const std::string_view text(value);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // Refuses trailing text and negatives: "12x" parses 12 but stops short of the end, and "-1"
  // parses but is below zero.
  if (ec != std::errc() || end != text.data() + text.size() || fd < 0) {
    return std::unexpected(collab_error(ErrorCode::kUnavailable, "ServiceFdMissing",
                                        std::string(kServiceFdVariable) + " is not a descriptor"));
  }
  // F_GETFD fails on a closed descriptor, so a number naming nothing open is refused here rather
  // than at the first read.
  if (fcntl(fd, F_GETFD) < 0) {
    return std::unexpected(collab_error(ErrorCode::kUnavailable, "ServiceFdMissing",
                                        "descriptor " + std::string(text) + " is not open"));
  }
  return fd;
}

// Waits for `events` on `fd` until `deadline`; false when the deadline passes first.
Result<bool> wait_until(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    // Rounded up so a remainder under a millisecond still waits instead of reaching 0. The wait is
    // capped at 60 s for poll's int. It is recomputed after each timeout or EINTR, so
    // interruptions never stretch the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    // Any revents count as ready, including hang-up or error; the caller's next read or send finds
    // out which.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) {
      return std::unexpected(collab_error(ErrorCode::kUnavailable, "ConnectionFailed", os_error(errno)));
    }
  }
}

// "10 s" or "250 ms", for messages about limits.
std::string describe(std::chrono::milliseconds limit) {
  // 10000 gives "10 s", 150 gives "150 ms".
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

Result<void> set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  // With O_NONBLOCK, send and reads return at once instead of stalling; wait_until supplies the
  // waiting, bounded by a deadline.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return std::unexpected(collab_error(ErrorCode::kUnavailable, "ConnectionFailed", os_error(errno)));
  }
  return {};
}

// The welcome's route, nothing for a frame that is not the broker's answer to the hello.
Result<std::optional<std::uint64_t>> welcome_route(const collab::Body& body) {
  if (const auto* mismatch = std::get_if<collab::ProtocolMismatch>(&body)) {
    return std::unexpected(collab_error(ErrorCode::kConflict, "ProtocolMismatch",
                                        "expected " + std::to_string(mismatch->expected) +
                                            ", got " + std::to_string(mismatch->got)));
  }
  const auto* welcome = std::get_if<collab::Welcome>(&body);
  // Any other frame gives an empty optional, so the caller keeps looking.
  if (welcome == nullptr) return std::optional<std::uint64_t>();
  // A Welcome with another version fails the same way as an explicit mismatch frame.
  if (welcome->protocol_version != collab::kProtocolVersion) {
    return std::unexpected(collab_error(ErrorCode::kConflict, "ProtocolMismatch",
                                        "expected " + std::to_string(collab::kProtocolVersion) +
                                            ", got " + std::to_string(welcome->protocol_version)));
  }
  return std::optional<std::uint64_t>(welcome->route);
}

}  // namespace

CollabEvent::Mutation CollabEvent::document_mutation() const {
  // Without an error, content holds a Message, so the std::get below cannot throw.
  if (const auto* error = std::get_if<Error>(&content)) return *error;
  const auto* doc = std::get_if<collab::DocumentBytes>(&std::get<collab::Message>(content).body);
  if (doc == nullptr) return std::monostate{};
  // The views point into this event's DocumentBytes; moving or changing the event invalidates
  // them.
  if (doc->kind == collab::DocumentKind::kWhole) return Whole{doc->app_id, doc->bytes};
  return Incremental{doc->app_id, doc->bytes};
}

CollaborationManager::~CollaborationManager() {
  // Both endpoint kinds end up owned here, so an inherited descriptor is closed too.
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<CollaborationManager>> CollaborationManager::for_route_from(
    Endpoint endpoint, Identity identity, LinkLimits limits) {
  // Taken before the descriptor is checked, so every handshake step shares one limits.handshake
  // budget.
  const auto deadline = std::chrono::steady_clock::now() + limits.handshake;
  int fd = -1;
  if (const auto* socket = std::get_if<ConnectedSocket>(&endpoint)) {
    fd = socket->fd;
  } else {
    KELP_ASSIGN_OR_RETURN(fd, inherited_fd());
  }
  // Built before set_nonblocking, so its destructor closes fd on every failure return below.
  std::unique_ptr<CollaborationManager> manager(new CollaborationManager(fd, limits));
  KELP_TRY(set_nonblocking(fd));
  KELP_TRY(manager->handshake(identity, deadline));
  return manager;
}

Result<void> CollaborationManager::handshake(const Identity& identity, Deadline deadline) {
  collab::Hello hello{collab::kProtocolVersion, identity.app_id, kelp::to_string(identity.room),
                      identity.record, identity.agent_id, identity.participant_kind};
  // The hello's send gets the write limit, but never past the handshake deadline.
  KELP_TRY(write_all(collab::encode_frame({hello, 0}), std::min(deadline, std::chrono::steady_clock::now() + limits_.write)));
  for (;;) {
    // Every wait uses the same deadline, so a welcome that trickles in byte by byte still fails on
    // time.
    KELP_ASSIGN_OR_RETURN(bool ready, wait_until(fd_, POLLIN, deadline));
    if (!ready) {
      return std::unexpected(collab_error(ErrorCode::kDeadlineExceeded, "ConnectionFailed",
                                          "the broker did not answer the hello in " +
                                              describe(limits_.handshake)));
    }
    // false means no welcome among the frames read so far: wait for more.
    KELP_ASSIGN_OR_RETURN(bool welcomed, read_until_welcome());
    if (welcomed) return {};
  }
}

// Reads what has arrived and takes frames up to the welcome; the frames after it stay buffered.
Result<bool> CollaborationManager::read_until_welcome() {
  // Buffered frames are scanned before closed is checked, so a welcome sent just before the broker
  // closed still counts.
  auto read = buffer_.read_from(fd_);
  if (!read) return std::unexpected(collab_error(ErrorCode::kUnavailable, "ConnectionFailed", read.error().message()));
  for (;;) {
    auto frame = buffer_.next();
    if (!frame) return std::unexpected(collab_error(ErrorCode::kMalformed, "Capnp", frame.error().message()));
    if (!*frame) break;
    // Frames before the welcome are consumed and dropped here; only those after it remain for
    // poll.
    KELP_ASSIGN_OR_RETURN(auto route, welcome_route((*frame)->body));
    if (route) {
      own_route_ = *route;
      return true;
    }
  }
  if (read->closed) {
    return std::unexpected(collab_error(ErrorCode::kUnavailable, "ConnectionFailed", "the broker closed the link"));
  }
  return false;
}

Result<void> CollaborationManager::write_all(const std::vector<std::uint8_t>& bytes, Deadline deadline) {
  // Once a write has failed, every later write returns the same error without touching the socket.
  if (write_failure_) return std::unexpected(*write_failure_);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    std::optional<Error> error;
    // A full socket buffer or an interruption: wait for room until the deadline, then try the
    // remaining bytes again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      auto ready = wait_until(fd_, POLLOUT, deadline);
      if (ready && *ready) continue;
      // A false wait means the deadline passed; an error is poll's own failure.
      error = ready ? collab_error(ErrorCode::kDeadlineExceeded, "ConnectionFailed",
                                  "the broker took no more of a " + std::to_string(bytes.size()) +
                                      "-byte frame in " + describe(limits_.write))
                    : ready.error();
    } else {
      // send returning 0 for a non-empty remainder is treated as the link closing.
      error = collab_error(ErrorCode::kUnavailable, "ConnectionFailed", n == 0 ? "the link closed" : os_error(errno));
    }
    // Part of a frame may have gone out: the stream cannot carry another.
    write_failure_ = *error;
    return std::unexpected(std::move(*error));
  }
  return {};
}

Result<void> CollaborationManager::write_frame(const collab::Message& message) {
  // Each frame gets its own write limit, counted from now.
  return write_all(collab::encode_frame(message), std::chrono::steady_clock::now() + limits_.write);
}

void CollaborationManager::fail_link(std::vector<CollabEvent>& events, Error error) {
  // failed_ makes later polls return nothing; events already in the vector stay ahead of the
  // failure.
  failed_ = true;
  events.push_back({std::move(error)});
}

std::vector<CollabEvent> CollaborationManager::poll() {
  std::vector<CollabEvent> events;
  if (failed_) return events;
  if (write_failure_) {
    // Reported once: fail_link sets failed_, while write_failure_ stays set so later sends keep
    // failing.
    fail_link(events, *write_failure_);
    return events;
  }
  // The read's result is checked only after the buffer is drained, so frames that arrived before a
  // close or error come out ahead of the failure event.
  auto read = buffer_.read_from(fd_);
  for (;;) {
    auto frame = buffer_.next();
    if (!frame) {
      // A malformed frame ends the link; the frames before it are still delivered.
      fail_link(events, collab_error(ErrorCode::kMalformed, "Capnp", frame.error().message()));
      return events;
    }
    if (!*frame) break;  // the rest of the frame has not arrived
    events.push_back({std::move(**frame)});
  }
  if (!read) {
    fail_link(events, collab_error(ErrorCode::kUnavailable, "ConnectionFailed", read.error().message()));
  } else if (read->closed) {
    fail_link(events, collab_error(ErrorCode::kUnavailable, "ConnectionFailed", "the broker closed the link"));
  }
  return events;
}

Result<void> CollaborationManager::join_route(const std::string& route) {
  // Route 0, like send.
  return write_frame({collab::Join{route}, 0});
}

// Route 0, where send_to_route names a route explicitly.
Result<void> CollaborationManager::send(const collab::Body& body) { return write_frame({body, 0}); }

Result<void> CollaborationManager::send_to_route(std::uint64_t route, const collab::Body& body) {
  return write_frame({body, route});
}

}  // namespace kelp_ui::collaboration
