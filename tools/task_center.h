// The task center as kelp-room hosts it: a list of task titles that the first agent to join runs
// one after another. For each task it mints a run (run ids from 1, a lease of its own, an action
// context that binds the task's id and title) and waits for the run to end before the next one.
// It answers the agent's cancellation queries, runs the agent's task action requests as brokered
// action requests to the route they name (only operations that route publishes, need nobody's
// confirmation and are available) and hands the owner's answer back. It can cancel each run a
// set time after the agent accepted it.
//
// It prints what happens on its output, one line each:
//   [task] <run id> <status>: <text>     a status the agent sent (accepted, progress, completed,
//                                        failed, cancelled); "[task] 1 accepted" has no text
//   [task] <run id> action: <action> on <resource>   an action it asked the owner to run
//   [task] <run id> cancel requested     it cancelled the run
// Status texts come from the agent and are printed on one line: control characters become
// spaces.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/base/clock.h"
#include "runtime/collab/messages.h"
#include "tools/room.h"

namespace kelp_room {

struct TaskCenterOptions {
  std::vector<std::string> titles;
  // Cancel a run this long after the agent accepted it, if it is still going by then.
  std::optional<std::chrono::milliseconds> cancel_after;
};

class TaskCenter final : public HostedPeer {
 public:
  // `clock` is borrowed and must outlive the center; the lines above go to `out`.
  TaskCenter(const std::string& room, TaskCenterOptions options, kelp::Clock& clock,
             std::FILE* out);

  const kelp::collab::Hello& identity() const override { return hello_; }
  void assigned(std::uint64_t route) override { route_ = route; }
  // The first agent of this room to say hello runs the tasks.
  void met(std::uint64_t route, const kelp::collab::Hello& hello) override;
  bool hosts_tasks() const override { return true; }
  // Sends the next run's envelope once none is in hand, and cancels a run whose time has come.
  void tick(const Send& send) override;
  void receive(const kelp::collab::Message& message, const Send& send) override;
  bool typed(const std::string& /*line*/, const Send& /*send*/) override { return false; }

  // The route an action request sent from `route` acts for: the agent running the tasks when
  // `route` is this center's own, `route` itself otherwise.
  std::uint64_t acting_for(std::uint64_t route) const;

 private:
  struct Run {
    kelp::collab::TaskRun envelope;
    enum class Stage { kQueued, kSent, kAccepted, kEnded } stage = Stage::kQueued;
    kelp::Clock::TimePoint accepted_at{};
    bool cancelled = false;
  };
  // An action request relayed to its owner, waiting for the owner's answer.
  struct Relayed {
    std::uint64_t owner = 0;
    std::uint64_t agent = 0, agent_request = 0;
  };

  Run* in_hand();
  // The run a message from `from` names with `run_id` and `lease`; null when it names none
  // this center gave `from`.
  Run* named(std::uint64_t from, std::uint64_t run_id, const std::string& lease);
  void take_status(const kelp::collab::TaskStatus& status, std::uint64_t from, const Send& send);
  void answer_cancellation(const kelp::collab::CancellationStatusQuery& query, std::uint64_t from,
                           const Send& send);
  void relay(const kelp::collab::TaskActionRequest& request, std::uint64_t from, const Send& send);
  void pass_answer(const kelp::collab::ActionAnswer& answer, std::uint64_t from, const Send& send);
  // The published operation a task action request names, or why it may not run.
  std::variant<const kelp::collab::PublishedOperation*, std::string> operation_for(
      const kelp::collab::TaskActionRequest& request) const;
  void print(std::uint64_t run_id, const char* what, const std::string& text);

  kelp::collab::Hello hello_;
  TaskCenterOptions options_;
  kelp::Clock& clock_;
  std::FILE* out_;
  std::uint64_t route_ = 0;
  std::uint64_t agent_ = 0;  // the route of the agent running the tasks; 0 before one joins
  std::vector<Run> runs_;
  std::vector<kelp::collab::PublishedRoute> catalogue_;  // the room's latest merged catalogue
  std::uint64_t next_request_ = 0;
  std::map<std::uint64_t, Relayed> relayed_;  // by this center's request id
};

}  // namespace kelp_room
