// Task-run mode: the agent watches no document and serves the task runs the broker addresses to
// it, one at a time. Each run is a lease the task center minted for one task: the agent checks the
// envelope, accepts it, plans the title against the broker's published operations, has the broker
// run the planned actions one after another while watching each, and reports every step as a
// status of the run. The task center may cancel at any time; the agent asks before planning,
// before each action and while an action runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apps/agent/src/broker_steps.h"
#include "apps/agent/src/planner.h"
#include "apps/agent/src/replicas.h"
#include "apps/agent/src/session_options.h"
#include "apps/agent/src/task_plan.h"
#include "runtime/base/clock.h"
#include "runtime/base/error.h"
#include "runtime/collab/messages.h"

namespace kelp_agent {

// The mode's timers. Tests shorten them.
struct TaskWaits {
  std::chrono::nanoseconds idle = std::chrono::milliseconds(100);   // one wait for an envelope
  std::chrono::nanoseconds catalogue = std::chrono::seconds(2);     // an empty catalogue's update
  std::chrono::nanoseconds cancellation = std::chrono::seconds(5);  // a cancellation answer
  std::chrono::nanoseconds answer = std::chrono::seconds(10);       // an action's answer
  std::chrono::nanoseconds poll_every = std::chrono::milliseconds(50);
  std::chrono::nanoseconds watch = std::chrono::seconds(30);  // an action, from its first answer
};

// The texts a run's statuses carry.
namespace task_text {
inline constexpr const char* kReviewing = "Reviewing the permission-filtered action catalogue";
inline constexpr const char* kNothingToDo = "No permitted live action can complete this task";
inline constexpr const char* kCancelledBeforePlanning = "Cancelled before planning";
inline constexpr const char* kCancelledBeforeNext = "Cancelled before the next action";
inline constexpr const char* kCancelledWhileRunning = "Cancelled while an action was running";
inline constexpr const char* kTimedOut =
    "Task action did not reach a terminal state before its deadline";
inline constexpr const char* kNoLongerPublished = "The planned action is no longer published";
}  // namespace task_text

// Checks a run's envelope: the decoded action context, or the text the run fails with.
std::variant<kelp_actions::context::ActionContext, std::string> check_envelope(
    const kelp::collab::TaskRun& run);

class TaskRuns {
 public:
  // Everything borrowed must outlive the mode.
  TaskRuns(const SessionOptions& options, kelp::Clock& clock, BrokerSteps& broker,
           RoomReplicas& replicas, Planner& planner, TaskWaits waits = {});

  // Serves runs until the mode ends: with a lost link, a broker exchange that fails in a way no
  // run's status can report (an error outcome, a cancellation status that is missing or an
  // error), or a document change that cannot be applied. A run in hand when that happens is
  // reported failed first, unless the link itself is lost.
  [[nodiscard]] kelp::Result<void> run();
  // One idle wait: handles the event that arrives within the idle wait, if any.
  [[nodiscard]] kelp::Result<void> tick();

 private:
  // How an action's watch ended.
  struct Watched {
    enum class End { kCompleted, kFailed, kCancelled, kCompletedThenCancelled };
    End end = End::kFailed;
    std::string text;  // the failure's message
    kelp_actions::outcome::ActionOutput output;
  };
  // One action's identity and record while it is watched.
  struct Watch {
    const task_plan::TaskAction& action;
    kelp::collab::ActionState state;
    std::uint32_t polls = 0;
  };
  // Whether a run went on or was finished with a status.
  enum class Flow { kContinue, kFinished };

  kelp::Result<void> handle_run(const kelp::collab::TaskRun& run);
  kelp::Result<void> carry_out(const kelp::collab::TaskRun& run);
  kelp::Result<void> await_catalogue();
  std::variant<task_plan::TaskPlan, std::string> plan(const std::string& text, bool with_model);
  kelp::Result<Flow> run_actions(const std::vector<task_plan::TaskAction>& actions,
                                 std::size_t& done, std::size_t count);
  kelp::Result<Flow> run_rest(const std::string& rest, const std::string& ns, bool with_model,
                              std::size_t& done);
  kelp::Result<Flow> run_action(std::size_t number, std::size_t count,
                                const task_plan::TaskAction& action);
  kelp::Result<Watched> watch(Watch watch);
  kelp::Result<std::optional<Watched>> cancel_running(Watch& watch, bool timed_out);
  kelp::Result<bool> cancelled();
  kelp::Result<std::optional<kelp::collab::Outcome>> ask_action(std::uint64_t request,
                                                                const kelp::collab::Body& body);

  kelp::Result<void> status(kelp::collab::TaskStatusKind kind, std::string text = {});
  kelp::Result<void> record(const Watch& watch);
  kelp::Result<void> take_document(const CollabEvent& event);

  const SessionOptions& options_;
  kelp::Clock& clock_;
  BrokerSteps& broker_;
  RoomReplicas& replicas_;
  Planner& planner_;
  TaskWaits waits_;
  // The run in hand, and the output of its last completed action.
  std::optional<kelp::collab::TaskRun> run_;
  std::optional<kelp_actions::outcome::ActionOutput> previous_;
};

}  // namespace kelp_agent
