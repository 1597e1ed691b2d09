#include "tools/action_desk.h"

#include <algorithm>

namespace kelp_room {

namespace collab = kelp::collab;
using Answers = DeskBehaviour::Answers;

namespace {

// Admitted actions are named by their requester and its request number, so that two requesters
// numbering their requests alike never share an id.
std::string admitted_id(std::uint64_t from, std::uint64_t request) {
  return "desk-" + std::to_string(from) + "-" + std::to_string(request);
}

}  // namespace

void ActionDesk::answer(std::uint64_t to, collab::ActionAnswer answer, const Send& send) {
  if (behaviour_.delay.count() == 0) {
    send(answer, to);
    return;
  }
  due_.push_back(Due{clock_->now() + behaviour_.delay, to, std::move(answer)});
}

void ActionDesk::admit(const collab::ActionRequest& request, std::uint64_t from, const Send& send) {
  collab::ActionState state{admitted_id(from, request.request_id), "",
                            collab::Running{"{}", "working"}};
  states_[state.action_id] = state;
  if (behaviour_.answers == Answers::kSlow) {
    pending_.push_back(
        Pending{clock_->now() + behaviour_.runs_for, state.action_id, from, request});
  }
  answer(from, {request.request_id, std::move(state)}, send);
}

// An action still going ends cancelled, and a slow one is never carried out; one that has ended
// is answered with how it ended.
void ActionDesk::cancel(const collab::CancelRequest& request, std::uint64_t from,
                        const Send& send) {
  auto it = states_.find(request.action_id);
  if (it == states_.end()) {
    answer(from, {request.request_id, collab::OutcomeError{"no action " + request.action_id}},
           send);
    return;
  }
  if (!it->second.terminal()) {
    it->second.state = collab::Cancelled{"cancelled on request"};
    std::erase_if(pending_, [&](const Pending& p) { return p.action_id == request.action_id; });
  }
  answer(from, {request.request_id, it->second}, send);
}

void ActionDesk::receive(const collab::Message& message, const Send& send) {
  if (const auto* request = std::get_if<collab::ActionRequest>(&message.body)) {
    switch (behaviour_.answers) {
      case Answers::kSilent:
        return;
      case Answers::kRefuse:
        answer(message.route,
               {request->request_id, collab::Refusal{"the room refused this action"}}, send);
        return;
      case Answers::kStall:
      case Answers::kSlow:
        return admit(*request, message.route, send);
      case Answers::kComplete: {
        auto state = perform_(*request, message.route, send);
        states_[state.action_id] = state;
        answer(message.route, {request->request_id, std::move(state)}, send);
        return;
      }
    }
  }
  if (const auto* query = std::get_if<collab::ActionStatusQuery>(&message.body)) {
    auto it = states_.find(query->action_id);
    if (it == states_.end()) {
      answer(message.route,
             {query->request_id, collab::OutcomeError{"no action " + query->action_id}}, send);
    } else {
      answer(message.route, {query->request_id, it->second}, send);
    }
  }
  if (const auto* request = std::get_if<collab::CancelRequest>(&message.body)) {
    cancel(*request, message.route, send);
  }
}

void ActionDesk::tick(const Send& send) {
  const auto now = clock_->now();
  while (!pending_.empty() && pending_.front().at <= now) {
    auto due = std::move(pending_.front());
    pending_.pop_front();
    // The action keeps the id it was admitted with: that is the id its requester asks about.
    auto state = perform_(due.request, due.from, send);
    state.action_id = due.action_id;
    states_[due.action_id] = std::move(state);
  }
  while (!due_.empty() && due_.front().at <= now) {
    send(due_.front().answer, due_.front().to);
    due_.pop_front();
  }
}

}  // namespace kelp_room
