#include "tools/action_desk.h"

namespace kelp_room {

namespace collab = kelp::collab;
using Answers = DeskBehaviour::Answers;

void ActionDesk::answer(std::uint64_t to, collab::ActionAnswer answer, const Send& send) {
  if (behaviour_.delay.count() == 0) {
    send(answer, to);
    return;
  }
  due_.push_back(Due{std::chrono::steady_clock::now() + behaviour_.delay, to, std::move(answer)});
}

void ActionDesk::receive(const collab::Message& message, const Send& send) {
  if (const auto* request = std::get_if<collab::ActionRequest>(&message.body)) {
    switch (behaviour_.answers) {
      case Answers::kSilent: return;
      case Answers::kRefuse:
        answer(message.route, {request->request_id, collab::Refusal{"the room refused this action"}}, send);
        return;
      case Answers::kStall: {
        collab::ActionState state{"desk-" + std::to_string(request->request_id), "", collab::Running{"{}", "working"}};
        states_[state.action_id] = state;
        answer(message.route, {request->request_id, state}, send);
        return;
      }
      case Answers::kComplete: {
        auto state = perform_(*request);
        states_[state.action_id] = state;
        answer(message.route, {request->request_id, std::move(state)}, send);
        return;
      }
    }
  }
  if (const auto* query = std::get_if<collab::ActionStatusQuery>(&message.body)) {
    auto it = states_.find(query->action_id);
    if (it == states_.end()) {
      answer(message.route, {query->request_id, collab::OutcomeError{"no action " + query->action_id}}, send);
    } else {
      answer(message.route, {query->request_id, it->second}, send);
    }
  }
}

void ActionDesk::tick(const Send& send) {
  const auto now = std::chrono::steady_clock::now();
  while (!due_.empty() && due_.front().at <= now) {
    send(due_.front().answer, due_.front().to);
    due_.pop_front();
  }
}

}  // namespace kelp_room
