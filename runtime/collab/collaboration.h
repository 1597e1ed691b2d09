// The collaboration client: a participant's link to the broker over a Unix-domain stream
// socket, one Cap'n Proto frame per message. It says hello (app, room, record, agent id,
// participant kind, protocol version), joins routes, sends to the room or to one route, and
// hands over whatever has arrived without blocking.
//
// Errors carry the kinds the session reports, as the start of their text:
//   "ServiceFdMissing: ..."   no usable inherited descriptor in KELP_SVC_COLLAB_FD
//   "ProtocolMismatch: expected N, got M"
//   "Capnp: ..."               bytes from the broker that are not a frame
//   "ConnectionFailed: ..."    an I/O error, or the broker closed the link
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/base/uuid.h"
#include "runtime/collab/frame.h"
#include "runtime/collab/frame_buffer.h"
#include "runtime/collab/messages.h"

namespace kelp_ui::collaboration {

inline constexpr const char* kServiceFdVariable = "KELP_SVC_COLLAB_FD";

// Where the link comes from: the descriptor the session inherited, or a socket the caller
// connected (the manager takes it over and closes it).
struct InheritedFd {};
struct ConnectedSocket {
  int fd = -1;
};
using Endpoint = std::variant<InheritedFd, ConnectedSocket>;

struct Identity {
  std::string app_id;
  kelp::Uuid room{};
  std::optional<std::string> record;
  std::string agent_id;
  std::string participant_kind = "agent";
};

// One event from the broker: a message, or the failure of the link.
struct CollabEvent {
  std::variant<kelp::collab::Message, kelp::Error> content;

  // What a document event carries: nothing (not a document event), a whole document or an
  // incremental change, or the error of a failed link. The app id and bytes are views into this
  // event's message: they stay valid while the event lives unchanged and unmoved.
  struct Whole {
    std::string_view app_id;
    std::span<const std::uint8_t> bytes;
  };
  struct Incremental {
    std::string_view app_id;
    std::span<const std::uint8_t> bytes;
  };
  using Mutation = std::variant<std::monostate, Whole, Incremental, kelp::Error>;
  Mutation document_mutation() const;

  const kelp::collab::Message* message() const { return std::get_if<kelp::collab::Message>(&content); }
};

// The link's limits. The defaults are the system's; tests pass shorter ones.
struct LinkLimits {
  // From the start of the connection to the broker's welcome, however slowly it trickles in.
  std::chrono::milliseconds handshake{10000};
  // One send, from its start to its last byte: a broker that stops reading fails it.
  std::chrono::milliseconds write{10000};
  // Frames past these limits break the link as malformed. poll() holds at most
  // `frame.max_frame_bytes` and a chunk of unread bytes, and reads at most `read_batch_bytes`
  // beyond the frame being completed on each call.
  kelp::collab::FrameLimits frame;
  std::size_t read_batch_bytes = kelp::collab::FrameBuffer::kDefaultBatch;
};

class CollaborationManager {
 public:
  ~CollaborationManager();
  CollaborationManager(const CollaborationManager&) = delete;
  CollaborationManager& operator=(const CollaborationManager&) = delete;

  // Opens the link and says hello; waits (at most `limits.handshake` from now, in all) for the
  // broker's welcome. Frames that came with the welcome wait for the first poll.
  // "ConnectionFailed" errors are kUnavailable, or kDeadlineExceeded when the welcome is late.
  [[nodiscard]] static kelp::Result<std::unique_ptr<CollaborationManager>> for_route_from(
      Endpoint endpoint, Identity identity, LinkLimits limits = {});

  [[nodiscard]] kelp::Result<void> join_route(const std::string& route);
  // The events that have arrived, possibly none; never blocks. Each call reads a bounded amount,
  // so a flood arrives over several calls. A closed or broken link (including a failed send)
  // gives one failure event, after the frames that came before it, and nothing after it.
  std::vector<CollabEvent> poll();
  // Sends a frame, waiting at most `limits.write` for the broker to take it. A send that fails
  // (kUnavailable, or kDeadlineExceeded for a broker that stopped reading) breaks the link:
  // later sends fail at once.
  [[nodiscard]] kelp::Result<void> send(const kelp::collab::Body& body);
  [[nodiscard]] kelp::Result<void> send_to_route(std::uint64_t route,
                                                 const kelp::collab::Body& body);

  std::uint64_t own_route() const { return own_route_; }
  // Bytes read from the broker and not yet handed out as events.
  std::size_t buffered_bytes() const { return buffer_.held(); }

 private:
  using Deadline = std::chrono::steady_clock::time_point;
  CollaborationManager(int fd, const LinkLimits& limits)
      : fd_(fd), limits_(limits), buffer_(limits.frame, limits.read_batch_bytes) {}
  kelp::Result<void> write_all(const std::vector<std::uint8_t>& bytes, Deadline deadline);
  kelp::Result<void> write_frame(const kelp::collab::Message& message);
  kelp::Result<void> handshake(const Identity& identity, Deadline deadline);
  kelp::Result<bool> read_until_welcome();
  void fail_link(std::vector<CollabEvent>& events, kelp::Error error);

  int fd_ = -1;
  LinkLimits limits_;
  kelp::collab::FrameBuffer buffer_;
  std::uint64_t own_route_ = 0;
  bool failed_ = false;
  std::optional<kelp::Error> write_failure_;  // reported by the next poll
};

}  // namespace kelp_ui::collaboration
