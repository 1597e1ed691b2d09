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

  // Connects as `options` say; `clock` serves every later wait and must outlive the client.
  static kelp::Result<BrokerClient> connect(const SessionOptions& options, kelp::Clock& clock);

  // Joins the room's route, asks for the document state, and announces the room's text.
  kelp::Result<void> join(const kelp::Uuid& room);
  kelp::Result<void> ask_for_state();
  // The next event, or nothing when `timeout` passes first. Put-back events come first.
  kelp::Result<std::optional<CollabEvent>> next_event(std::chrono::nanoseconds timeout);
  // Returns events to the front of the queue, keeping their order.
  void put_back(std::vector<CollabEvent> events);
  // Delivery is not observed: a broken link surfaces as a failure event from `next_event`.
  void send(const kelp::collab::Body& body);
  void send_to_route(std::uint64_t route, const kelp::collab::Body& body);

 private:
  BrokerClient(std::unique_ptr<kelp_ui::collaboration::CollaborationManager> manager,
               const SessionOptions& options, kelp::Clock& clock);

  std::unique_ptr<kelp_ui::collaboration::CollaborationManager> manager_;
  std::deque<CollabEvent> pending_;
  kelp::Clock* clock_;
  std::string app_;
  std::optional<std::string> record_;
};

}  // namespace kelp_agent
