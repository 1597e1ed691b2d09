// The agent's life in one room: opening (connect, join, report how actions are chosen) and the
// document loop that waits for the word-processor document, keeps the replicas current and
// answers peers.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "apps/agent/src/apply.h"
#include "apps/agent/src/session_options.h"
#include "apps/agent/src/wire.h"
#include "runtime/base/clock.h"
#include "runtime/base/error.h"

namespace kelp_agent {

class Session {
 public:
  // One pass of the loop waits at most this long for an event.
  static constexpr std::chrono::milliseconds kPassWait{100};
  // While no document has arrived, the state request is repeated this often.
  static constexpr std::chrono::milliseconds kReaskInterval{750};

  // Connects, joins the room and logs the decision mode. `clock` must outlive the session.
  static kelp::Result<std::unique_ptr<Session>> open(SessionOptions options, kelp::Clock& clock);

  // The document loop: passes until an error, or until no document arrived within
  // --await-document-ms (0: wait forever).
  kelp::Result<void> run_document();
  // One pass; true when an instruction was carried out in it.
  kelp::Result<bool> tick(std::chrono::nanoseconds wait_limit);

  RoomReplicas& replicas() { return replicas_; }
  const std::vector<kelp::collab::PublishedRoute>& broker_catalogue() const { return broker_catalogue_; }

 private:
  Session(SessionOptions options, kelp::Clock& clock, BrokerClient broker);
  kelp::Result<bool> handle(const CollabEvent& event);
  kelp::Result<void> read_main_document();
  std::string await_limit_message() const;

  SessionOptions options_;
  kelp::Clock& clock_;
  BrokerClient broker_;
  RoomReplicas replicas_;
  std::vector<kelp::collab::PublishedRoute> broker_catalogue_;
  kelp::Clock::TimePoint last_ask_;
};

}  // namespace kelp_agent
