/*
 * Runs a fixed list of task titles, one at a time, for the first agent of the room that says
 * hello. The constructor queues one run per title. tick sends the first queued run once none is in
 * hand, and flags the accepted run as cancelled when its time is up. receive sorts each message by
 * body type: agent statuses move a run through its stages, cancellation queries read the flag, and
 * task action requests are checked against the latest catalogue before going to their owner. Owner
 * answers go back to the agent through relayed_, which is keyed by this center's own request ids;
 * runs_ is indexed by run id minus one.
 */
#include "tools/task_center.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "runtime/base/uuid.h"

namespace kelp_room {

namespace collab = kelp::collab;

namespace {

constexpr const char* kTaskCenterApp = "so.kelp.task-center";

// The envelope of run `run_id` for `title`: version 1, planned without a model (the room knows
// of no model the agent could use), and an action context that binds the task's id and title,
// which the agent checks before it accepts the run.
collab::TaskRun envelope(std::uint64_t run_id, const std::string& title) {
  collab::TaskRun run;
  // The task id comes from the run id, so run 2 is "task-2". Two runs with the same title still
  // get distinct ids.
  run.task_id = "task-" + std::to_string(run_id);
  run.title = title;
  // Each run gets a fresh random lease, and named() compares it exactly. A lease from one run
  // never names another run.
  run.lease = "lease-" + kelp::to_string(kelp::random_uuid());
  run.action_context_json =
      nlohmann::json{{"purpose", title},
                     {"group", {{"id", run.task_id}, {"kind", "task"}, {"label", title}}}}
          .dump();
  run.run_id = run_id;
  run.version = 1;
  run.plan_with_model = false;
  return run;
}

const char* word_for(collab::TaskStatusKind kind) {
  switch (kind) {
    case collab::TaskStatusKind::kAccepted:
      return "accepted";
    case collab::TaskStatusKind::kProgress:
      return "progress";
    case collab::TaskStatusKind::kCompleted:
      return "completed";
    case collab::TaskStatusKind::kFailed:
      return "failed";
    case collab::TaskStatusKind::kCancelled:
      return "cancelled";
  }
  // This is the fallback for a value outside the listed enumerators.
  return "unknown";
}

bool ends_run(collab::TaskStatusKind kind) {
  // Completed, failed and cancelled are terminal, while accepted and progress leave the run going.
  return kind == collab::TaskStatusKind::kCompleted || kind == collab::TaskStatusKind::kFailed ||
         kind == collab::TaskStatusKind::kCancelled;
}

// Text from a participant on one line of ours: control characters become spaces.
std::string one_line(std::string text) {
  for (auto& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only bytes below 0x20 and DEL are replaced. Bytes of 0x80 and above pass unchanged, so UTF-8
    // text such as "·" survives. For example, "one\ntwo\r\x1b[2J" becomes "one two  [2J".
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return text;
}

void ignored(const char* what, std::uint64_t from, const std::string& why) {
  // Rejections go to stderr, not out_, so the output carries only task events.
  std::fprintf(stderr, "kelp-room: the task center ignored %s from route %llu: %s\n", what,
               static_cast<unsigned long long>(from), why.c_str());
}

}  // namespace

TaskCenter::TaskCenter(const std::string& room, TaskCenterOptions options, kelp::Clock& clock,
                       std::FILE* out)
    : hello_{collab::kProtocolVersion,
             kTaskCenterApp,
             room,
             std::nullopt,
             "task-center",
             "application"},
      options_(std::move(options)),
      clock_(clock),
      out_(out) {
  for (const auto& title : options_.titles) {
    // Run ids are assigned by position, from 1 to n, which lets named() find run k at runs_[k-1].
    runs_.push_back(Run{envelope(runs_.size() + 1, title)});
  }
}

void TaskCenter::met(std::uint64_t route, const collab::Hello& hello) {
  // Only the first agent hello from this room sets agent_. Later agents and hellos from other
  // rooms change nothing, and nothing here resets it.
  if (agent_ == 0 && hello.participant_kind == "agent" && hello.room == hello_.room) {
    agent_ = route;
  }
}

std::uint64_t TaskCenter::acting_for(std::uint64_t route) const {
  // With route_ 9 and agent_ 4, acting_for(9) is 4 and acting_for(2) is 2. Before any agent joins,
  // acting_for(9) is still 9.
  return route == route_ && agent_ != 0 ? agent_ : route;
}

TaskCenter::Run* TaskCenter::in_hand() {
  // At most one run is Sent or Accepted, because tick sends a new run only when this returns null.
  auto it = std::ranges::find_if(runs_, [](const Run& r) {
    return r.stage == Run::Stage::kSent || r.stage == Run::Stage::kAccepted;
  });
  return it == runs_.end() ? nullptr : &*it;
}

TaskCenter::Run* TaskCenter::named(std::uint64_t from, std::uint64_t run_id,
                                   const std::string& lease) {
  // The sender must be the agent. Run id 0 and ids past the end are rejected before indexing.
  if (from != agent_ || run_id == 0 || run_id > runs_.size()) return nullptr;
  auto& run = runs_[run_id - 1];
  // A queued run's lease has not been handed out yet. Ended runs are still returned so that
  // callers can refuse them with a specific reason.
  if (run.stage == Run::Stage::kQueued || run.envelope.lease != lease) return nullptr;
  return &run;
}

void TaskCenter::tick(const Send& send) {
  auto* run = in_hand();
  if (run == nullptr) {
    // Runs go out in title order.
    auto next = std::ranges::find(runs_, Run::Stage::kQueued, &Run::stage);
    // Without an agent the run stays queued, and a later tick sends it once one joins.
    if (agent_ == 0 || next == runs_.end()) return;
    next->stage = Run::Stage::kSent;
    send(next->envelope, agent_);
    return;
  }
  // The time counts only from acceptance, and the cancelled flag makes this fire once. With 300ms,
  // a tick 299ms after acceptance does nothing and a tick at 300ms cancels.
  if (options_.cancel_after && run->stage == Run::Stage::kAccepted && !run->cancelled &&
      clock_.now() - run->accepted_at >= *options_.cancel_after) {
    run->cancelled = true;
    // This only sets the flag and prints; the agent learns of it through answer_cancellation.
    print(run->envelope.run_id, "cancel requested", "");
  }
}

void TaskCenter::receive(const collab::Message& message, const Send& send) {
  if (const auto* status = std::get_if<collab::TaskStatus>(&message.body)) {
    take_status(*status, message.route, send);
  } else if (const auto* query = std::get_if<collab::CancellationStatusQuery>(&message.body)) {
    answer_cancellation(*query, message.route, send);
  } else if (const auto* request = std::get_if<collab::TaskActionRequest>(&message.body)) {
    relay(*request, message.route, send);
  } else if (const auto* answer = std::get_if<collab::ActionAnswer>(&message.body)) {
    pass_answer(*answer, message.route, send);
  } else if (const auto* update = std::get_if<collab::CatalogueUpdate>(&message.body)) {
    // The whole catalogue is replaced, whatever route sent the update.
    catalogue_ = update->routes;  // the room merges every publisher's routes into each update
  }
}

void TaskCenter::take_status(const collab::TaskStatus& status, std::uint64_t from,
                             const Send& send) {
  auto* run = named(from, status.run_id, status.lease);
  if (run == nullptr) {
    return ignored("a status", from,
                   "no run " + std::to_string(status.run_id) + " under that lease");
  }
  if (run->stage == Run::Stage::kEnded) {
    return ignored("a status", from, "run " + std::to_string(status.run_id) + " has ended");
  }
  print(status.run_id, word_for(status.kind), status.text);
  // Only a Sent run becomes Accepted, so a repeated acceptance does not restart the cancellation
  // clock.
  if (status.kind == collab::TaskStatusKind::kAccepted && run->stage == Run::Stage::kSent) {
    run->stage = Run::Stage::kAccepted;
    run->accepted_at = clock_.now();
  }
  if (ends_run(status.kind)) {
    run->stage = Run::Stage::kEnded;
    tick(send);  // the next run need not wait for the room's next turn
  }
}

void TaskCenter::answer_cancellation(const collab::CancellationStatusQuery& query,
                                     std::uint64_t from, const Send& send) {
  const auto* run = named(from, query.run_id, query.lease);
  if (run == nullptr) {
    // An unknown run gets an error text instead of a true or false verdict.
    send(
        collab::CancellationStatusAnswer{
            query.request_id, "no task run " + std::to_string(query.run_id) + " under that lease"},
        from);
    return;
  }
  send(collab::CancellationStatusAnswer{query.request_id, run->cancelled}, from);
}

std::variant<const collab::PublishedOperation*, std::string> TaskCenter::operation_for(
    const collab::TaskActionRequest& request) const {
  // This forms names such as "chat.channel:c_general#post" for the refusal texts.
  const auto name = request.resource_id + "#" + request.action_name;
  for (const auto& route : catalogue_) {
    if (route.route != request.route || !route.published) continue;
    for (const auto& op : route.operations) {
      if (op.resource_id != request.resource_id || op.action_name != request.action_name) continue;
      // The first matching operation decides the answer, and any later duplicates are never looked
      // at.
      if (!kelp_actions::is_available(op.availability)) return name + " is not available";
      if (!std::holds_alternative<kelp_actions::ConfirmNone>(op.contract.confirmation)) {
        return name + " needs a person's confirmation";
      }
      return &op;
    }
  }
  // This is reached when no published route of that number lists the operation, for example "route
  // 3 publishes no chat.channel:c_general#post".
  return "route " + std::to_string(request.route) + " publishes no " + name;
}

// A lease lets its agent run published operations that need nobody's confirmation, while its
// run is going and not cancelled; anything else is refused without reaching an owner.
void TaskCenter::relay(const collab::TaskActionRequest& request, std::uint64_t from,
                       const Send& send) {
  const auto refuse = [&](std::string why) {
    send(collab::TaskActionAnswer{request.request_id, "", collab::Refusal{std::move(why)}}, from);
  };
  const auto* run = named(from, request.run_id, request.lease);
  const auto run_text = "task run " + std::to_string(request.run_id);
  // The checks run in order: unknown run, then ended run, then cancelled run, then the operation
  // itself. The first failing check gives the refusal text.
  if (run == nullptr) return refuse("no " + run_text + " under that lease");
  if (run->stage == Run::Stage::kEnded) return refuse(run_text + " has ended");
  if (run->cancelled) return refuse(run_text + " was cancelled");
  auto found = operation_for(request);
  if (auto* why = std::get_if<std::string>(&found)) return refuse(std::move(*why));
  const auto& op = *std::get<const collab::PublishedOperation*>(found);
  // These ids start at 1 and belong to this center alone. The agent's own request id is kept in
  // Relayed for the reply.
  const auto id = ++next_request_;
  // The recorded owner lets pass_answer accept the answer only from the route that was asked.
  relayed_[id] = Relayed{request.route, from, request.request_id};
  print(request.run_id, "action", op.action_label + " on " + op.resource_label);
  send(collab::ActionRequest{id, request.route, request.resource_id, request.action_name,
                             request.arguments_json},
       request.route);
}

void TaskCenter::pass_answer(const collab::ActionAnswer& answer, std::uint64_t from,
                             const Send& send) {
  auto it = relayed_.find(answer.request_id);
  if (it == relayed_.end() || it->second.owner != from) {
    // Answers from other routes, or for ids already answered, are dropped.
    return ignored("an action answer", from, "no request it relayed there");
  }
  const auto* state = std::get_if<collab::ActionState>(&answer.outcome);
  // The action id comes from an ActionState outcome; any other outcome passes an empty id.
  send(collab::TaskActionAnswer{it->second.agent_request, state != nullptr ? state->action_id : "",
                                answer.outcome},
       it->second.agent);
  // Erasing the entry makes a second answer to the same request fall into the ignored branch.
  relayed_.erase(it);
}

void TaskCenter::print(std::uint64_t run_id, const char* what, const std::string& text) {
  // With empty text the colon is omitted, giving "[task] 1 accepted".
  std::fprintf(out_, "[task] %llu %s%s%s\n", static_cast<unsigned long long>(run_id), what,
               text.empty() ? "" : ": ", one_line(text).c_str());
  // Each line is flushed at once so readers of out_ see events as they happen.
  std::fflush(out_);
}

}  // namespace kelp_room
