// The room's side of brokered actions for one hosted application: it runs action requests on the
// application's document through its catalogue and answers with action states. For tests and
// demonstrations it can be told to delay its answers, refuse, never answer, or admit actions
// that never end.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "runtime/actions/registry.h"
#include "runtime/collab/messages.h"
#include "runtime/crdt/document.h"

namespace kelp_room {

struct DeskBehaviour {
  enum class Answers { kComplete, kRefuse, kSilent, kStall };
  Answers answers = Answers::kComplete;
  std::chrono::milliseconds delay{0};
};

class ActionDesk {
 public:
  using Send = std::function<void(const kelp::collab::Body&, std::uint64_t)>;
  // Runs an action on the document; gives the state to answer with (and whether it changed).
  using Perform = std::function<kelp::collab::ActionState(const kelp::collab::ActionRequest&)>;

  ActionDesk(DeskBehaviour behaviour, Perform perform)
      : behaviour_(behaviour), perform_(std::move(perform)) {}

  // An action request or status query from `from`; other messages are ignored.
  void receive(const kelp::collab::Message& message, const Send& send);
  // Sends the answers that are due.
  void tick(const Send& send);

 private:
  void answer(std::uint64_t to, kelp::collab::ActionAnswer answer, const Send& send);

  struct Due {
    std::chrono::steady_clock::time_point at;
    std::uint64_t to;
    kelp::collab::ActionAnswer answer;
  };
  DeskBehaviour behaviour_;
  Perform perform_;
  std::deque<Due> due_;
  std::map<std::string, kelp::collab::ActionState> states_;
};

}  // namespace kelp_room
