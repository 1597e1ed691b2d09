// The room's side of brokered actions for one hosted application: it runs action requests on the
// application's document through its catalogue and answers with action states, status queries
// with the state an action last reached, and cancel requests by ending an action that is still
// going as cancelled (an action that has ended keeps its state). For tests and demonstrations it
// can be told to delay its answers, refuse, never answer, admit actions that never end, or admit
// actions as running and carry them out only after a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "runtime/base/clock.h"
#include "runtime/collab/messages.h"

namespace kelp_room {

struct DeskBehaviour {
  // kComplete: carried out at once. kRefuse: refused. kSilent: never answered. kStall: admitted
  // as running, never finished. kSlow: admitted as running, carried out after `runs_for`.
  enum class Answers { kComplete, kRefuse, kSilent, kStall, kSlow };
  Answers answers = Answers::kComplete;
  std::chrono::milliseconds delay{0};     // every answer waits this long
  std::chrono::milliseconds runs_for{0};  // how long a slow action runs
};

class ActionDesk {
 public:
  using Send = std::function<void(const kelp::collab::Body&, std::uint64_t)>;
  // Runs `request` from route `from` on the document; gives the state to answer with. `send`
  // delivers what the run sends besides (the document's change, the catalogue).
  using Perform = std::function<kelp::collab::ActionState(const kelp::collab::ActionRequest&,
                                                          std::uint64_t from, const Send& send)>;

  // `clock` (borrowed; the system clock when null) times delayed answers and slow actions.
  ActionDesk(DeskBehaviour behaviour, Perform perform, kelp::Clock* clock = nullptr)
      : behaviour_(behaviour),
        perform_(std::move(perform)),
        clock_(clock != nullptr ? clock : &system_clock_) {}
  ActionDesk(const ActionDesk&) = delete;
  ActionDesk& operator=(const ActionDesk&) = delete;

  // An action request, status query or cancel request from `message.route`; other messages are
  // ignored. A query or cancel for an action this desk does not know is answered with an error.
  void receive(const kelp::collab::Message& message, const Send& send);
  // Sends the answers that are due and carries out the slow actions whose time has come.
  void tick(const Send& send);

 private:
  void answer(std::uint64_t to, kelp::collab::ActionAnswer answer, const Send& send);
  void admit(const kelp::collab::ActionRequest& request, std::uint64_t from, const Send& send);
  void cancel(const kelp::collab::CancelRequest& request, std::uint64_t from, const Send& send);

  struct Due {
    kelp::Clock::TimePoint at;
    std::uint64_t to;
    kelp::collab::ActionAnswer answer;
  };
  // A slow action waiting for its time, under the id it was admitted with.
  struct Pending {
    kelp::Clock::TimePoint at;
    std::string action_id;
    std::uint64_t from;
    kelp::collab::ActionRequest request;
  };
  DeskBehaviour behaviour_;
  Perform perform_;
  kelp::SystemClock system_clock_;
  kelp::Clock* clock_;
  std::deque<Due> due_;
  std::deque<Pending> pending_;
  std::map<std::string, kelp::collab::ActionState> states_;
};

}  // namespace kelp_room
