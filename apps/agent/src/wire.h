// The agent's link to the room: connect through the inherited descriptor or a typed endpoint,
// join the room, wait for events with a deadline, put events back, broadcast, send to a route.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "apps/agent/src/session_options.h"
#include "runtime/base/clock.h"
#include "runtime/base/error.h"
#include "runtime/collab/collaboration.h"

namespace kelp_agent {

using kelp_ui::collaboration::CollabEvent;

class BrokerClient {
 public:
  // The link polls the collaboration client at most this far apart while waiting.
  static constexpr std::chrono::milliseconds kPollInterval{5};

  // Connects as `options` say, within `limits`; `clock` serves every later wait and must
  // outlive the client.
  static kelp::Result<BrokerClient> connect(const SessionOptions& options, kelp::Clock& clock,
                                            const kelp_ui::collaboration::LinkLimits& limits = {});

  // Joins the room's route, asks for the document state, and announces the room's text.
  kelp::Result<void> join(const kelp::Uuid& room);
  kelp::Result<void> ask_for_state();
  // The next event, or nothing when `timeout` passes first. Put-back events come first.
  kelp::Result<std::optional<CollabEvent>> next_event(std::chrono::nanoseconds timeout);
  // Moves what has arrived on the link into the queue, unhandled and in order, without waiting:
  // called while the session waits on something else, so the broker never sees it stop reading.
  void pump();
  // Returns events to the front of the queue, keeping their order.
  void put_back(std::vector<CollabEvent> events);
  // Delivery is not observed, but a send that fails (the link is broken, or the broker stopped
  // reading) is an error at once, so that nothing further is done on a copy nobody will see.
  [[nodiscard]] kelp::Result<void> send(const kelp::collab::Body& body);
  [[nodiscard]] kelp::Result<void> send_to_route(std::uint64_t route,
                                                 const kelp::collab::Body& body);

  // Events held for the session are bounded: past these, the client stops reading from the
  // link until the session has taken some, and the socket's own buffer pushes back on the peer.
  static constexpr std::size_t kMaxPendingEvents = 4096;
  static constexpr std::size_t kMaxPendingBytes = std::size_t{128} << 20;
  std::size_t pending_bytes() const { return pending_bytes_; }
  std::size_t pending_events() const { return pending_.size(); }

 private:
  BrokerClient(std::unique_ptr<kelp_ui::collaboration::CollaborationManager> manager,
               const SessionOptions& options, kelp::Clock& clock);

  std::unique_ptr<kelp_ui::collaboration::CollaborationManager> manager_;
  void push_pending(CollabEvent event);
  CollabEvent pop_pending();
  bool pending_full() const;

  std::deque<CollabEvent> pending_;
  std::size_t pending_bytes_ = 0;
  kelp::Clock* clock_;
  std::string app_;
  std::optional<std::string> record_;
};

}  // namespace kelp_agent
