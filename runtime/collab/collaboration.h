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

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/base/uuid.h"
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
  // incremental change, or the error of a failed link.
  struct Whole {
    std::string app_id;
    std::vector<std::uint8_t> bytes;
  };
  struct Incremental {
    std::string app_id;
    std::vector<std::uint8_t> bytes;
  };
  using Mutation = std::variant<std::monostate, Whole, Incremental, kelp::Error>;
  Mutation document_mutation() const;

  const kelp::collab::Message* message() const { return std::get_if<kelp::collab::Message>(&content); }
};

class CollaborationManager {
 public:
  ~CollaborationManager();
  CollaborationManager(const CollaborationManager&) = delete;
  CollaborationManager& operator=(const CollaborationManager&) = delete;

  // Opens the link and says hello; waits (at most `handshake_ms`) for the broker's welcome.
  static kelp::Result<std::unique_ptr<CollaborationManager>> for_route_from(
      Endpoint endpoint, Identity identity, int handshake_ms = 10000);

  kelp::Result<void> join_route(const std::string& route);
  // Every event that has arrived, possibly none; never blocks. A closed or broken link gives
  // one failure event (and nothing after it).
  std::vector<CollabEvent> poll();
  kelp::Result<void> send(const kelp::collab::Body& body);
  kelp::Result<void> send_to_route(std::uint64_t route, const kelp::collab::Body& body);

  std::uint64_t own_route() const { return own_route_; }

 private:
  explicit CollaborationManager(int fd) : fd_(fd) {}
  kelp::Result<void> write_all(const std::vector<std::uint8_t>& bytes);
  kelp::Result<void> handshake(const Identity& identity, int timeout_ms);

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t own_route_ = 0;
  bool failed_ = false;
  std::optional<kelp::Error> write_failure_;  // reported by the next poll
};

}  // namespace kelp_ui::collaboration
