/*
 * Carries out tasks that the broker addresses to the agent, one at a time, and reports each step
 * to the task center as a status message. tick takes one broker event: catalogue updates replace
 * the catalogue, and a TaskRun is carried out to its end before the next event is read. carry_out
 * checks the envelope, waits for a catalogue, plans, and hands each action to run_action, which
 * sends the request while watch polls its state and records progress as presence activity. run_
 * and previous_ are set only for the length of handle_run, and status, record and cancelled read
 * run_.
 */
#include "apps/agent/src/task_runs.h"

#include <algorithm>

#include "apps/agent/src/log_targets.h"
#include "runtime/base/json.h"
#include "runtime/base/log.h"
#include "runtime/base/unicode.h"

namespace kelp_agent {

using kelp::ErrorCode;
using kelp::Result;
using nlohmann::json;
namespace collab = kelp::collab;
namespace log = kelp::log;
using Status = collab::TaskStatusKind;

namespace {

// Size limits, in bytes, for the envelope's task id, title and lease.
constexpr std::size_t kMaxTaskId = 256, kMaxTitle = 4096, kMaxLease = 128;

bool blank(const std::string& text) { return kelp::unicode::trim(text).empty(); }

// A context binds a run only when its group is of kind task and carries the run's task id and
// title as its id and label, and its purpose is that same title.
bool binds(const kelp_actions::context::ActionContext& context, const collab::TaskRun& run) {
  return context.group && context.group->id == run.task_id && context.group->label == run.title &&
         context.group->kind == "task" && context.purpose && *context.purpose == run.title;
}

// Where the action looks, for peers that show it: a panel of the interface, an entry or file, or
// nothing.
std::variant<std::monostate, std::string, std::vector<std::string>> focus_of(
    const task_plan::TaskAction& action) {
  // A ui: resource names a panel, returned without the prefix: ui:settings yields settings.
  if (action.resource_id.starts_with("ui:")) return action.resource_id.substr(3);
  // Any kind containing entry or file, such as files.entry, is shown as a one-item list holding
  // its resource id.
  if (action.resource_kind.find("entry") != std::string::npos ||
      action.resource_kind.find("file") != std::string::npos) {
    return std::vector<std::string>{action.resource_id};
  }
  return std::monostate{};
}

kelp_actions::outcome::ActionOutput output_of(const collab::Completed& done) {
  kelp_actions::outcome::ActionOutput out;
  // A value that fails to parse is dropped, and the output keeps only its resources.
  if (done.value_json) {
    if (auto value = kelp::json::parse_untrusted(*done.value_json)) out.value = std::move(*value);
  }
  for (const auto& r : done.resources) out.resources.push_back({r.id, r.kind});
  return out;
}

std::string running_text(std::size_t number, std::size_t count, const std::string& label) {
  // For example, the second of three actions labelled Copy the report reads Running 2/3 · Copy the
  // report.
  return "Running " + std::to_string(number) + "/" + std::to_string(count) + " \u00b7 " + label;
}

}  // namespace

std::variant<kelp_actions::context::ActionContext, std::string> check_envelope(
    const collab::TaskRun& run) {
  // Version and run id are checked first. Id and title must be non-blank after trimming and within
  // their limits, and the lease must be non-empty and within its limit.
  if (run.version != 1 || run.run_id == 0) {
    return std::string("The task envelope has an unsupported version or empty run id");
  }
  if (blank(run.task_id) || run.task_id.size() > kMaxTaskId || blank(run.title) ||
      run.title.size() > kMaxTitle || run.lease.empty() || run.lease.size() > kMaxLease) {
    return std::string("The task envelope has an invalid id, title, or lease");
  }
  // A parse failure and a from_json failure lead to the same refusal text.
  auto value = kelp::json::parse_untrusted(run.action_context_json);
  auto context = value
                     ? kelp_actions::context::ActionContext::from_json(*value)
                     : Result<kelp_actions::context::ActionContext>(std::unexpected(value.error()));
  if (!context) return std::string("The task has an invalid action context");
  if (!binds(*context, run)) {
    return std::string("The task action context does not bind this task title and id");
  }
  return std::move(*context);
}

TaskRuns::TaskRuns(const SessionOptions& options, kelp::Clock& clock, BrokerSteps& broker,
                   RoomReplicas& replicas, Planner& planner, TaskWaits waits)
    : options_(options),
      clock_(clock),
      broker_(broker),
      replicas_(replicas),
      planner_(planner),
      waits_(waits) {}

// The loop ends only when tick fails, so run never returns success.
Result<void> TaskRuns::run() {
  kTasks.info("waiting for broker-addressed task runs", log::field("agent", options_.name));
  for (;;) KELP_TRY(tick());
}

Result<void> TaskRuns::tick() {
  // A missing event means the idle wait passed with nothing, and the tick simply returns.
  KELP_ASSIGN_OR_RETURN(auto event, broker_.client().next_event(waits_.idle));
  if (!event) return {};
  if (const auto* failure = std::get_if<kelp::Error>(&event->content)) {
    return std::unexpected(*failure);
  }
  const auto& body = event->message()->body;
  // A lost link ends the mode as unavailable, which handle_run also uses to skip sending a final
  // status.
  if (const auto* lost = std::get_if<collab::LinkFailure>(&body)) {
    return kelp::fail(ErrorCode::kUnavailable, lost->message);
  }
  if (const auto* update = std::get_if<collab::CatalogueUpdate>(&body)) {
    broker_.replace_catalogue(update->routes);
    return {};
  }
  if (const auto* run = std::get_if<collab::TaskRun>(&body)) return handle_run(*run);
  return {};  // documents and everything else wait for no one while idle
}

Result<void> TaskRuns::handle_run(const collab::TaskRun& run) {
  // run_ must be set before carry_out because every status and record reads its lease and run id.
  // Both fields are reset afterwards, even on error, so the next run starts with no previous
  // output.
  run_ = run;
  previous_.reset();
  auto done = carry_out(run);
  // The mode ends with this error; the task center hears of it unless the link itself is gone.
  if (!done && done.error().code() != ErrorCode::kUnavailable) {
    (void)status(Status::kFailed, done.error().message());
  }
  run_.reset();
  previous_.reset();
  return done;
}

Result<void> TaskRuns::carry_out(const collab::TaskRun& run) {
  auto checked = check_envelope(run);
  if (const auto* refusal = std::get_if<std::string>(&checked)) {
    kTasks.warn("refused malformed task run", log::field("run_id", run.run_id),
                log::field("message", *refusal));
    return status(Status::kFailed, *refusal);
  }
  // Accepted and reviewing are sent before the catalogue wait and before the first cancellation
  // check.
  KELP_TRY(status(Status::kAccepted));
  KELP_TRY(status(Status::kProgress, task_text::kReviewing));
  KELP_TRY(await_catalogue());
  KELP_ASSIGN_OR_RETURN(bool stop, cancelled());
  if (stop) return status(Status::kCancelled, task_text::kCancelledBeforePlanning);
  auto planned = plan(run.title, run.plan_with_model);
  if (const auto* failure = std::get_if<std::string>(&planned)) {
    return status(Status::kFailed, *failure);
  }
  const auto& first = std::get<task_plan::TaskPlan>(planned);
  if (first.actions.empty()) return status(Status::kFailed, task_text::kNothingToDo);
  // done counts completed actions and is shared with run_rest, so the final count spans both
  // plans. Two actions followed by one more report Completed 3 broker-approved action(s).
  std::size_t done = 0;
  KELP_ASSIGN_OR_RETURN(auto flow, run_actions(first.actions, done, first.actions.size()));
  // kFinished means a terminal status was already sent, so nothing more is reported.
  if (flow == Flow::kFinished) return {};
  if (first.then) {
    // resolve_plan keeps then only when the last action opens a namespace, and match_title never
    // sets it, so this lookup finds the namespace.
    const auto ns = opened_namespace(first.actions.back().id).value_or("");
    KELP_ASSIGN_OR_RETURN(flow, run_rest(*first.then, ns, run.plan_with_model, done));
    if (flow == Flow::kFinished) return {};
  }
  return status(Status::kCompleted,
                "Completed " + std::to_string(done) + " broker-approved action(s)");
}

Result<TaskRuns::Flow> TaskRuns::run_actions(const std::vector<task_plan::TaskAction>& actions,
                                             std::size_t& done, std::size_t count) {
  for (const auto& action : actions) {
    // Numbers are one-based. For the second plan, run_rest passes done plus its own size as count,
    // so the numbering continues across both plans.
    KELP_ASSIGN_OR_RETURN(auto flow, run_action(done + 1, count, action));
    if (flow == Flow::kFinished) return flow;
    ++done;
  }
  return Flow::kContinue;
}

// What the task still asks for once the application its plan opened is here: planned once more,
// against what that application now publishes.
Result<TaskRuns::Flow> TaskRuns::run_rest(const std::string& rest, const std::string& ns,
                                          bool with_model, std::size_t& done) {
  // Waits until the opened namespace publishes some entry that does not itself open a namespace. A
  // timeout is only logged, and planning goes ahead with whatever catalogue is there.
  KELP_ASSIGN_OR_RETURN(bool arrived, broker_.wait_for_catalogue([&] {
    return std::ranges::any_of(broker_entries(broker_.catalogue()), [&](const CatalogueEntry& e) {
      return e.ns == ns && !opened_namespace(e.local_id());
    });
  }));
  if (!arrived)
    kTasks.info("the opened application published nothing in time", log::field("app", ns));
  auto planned = plan(rest, with_model);
  std::string failure;
  if (const auto* text = std::get_if<std::string>(&planned)) {
    failure = *text;
  } else if (const auto& more = std::get<task_plan::TaskPlan>(planned); more.then) {
    failure = task_plan::kNotBrokered;  // a second opening is not planned again
  } else if (more.actions.empty()) {
    failure = task_text::kNothingToDo;
  } else {
    // The second plan continues the first one's numbering: with 2 done and 1 more action, it shows
    // Running 3/3.
    return run_actions(more.actions, done, done + more.actions.size());
  }
  // Every other outcome of the second planning sends a failed status and finishes.
  KELP_TRY(status(Status::kFailed, failure));
  return Flow::kFinished;
}

// An empty catalogue waits for the broker's first update; any update ends the wait.
Result<void> TaskRuns::await_catalogue() {
  // A non-empty catalogue is used as it is, with no wait. A timed-out wait also returns success,
  // and planning then runs on the empty catalogue.
  if (!broker_.catalogue().empty()) return {};
  const auto is_update = [](const collab::Message& m) {
    return std::holds_alternative<collab::CatalogueUpdate>(m.body);
  };
  KELP_ASSIGN_OR_RETURN(auto event, broker_.await({is_update, waits_.catalogue, nullptr}));
  if (event) {
    broker_.replace_catalogue(std::get<collab::CatalogueUpdate>(event->message()->body).routes);
  }
  return {};
}

std::variant<task_plan::TaskPlan, std::string> TaskRuns::plan(const std::string& text,
                                                              bool with_model) {
  // The task catalogue is rebuilt from the broker's current routes on every call, so run_rest sees
  // what the opened application has published since.
  const auto catalogue = task_plan::task_catalogue(broker_.catalogue());
  if (!with_model) {
    return task_plan::match_title(text, catalogue,
                                  "Rules-only planner could not choose an action: ");
  }
  discovery::PlanningContext context;
  context.catalogue = catalogue;
  discovery::index_search(context);
  // The callback pumps the broker client while the model is being asked.
  auto outcome = planner_.ask_model(text, context, {}, [this] { broker_.client().pump(); });
  if (const auto* plan = std::get_if<discovery::ModelPlan>(&outcome)) {
    return task_plan::resolve_plan(*plan, text, catalogue);
  }
  kTasks.info("model unavailable; using rules-only task planning",
              log::field("reason", std::get<conversation::Failure>(outcome).text()));
  // The keyword planner is used here only when the model gives no plan. A model plan that fails
  // resolution returns its failure and is not retried this way.
  return task_plan::match_title(text, catalogue, "Model fallback could not choose an action: ");
}

Result<TaskRuns::Flow> TaskRuns::run_action(std::size_t number, std::size_t count,
                                            const task_plan::TaskAction& action) {
  // Cancellation is checked before each action, so a cancel between actions stops before the next
  // request is sent.
  KELP_ASSIGN_OR_RETURN(bool stop, cancelled());
  if (stop) {
    KELP_TRY(status(Status::kCancelled, task_text::kCancelledBeforeNext));
    return Flow::kFinished;
  }
  // When the action takes content, the previous completed action's output is bound into its
  // arguments. previous_ was reset before the first action.
  auto bound = plan::bind_content(action.arguments, action.takes_content, previous_);
  if (const auto* failure = std::get_if<std::string>(&bound)) {
    KELP_TRY(status(Status::kFailed, *failure));
    return Flow::kFinished;
  }
  // A route that left or was renumbered since planning must not receive the request.
  if (!task_plan::still_published(action, broker_.catalogue())) {
    KELP_TRY(status(Status::kFailed, task_text::kNoLongerPublished));
    return Flow::kFinished;
  }
  KELP_TRY(status(Status::kProgress, running_text(number, count, action.action_label)));
  // Each request gets a fresh number, and only the answer carrying that number ends the wait.
  // Document events that arrive meanwhile are applied by take_document.
  const auto request = broker_.next_request();
  KELP_TRY(broker_.client().send(collab::TaskActionRequest{
      request, run_->run_id, run_->lease, action.route, action.resource_id, action.action_name,
      std::get<json>(bound).dump()}));
  const auto answers = [request](const collab::Message& m) {
    const auto* a = std::get_if<collab::TaskActionAnswer>(&m.body);
    return a != nullptr && a->request_id == request;
  };
  KELP_ASSIGN_OR_RETURN(auto event,
                        broker_.await({answers, waits_.answer,
                                       [this](const CollabEvent& e) { return take_document(e); }}));
  if (!event) {
    KELP_TRY(status(Status::kFailed, "the broker did not answer the task action request"));
    return Flow::kFinished;
  }
  const auto& outcome = std::get<collab::TaskActionAnswer>(event->message()->body).outcome;
  // An error outcome ends the whole mode as a conflict, while a refusal only fails this task.
  if (const auto* error = std::get_if<collab::OutcomeError>(&outcome)) {
    return kelp::fail(ErrorCode::kConflict, error->text);
  }
  if (const auto* refusal = std::get_if<collab::Refusal>(&outcome)) {
    KELP_TRY(status(Status::kFailed, refusal->text));
    return Flow::kFinished;
  }
  // The first state is recorded before watching, with zero polls.
  Watch first{action, std::get<collab::ActionState>(outcome), 0};
  KELP_TRY(record(first));
  KELP_ASSIGN_OR_RETURN(auto watched, watch(std::move(first)));
  // Only a completed action continues and hands its output to the next one; every other end sends
  // its matching status.
  switch (watched.end) {
    case Watched::End::kCompleted:
      previous_ = std::move(watched.output);
      return Flow::kContinue;
    case Watched::End::kFailed:
      KELP_TRY(status(Status::kFailed, watched.text));
      return Flow::kFinished;
    case Watched::End::kCancelled:
      KELP_TRY(status(Status::kCancelled, task_text::kCancelledWhileRunning));
      return Flow::kFinished;
    case Watched::End::kCompletedThenCancelled:
      KELP_TRY(status(Status::kCancelled, task_text::kCancelledBeforeNext));
      return Flow::kFinished;
  }
  return Flow::kFinished;
}

// Follows the action until it ends, the task center cancels it, or its deadline passes.
Result<TaskRuns::Watched> TaskRuns::watch(Watch watch) {
  // The deadline covers the whole watch. Each poll first sleeps poll_every, and an action that is
  // already terminal in its first answer is never polled.
  const auto deadline = clock_.now() + waits_.watch;
  while (!watch.state.terminal()) {
    if (clock_.now() >= deadline) {
      // A timeout sends a cancel. When that returns nothing, the loop ends and the state it
      // settled decides the result below.
      KELP_ASSIGN_OR_RETURN(auto ended, cancel_running(watch, true));
      if (ended) return *ended;
      break;
    }
    KELP_ASSIGN_OR_RETURN(bool stop, cancelled());
    if (stop) {
      // A cancellation from the task center also sends a cancel request and ends the loop the same
      // way.
      KELP_ASSIGN_OR_RETURN(auto ended, cancel_running(watch, false));
      if (ended) return *ended;
      break;
    }
    clock_.sleep_for(waits_.poll_every);
    KELP_ASSIGN_OR_RETURN(
        auto answer,
        ask_action(broker_.next_request(), collab::ActionStatusQuery{0, watch.state.action_id}));
    // No answer to a poll fails the action without cancelling it.
    if (!answer)
      return Watched{Watched::End::kFailed, "the broker did not answer the action request", {}};
    if (const auto* refusal = std::get_if<collab::Refusal>(&*answer)) {
      return Watched{Watched::End::kFailed, refusal->text, {}};
    }
    watch.state = std::get<collab::ActionState>(*answer);
    ++watch.polls;
    KELP_TRY(record(watch));
  }
  if (const auto* done = std::get_if<collab::Completed>(&watch.state.state)) {
    return Watched{Watched::End::kCompleted, "", output_of(*done)};
  }
  if (const auto* failed = std::get_if<collab::Failed>(&watch.state.state)) {
    return Watched{Watched::End::kFailed, failed->message, {}};
  }
  // Any state after the loop that is neither completed nor failed counts as cancelled.
  return Watched{Watched::End::kCancelled, "", {}};
}

// Sends a cancel request for the watched action and settles its record from the answer. A
// terminal state in the answer is what really happened and is recorded as such. Otherwise a
// cancellation is recorded as cancelled; a timeout as failed, and retryable only when the broker
// took the cancel or the action may safely run twice. Nothing when the watch should read the
// settled state as it ends.
Result<std::optional<TaskRuns::Watched>> TaskRuns::cancel_running(Watch& watch, bool timed_out) {
  KELP_ASSIGN_OR_RETURN(auto answer, ask_action(broker_.next_request(),
                                                collab::CancelRequest{0, watch.state.action_id}));
  // Anything other than an action state, a refusal or a missing answer included, is treated as no
  // answer here.
  const auto* answered = answer ? std::get_if<collab::ActionState>(&*answer) : nullptr;
  ++watch.polls;
  // After a timeout, a terminal answer is left for watch to read, so a late completion still
  // counts as completed.
  if (answered != nullptr && answered->terminal()) {
    watch.state = *answered;
    KELP_TRY(record(watch));
    // A cancel that finds the action already completed keeps it completed in the record, but the
    // task still ends as cancelled before the next action.
    if (!timed_out && std::holds_alternative<collab::Completed>(watch.state.state)) {
      return Watched{Watched::End::kCompletedThenCancelled, "", {}};
    }
    if (!timed_out) return Watched{Watched::End::kCancelled, "", {}};
    return std::nullopt;
  }
  if (timed_out) {
    // For example, a timed-out action whose cancel went unanswered is retryable only if its retry
    // policy is kIdempotent. Any non-terminal action state in the answer makes it retryable.
    const bool retryable =
        answered != nullptr || watch.action.retry == kelp_actions::Retry::kIdempotent;
    watch.state.state = collab::Failed{"timeout", task_text::kTimedOut, std::nullopt, retryable};
  } else {
    // The cancelled state is set locally, and watch then reports kCancelled from it.
    watch.state.state = collab::Cancelled{"Cancelled from Task Center"};
  }
  KELP_TRY(record(watch));
  return std::nullopt;
}

// Asks the task center whether the run was cancelled. No answer, or an error, ends the mode.
Result<bool> TaskRuns::cancelled() {
  const auto request = broker_.next_request();
  KELP_TRY(
      broker_.client().send(collab::CancellationStatusQuery{request, run_->lease, run_->run_id}));
  const auto answers = [request](const collab::Message& m) {
    const auto* a = std::get_if<collab::CancellationStatusAnswer>(&m.body);
    return a != nullptr && a->request_id == request;
  };
  KELP_ASSIGN_OR_RETURN(auto event, broker_.await({answers, waits_.cancellation, nullptr}));
  // Silence is a deadline error and an error answer is a conflict. Both end the mode rather than
  // only failing the task.
  if (!event) {
    return kelp::fail(ErrorCode::kDeadlineExceeded,
                      "the broker did not answer task cancellation status");
  }
  const auto& answer = std::get<collab::CancellationStatusAnswer>(event->message()->body).answer;
  if (const auto* error = std::get_if<std::string>(&answer)) {
    return kelp::fail(ErrorCode::kConflict, *error);
  }
  return std::get<bool>(answer);
}

// Sends a status query or cancel request numbered `request` and waits for its action answer,
// applying document changes meanwhile. An error outcome ends the mode.
Result<std::optional<collab::Outcome>> TaskRuns::ask_action(std::uint64_t request,
                                                            const collab::Body& body) {
  // The body is copied so the request id the caller wrote as 0 is replaced by request, for either
  // kind of body.
  collab::Body numbered = body;
  if (auto* query = std::get_if<collab::ActionStatusQuery>(&numbered)) query->request_id = request;
  if (auto* cancel = std::get_if<collab::CancelRequest>(&numbered)) cancel->request_id = request;
  KELP_TRY(broker_.client().send(numbered));
  KELP_ASSIGN_OR_RETURN(
      auto answer, broker_.await_answer(request, waits_.answer,
                                        [this](const CollabEvent& e) { return take_document(e); }));
  // No answer is passed back as empty, and watch treats it as a failed action.
  if (answer) {
    if (const auto* error = std::get_if<collab::OutcomeError>(&*answer)) {
      return kelp::fail(ErrorCode::kConflict, error->text);
    }
  }
  return answer;
}

Result<void> TaskRuns::status(Status kind, std::string text) {
  // Every status is tied to the run's lease and id, so run_ must hold a run whenever this is
  // called.
  return broker_.client().send(
      collab::TaskStatus{run_->lease, run_->run_id, kind, std::move(text)});
}

Result<void> TaskRuns::record(const Watch& watch) {
  const auto& a = watch.action;
  collab::TaskActivity task;
  task.context_json = run_->action_context_json;  // checked when the run was accepted
  task.agent = options_.name;
  task.ns = a.ns;
  task.resource_id = a.resource_id;
  task.resource_label = a.resource_label;
  task.action_name = a.action_name;
  task.action_label = a.action_label;
  task.state = watch.state;
  task.polls = watch.polls;
  // focus tells peers where the action looks. The activity's key joins namespace and action name,
  // for example files.copy.
  task.focus = focus_of(a);
  return broker_.client().send(collab::Presence{
      collab::Activity{a.ns + "." + a.action_name, a.ns, a.action_label, a.resource_label,
                       watch.state.invocation_id, a.resource_kind, std::move(task)}});
}

Result<void> TaskRuns::take_document(const CollabEvent& event) {
  const auto mutation = event.document_mutation();
  if (const auto* failure = std::get_if<kelp::Error>(&mutation)) return std::unexpected(*failure);
  if (const auto* whole = std::get_if<CollabEvent::Whole>(&mutation)) {
    // A whole document is passed to receive_whole with the route it came on, and a failure there
    // is returned.
    KELP_TRY(replicas_.receive_whole(crdt::ByteView(whole->bytes), event.message()->route));
    return {};
  }
  if (const auto* inc = std::get_if<CollabEvent::Incremental>(&mutation)) {
    (void)replicas_.receive_incremental(crdt::ByteView(inc->bytes));
    return {};
  }
  // An event with neither kind of mutation is malformed.
  return kelp::fail(ErrorCode::kMalformed, "document event lost its mutation");
}

}  // namespace kelp_agent
