// Task-run mode against a scripted task center speaking real frames on the broker's end of the
// link, with the mode's waits shortened.
#include "apps/agent/src/task_runs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "apps/agent/src/scripted_gateway.h"
#include "apps/agent/src/test_rig.h"

namespace kelp_agent {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace collab = kelp::collab;
using Kind = collab::TaskStatusKind;
using testing::response_with;
using testing::Rig;
using testing::ScriptedGateway;

// The waits in TaskWaits member order: idle 20ms, catalogue 100ms, cancellation 300ms, answer
// 300ms, poll every 5ms, watch 150ms. An action that stays unfinished is polled many times before
// its 150ms watch runs out, which the deadline test relies on.
const TaskWaits kShortWaits{20ms, 100ms, 300ms, 300ms, 5ms, 150ms};
// Prefix of the operation ids on the files route: model_planning appends an action name, so "copy"
// becomes "broker:4:files.entry:report#copy". The 4 is the route number that files_catalogue
// publishes.
const std::string kBase = "broker:4:files.entry:report#";

// Every operation built here sits on the one report entry; only the action name and its label
// differ, and the label is what the run's "Running n/m" statuses show.
collab::PublishedOperation operation(std::string action, std::string label) {
  collab::PublishedOperation op;
  op.resource_id = "files.entry:report";
  op.resource_kind = "files.entry";
  op.resource_label = "Report";
  op.action_name = std::move(action);
  op.action_label = std::move(label);
  return op;
}

// One route, "files", numbered 4 and flagged true, publishing copy, summarise and post. Only post
// declares text content, and the model-plan test expects post's arguments to carry the output that
// summarise produced.
collab::CatalogueUpdate files_catalogue() {
  auto post = operation("post", "Post text to the team");
  post.content_kind = "text";
  return {{{"files",
            4,
            true,
            {operation("copy", "Copy the report"), operation("summarise", "Summarise the report"),
             post}}}};
}

// Ids and lease are derived from run_id, so envelope(7, "Copy the report") has task id "task-7"
// and lease "lease-7". The context's purpose and group label repeat the title and its group is
// {"task-7", kind "task"}; changing any of these breaks the binding that check_envelope tests.
collab::TaskRun envelope(std::uint64_t run_id, std::string title, bool with_model = false) {
  const json context = {
      {"purpose", title},
      {"group", {{"id", "task-" + std::to_string(run_id)}, {"kind", "task"}, {"label", title}}}};
  // Positional fields in TaskRun's order: task id, title, lease, context JSON, run id, version 1,
  // and whether a model should plan.
  return {"task-" + std::to_string(run_id),
          title,
          "lease-" + std::to_string(run_id),
          context.dump(),
          run_id,
          1,
          with_model};
}

using StateVariant = decltype(collab::ActionState::state);

// The second field is the id with "inv-" in front; only the id itself is matched against later
// queries.
collab::ActionState state_of(const std::string& id, StateVariant state) {
  return {id, "inv-" + id, std::move(state)};
}

// The broker's end of the link: answers what the agent asks as the script says, and keeps
// everything the agent sent.
class TaskCenter {
 public:
  // The defaults give a center that never cancels, completes each request at once with "output n",
  // answers every status query with running and leaves every cancel request unanswered. Each test
  // overrides only what it needs.
  struct Script {
    // Whether the run is cancelled at the n-th cancellation query (from 1); nothing: no answer.
    std::function<std::optional<bool>(int)> cancelled = [](int) { return false; };
    // The outcome of the n-th task action request (from 1).
    std::function<collab::Outcome(int)> on_request = [](int n) -> collab::Outcome {
      // Request n completes with the JSON string "output n"; request 1 gives "\"output 1\"", which
      // is the value the next action is expected to receive.
      return state_of("act-" + std::to_string(n),
                      collab::Completed{json("output " + std::to_string(n)).dump(), {}});
    };
    // The answer to a status query, and to a cancel request; nothing: no answer.
    std::function<std::optional<collab::Outcome>(const std::string&)> on_status =
        [](const std::string& id) {
          // Because a status query never reports an end, an action answered as queued or running
          // stays unfinished until the agent's watch deadline or a cancellation.
          return state_of(id, collab::Running{"{}", "busy"});
        };
    std::function<std::optional<collab::Outcome>(const std::string&)> on_cancel =
        [](const std::string&) { return std::nullopt; };
    // Sent just before the answer to the first task action request.
    std::vector<collab::Body> before_first_answer;
    // The link is closed instead of answering the n-th cancellation query (from 1).
    int close_at_query = 0;
  };

  // The thread starts in the initializer list; thread_ is the last member, so the peer, script,
  // counters, mutex and record all exist before loop() first touches them.
  TaskCenter(collab::testing::TestPeer& peer, Script script)
      : peer_(peer), script_(std::move(script)), thread_([this] { loop(); }) {}
  // Joining here keeps the thread from running answer() on members that are being destroyed.
  ~TaskCenter() { stop(); }

  // Safe to call twice: the second call finds the thread already joined and does nothing. Tests
  // call it before reading what was sent, so the record no longer changes.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Kind and text of every task status the agent sent, in the order they arrived, across all runs.
  std::vector<std::pair<Kind, std::string>> statuses() {
    std::vector<std::pair<Kind, std::string>> out;
    for (const auto& body : sent())
      if (const auto* s = std::get_if<collab::TaskStatus>(&body))
        out.emplace_back(s->kind, s->text);
    return out;
  }
  // Every task action request, in order; tests read action names, routes, leases and arguments
  // from them.
  std::vector<collab::TaskActionRequest> requests() { return all<collab::TaskActionRequest>(); }
  // Task records travel inside presence activity bodies; presences that carry no task record are
  // skipped.
  std::vector<collab::TaskActivity> activities() {
    std::vector<collab::TaskActivity> out;
    for (const auto& p : all<collab::Presence>()) {
      const auto* a = std::get_if<collab::Activity>(&p.content);
      if (a != nullptr && a->task) out.push_back(*a->task);
    }
    return out;
  }
  // A snapshot filtered to one body type, in arrival order.
  template <typename T>
  std::vector<T> all() {
    std::vector<T> out;
    for (const auto& body : sent())
      if (const auto* m = std::get_if<T>(&body)) out.push_back(*m);
    return out;
  }

 private:
  // Copied under the lock because the loop thread may still be appending.
  std::vector<collab::Body> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // A read that finds nothing ends the loop only after stop was requested, and then with the
  // longer 50ms wait, so frames still in flight when stop() is called are still recorded and
  // answered.
  void loop() {
    // Once told to stop, it still takes what the agent has sent, until the link is quiet.
    for (;;) {
      // Read once per turn: a stop that lands during a 10ms read only takes effect on the next
      // turn, which then reads with the 50ms wait.
      const bool stopping = stop_;
      auto message = peer_.read(stopping ? 50 : 10);
      if (!message) {
        if (stopping) return;
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        sent_.push_back(message->body);
      }
      // Answered outside the lock, so tests reading the record are never blocked by writes to the
      // peer.
      answer(message->body);
    }
  }
  // One branch per query type the agent sends; bodies of other kinds, such as statuses and
  // presences, are only recorded.
  void answer(const collab::Body& body) {
    if (const auto* q = std::get_if<collab::CancellationStatusQuery>(&body)) {
      // Queries count from 1, so the default close_at_query of 0 never matches; on a match the
      // link closes and the query gets no answer.
      if (++queries_ == script_.close_at_query) return peer_.close();
      // An empty optional from the script writes nothing, leaving the agent to wait out its
      // cancellation wait.
      if (auto cancelled = script_.cancelled(queries_))
        peer_.write(collab::CancellationStatusAnswer{q->request_id, *cancelled});
    } else if (const auto* r = std::get_if<collab::TaskActionRequest>(&body)) {
      // before_first_answer bodies are written ahead of request 1's answer, so the agent receives
      // them while it waits for that answer.
      const int n = ++requests_;
      if (n == 1)
        for (const auto& more : script_.before_first_answer) peer_.write(more);
      const auto outcome = script_.on_request(n);
      // The answer names the state's action id, or an empty id when the outcome is not an action
      // state, such as an OutcomeError.
      const auto* state = std::get_if<collab::ActionState>(&outcome);
      peer_.write(collab::TaskActionAnswer{r->request_id, state ? state->action_id : "", outcome});
    } else if (const auto* s = std::get_if<collab::ActionStatusQuery>(&body)) {
      // A status query is answered with the script's outcome, or left unanswered when the script
      // returns nothing.
      if (auto o = script_.on_status(s->action_id))
        peer_.write(collab::ActionAnswer{s->request_id, *o});
    } else if (const auto* c = std::get_if<collab::CancelRequest>(&body)) {
      // Cancel requests reach the script by action id; the default script answers none.
      if (auto o = script_.on_cancel(c->action_id))
        peer_.write(collab::ActionAnswer{c->request_id, *o});
    }
  }

  collab::testing::TestPeer& peer_;
  Script script_;
  int queries_ = 0, requests_ = 0;
  std::mutex mutex_;
  std::vector<collab::Body> sent_;
  // Atomic because the test thread sets it while the loop thread reads it.
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// A session on the system clock, its task-run mode, and optionally a model that plans.
struct TaskRig {
  // mode holds references into the rig's session and clock; declaring it after rig destroys it
  // first.
  std::unique_ptr<Rig> rig;
  std::unique_ptr<TaskRuns> mode;

  // An empty reply list configures no gateway and no settings, which is the "no model" case the
  // keyword-planner test uses.
  explicit TaskRig(std::vector<ScriptedGateway::Reply> model = {}) {
    // The gateway borrows the clock before the pointer moves into the Rig; moving a unique_ptr
    // leaves the clock where it is, so the borrowed reference stays valid.
    auto clock = std::make_unique<kelp::SystemClock>();
    ModelRoad road;
    if (!model.empty()) {
      road.gateway = std::make_unique<ScriptedGateway>(*clock, std::move(model));
      road.settings = testing::live_model_settings();
    }
    rig = std::make_unique<Rig>(Cli{}, BrokerWaits{}, std::move(clock), std::move(road));
    auto& s = *rig->session;
    // Built from the session's own parts, with the short waits so deadlines and empty-catalogue
    // waits pass quickly.
    mode = std::make_unique<TaskRuns>(s.options(), *rig->clock, s.broker(), s.replicas(),
                                      s.planner(), kShortWaits);
  }
  collab::testing::TestPeer& peer() { return *rig->peer; }
};

// The model lists the catalogue, then plans `actions` of it (operation ids, or names of the files
// route's actions), leaving `then` for later.
std::vector<ScriptedGateway::Reply> model_planning(const std::vector<std::string>& actions,
                                                   json then = nullptr) {
  // Two model replies: a list_operations call, then a plan call with one step per action, each
  // with empty arguments. Ids that already start with "broker:" are kept, so other routes can be
  // named; "then" stays null unless the plan leaves work for later.
  json steps = json::array();
  for (const auto& a : actions) {
    const auto id = a.starts_with("broker:") ? a : kBase + a;
    steps.push_back({{"operation", id}, {"arguments", json::object()}});
  }
  return {{response_with({{"call-1", "list_operations", json::object()}})},
          {response_with(
              {{"call-2", "plan", {{"steps", steps}, {"why", "the task"}, {"then", then}}}})}};
}

// check_envelope alone, on an envelope taken apart one field at a time; no link or session is
// involved.
TEST(TaskRuns, EnvelopesAreCheckedBeforeAnythingHappens) {
  const std::string kVersion = "The task envelope has an unsupported version or empty run id";
  const std::string kFields = "The task envelope has an invalid id, title, or lease";
  const std::string kContext = "The task has an invalid action context";
  const std::string kBinds = "The task action context does not bind this task title and id";
  struct Case {
    const char* name;
    std::function<void(collab::TaskRun&)> change;
    std::string failure;  // empty: accepted
  };
  // The edges: a 256-byte task id passes the field check yet fails the binding, since the
  // context's group id is still "task-7", while 257 bytes fails the fields. A lease may be 128
  // bytes but not 129 or empty. A title of spaces, a tab and a no-break space counts as blank, and
  // a group kind of "Task" fails the binding, so that comparison is case-sensitive.
  const Case cases[] = {
      {"as minted", [](auto&) {}, ""},
      {"version 2", [](auto& r) { r.version = 2; }, kVersion},
      {"run id 0", [](auto& r) { r.run_id = 0; }, kVersion},
      {"task id of 256 bytes", [](auto& r) { r.task_id = std::string(256, 't'); }, kBinds},
      {"task id of 257 bytes", [](auto& r) { r.task_id = std::string(257, 't'); }, kFields},
      {"a blank title", [](auto& r) { r.title = " \t\u00a0"; }, kFields},
      {"lease of 128 bytes", [](auto& r) { r.lease = std::string(128, 'l'); }, ""},
      {"lease of 129 bytes", [](auto& r) { r.lease = std::string(129, 'l'); }, kFields},
      {"empty lease", [](auto& r) { r.lease.clear(); }, kFields},
      {"context not JSON", [](auto& r) { r.action_context_json = "{"; }, kContext},
      {"context of the wrong shape", [](auto& r) { r.action_context_json = R"({"purpose": 3})"; },
       kContext},
      {"group kind in another case",
       [](auto& r) {
         // The context is parsed, edited and written back, so only the one field differs from what
         // envelope() minted.
         auto c = json::parse(r.action_context_json);
         c["group"]["kind"] = "Task";
         r.action_context_json = c.dump();
       },
       kBinds},
      {"no purpose",
       [](auto& r) {
         auto c = json::parse(r.action_context_json);
         c.erase("purpose");
         r.action_context_json = c.dump();
       },
       kBinds},
  };
  // Each case starts from a fresh envelope for run 7, so no change carries into the next case.
  for (const auto& c : cases) {
    auto run = envelope(7, "Copy the report");
    c.change(run);
    auto checked = check_envelope(run);
    if (c.failure.empty()) {
      EXPECT_TRUE(std::holds_alternative<kelp_actions::context::ActionContext>(checked)) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(checked)) << c.name;
      EXPECT_EQ(std::get<std::string>(checked), c.failure) << c.name;
    }
  }
}

// Three ticks: the catalogue, the refused envelope and then the good one. The refused run gets
// only a failed status, with no accepted, and serving the mode goes on.
TEST(TaskRuns, ARefusedEnvelopeIsReportedAndTheNextOneIsServed) {
  TaskRig t;
  auto bad = envelope(1, "Copy the report");
  bad.version = 2;
  t.peer().write(files_catalogue());
  t.peer().write(bad);
  t.peer().write(envelope(2, "Copy the report"));
  TaskCenter center(t.peer(), {});
  ASSERT_TRUE(t.mode->tick());  // the catalogue
  ASSERT_TRUE(t.mode->tick());
  ASSERT_TRUE(t.mode->tick());
  center.stop();
  EXPECT_EQ(center.statuses(),
            (std::vector<std::pair<Kind, std::string>>{
                {Kind::kFailed, "The task envelope has an unsupported version or empty run id"},
                {Kind::kAccepted, ""},
                {Kind::kProgress, task_text::kReviewing},
                {Kind::kProgress, "Running 1/1 \u00b7 Copy the report"},
                {Kind::kCompleted, "Completed 1 broker-approved action(s)"}}));
  const auto statuses = center.all<collab::TaskStatus>();
  // The refusal is still addressed to run 1, and the later statuses carry run 2's id and lease.
  EXPECT_EQ(statuses.front().run_id, 1u);
  EXPECT_EQ(statuses.back().run_id, 2u);
  EXPECT_EQ(statuses.back().lease, "lease-2");
}

// No catalogue is sent, so planning runs once the 100ms catalogue wait ends. Either way the run
// fails without sending any action request.
TEST(TaskRuns, WithoutAPlanTheRunFailsWithTheKeywordPlannersReason) {
  struct Case {
    bool with_model;
    std::string failure;
  };
  const Case cases[] = {
      {false, "Rules-only planner could not choose an action: Nothing"},
      // No model is configured: the keyword planner decides, and says it stood in.
      {true, "Model fallback could not choose an action: Nothing"},
  };
  for (const auto& c : cases) {
    TaskRig t;
    // No catalogue arrives within the catalogue wait: planning runs on an empty one.
    t.peer().write(envelope(1, "Copy the report", c.with_model));
    TaskCenter center(t.peer(), {});
    ASSERT_TRUE(t.mode->tick());
    center.stop();
    EXPECT_EQ(center.statuses().back(), std::pair(Kind::kFailed, c.failure));
    EXPECT_TRUE(center.requests().empty());
  }
}

// The model plans three actions in its order; the first tick takes the catalogue and the second
// serves the whole run.
TEST(TaskRuns, AModelPlanRunsInOrderAndHandsProducedContentOn) {
  TaskRig t(model_planning({"summarise", "post", "copy"}));
  t.peer().write(files_catalogue());
  t.peer().write(envelope(1, "Summarise the report, post it and copy it", true));
  TaskCenter center(t.peer(), {});
  ASSERT_TRUE(t.mode->tick());
  ASSERT_TRUE(t.mode->tick());
  center.stop();
  EXPECT_EQ(center.statuses(), (std::vector<std::pair<Kind, std::string>>{
                                   {Kind::kAccepted, ""},
                                   {Kind::kProgress, task_text::kReviewing},
                                   {Kind::kProgress, "Running 1/3 \u00b7 Summarise the report"},
                                   {Kind::kProgress, "Running 2/3 \u00b7 Post text to the team"},
                                   {Kind::kProgress, "Running 3/3 \u00b7 Copy the report"},
                                   {Kind::kCompleted, "Completed 3 broker-approved action(s)"}}));
  const auto requests = center.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].action_name, "summarise");
  // Post's arguments carry summarise's output, "output 1" from the default script, as a "value"
  // field.
  EXPECT_EQ(json::parse(requests[1].arguments_json), (json{{"value", "output 1"}}));
  // Requests carry the run's lease, "lease-1" here.
  EXPECT_EQ(requests[1].lease, "lease-1");
  // One record per learned state, each completed at once, focused on the entry.
  const auto activities = center.activities();
  // Three records, one per action, because each answer is already completed and no status poll is
  // needed, hence 0 polls.
  ASSERT_EQ(activities.size(), 3u);
  EXPECT_EQ(activities[2].action_name, "copy");
  EXPECT_EQ(activities[2].agent, "Claude");
  EXPECT_EQ(activities[2].polls, 0u);
  EXPECT_TRUE(std::holds_alternative<collab::Completed>(activities[2].state.state));
  EXPECT_EQ(activities[2].focus,
            (decltype(activities[2].focus){std::vector<std::string>{"files.entry:report"}}));
  EXPECT_TRUE(activities[2].context_json.has_value());
}

// A plan that must open an application first is planned again, once, when the opened
// application has published what it can do.
TEST(TaskRuns, WhatOnlyAnOpenedApplicationCanDoIsPlannedAfterTheOpen) {
  collab::PublishedOperation open;
  open.resource_id = "chat.app";
  open.resource_kind = "applications.app";
  open.resource_label = "Chat";
  open.action_name = "open";
  open.action_label = "Open Chat";
  auto post = operation("post", "Post to general");
  post.resource_id = "chat.channel:general";
  // The launcher route, numbered 6, publishes only the open operation, so the first plan can do
  // nothing but open and leave the rest in "then".
  const collab::PublishedRoute launcher{"launcher", 6, true, {open}};
  // Four model replies in order: list and plan for the first pass, then list and plan again after
  // the open.
  auto replies = model_planning({"broker:6:chat.app#open"}, "post the standup in general");
  auto second = model_planning({"broker:7:chat.channel:general#post"});
  replies.insert(replies.end(), second.begin(), second.end());
  TaskRig t(std::move(replies));
  t.peer().write(collab::CatalogueUpdate{{launcher}});
  t.peer().write(envelope(1, "Open the chat and post the standup in general", true));
  // While the agent waits for the open's answer, a catalogue adding the chat route, numbered 7,
  // arrives; the second pass plans against it.
  TaskCenter center(
      t.peer(),
      {.before_first_answer = {collab::CatalogueUpdate{{launcher, {"chat", 7, true, {post}}}}}});
  ASSERT_TRUE(t.mode->tick());
  ASSERT_TRUE(t.mode->tick());
  center.stop();
  // The count grows as the rest is planned: "1/1" for the open, then "2/2", since the number of
  // actions done so far carries over.
  EXPECT_EQ(center.statuses(), (std::vector<std::pair<Kind, std::string>>{
                                   {Kind::kAccepted, ""},
                                   {Kind::kProgress, task_text::kReviewing},
                                   {Kind::kProgress, "Running 1/1 \u00b7 Open Chat"},
                                   {Kind::kProgress, "Running 2/2 \u00b7 Post to general"},
                                   {Kind::kCompleted, "Completed 2 broker-approved action(s)"}}));
  const auto requests = center.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The post goes out on route 7, which the agent learned only during the run.
  EXPECT_EQ(requests[1].route, 7u);
}

// Three actions are planned, but the third cancellation query, the one asked before action 2,
// answers yes.
TEST(TaskRuns, ACancellationBeforeTheSecondActionSendsNoMoreRequests) {
  TaskRig t(model_planning({"summarise", "copy", "copy"}));
  t.peer().write(files_catalogue());
  t.peer().write(envelope(1, "Summarise and copy the report", true));
  // Queries: before planning, before action 1, before action 2.
  TaskCenter center(t.peer(), {.cancelled = [](int n) { return std::optional(n == 3); }});
  ASSERT_TRUE(t.mode->tick());
  ASSERT_TRUE(t.mode->tick());
  center.stop();
  EXPECT_EQ(center.statuses().back(),
            std::pair(Kind::kCancelled, std::string(task_text::kCancelledBeforeNext)));
  // Only summarise was requested; no request follows the cancellation.
  EXPECT_EQ(center.requests().size(), 1u);
}

// An action that is still running at its deadline is cancelled first; what the cancel answer
// says decides what is reported and whether a retry is invited.
TEST(TaskRuns, AnActionPastItsDeadlineIsCancelledFirst) {
  using Answer = std::optional<collab::Outcome>;
  struct Case {
    const char* name;
    Answer cancel_answer;
    std::pair<Kind, std::string> status;
    bool retryable;
  };
  // Each request is answered as queued and every status query as running, so the 150ms watch runs
  // out and exactly one cancel is sent. The cancel's answer decides the outcome: none gives a
  // non-retryable timeout, waiting gives a retryable one, and completed reports the run completed.
  const Case cases[] = {
      {"the cancel is not answered", std::nullopt, {Kind::kFailed, task_text::kTimedOut}, false},
      {"the broker took the cancel",
       state_of("act-1", collab::Waiting{}),
       {Kind::kFailed, task_text::kTimedOut},
       true},
      {"the action had completed",
       state_of("act-1", collab::Completed{"\"done\"", {}}),
       {Kind::kCompleted, "Completed 1 broker-approved action(s)"},
       false},
  };
  for (const auto& c : cases) {
    TaskRig t;
    t.peer().write(files_catalogue());
    t.peer().write(envelope(1, "Copy the report"));
    TaskCenter center(t.peer(), {.on_request = [](int) -> collab::Outcome {
                                   return state_of("act-1", collab::Queued{});
                                 },
                                 .on_cancel = [&](const std::string&) { return c.cancel_answer; }});
    ASSERT_TRUE(t.mode->tick());
    ASSERT_TRUE(t.mode->tick());
    center.stop();
    EXPECT_EQ(center.statuses().back(), c.status) << c.name;
    EXPECT_EQ(center.all<collab::CancelRequest>().size(), 1u) << c.name;
    const auto last = center.activities().back();
    // Status queries were polled before the deadline, so the last record counts them.
    EXPECT_GT(last.polls, 0u) << c.name;
    if (const auto* failed = std::get_if<collab::Failed>(&last.state.state)) {
      EXPECT_EQ(failed->code, "timeout") << c.name;
      EXPECT_EQ(failed->retryable, c.retryable) << c.name;
    } else {
      EXPECT_TRUE(std::holds_alternative<collab::Completed>(last.state.state)) << c.name;
    }
  }
}

TEST(TaskRuns, ACancellationWhileAnActionRunsRecordsWhatReallyHappened) {
  struct Case {
    const char* name;
    std::optional<collab::Outcome> cancel_answer;
    std::string status;
    std::size_t recorded;  // the last record's state
  };
  // Cancellation is answered yes from the third query on, the first one asked while the action
  // runs. With no cancel answer the action is recorded cancelled; when the cancel meets a
  // completed action, completed is recorded and the run ends with the before-next text.
  const Case cases[] = {
      {"cancelled", std::nullopt, task_text::kCancelledWhileRunning,
       StateVariant(collab::Cancelled{}).index()},
      {"it completed as the cancel arrived", state_of("act-1", collab::Completed{"\"x\"", {}}),
       task_text::kCancelledBeforeNext, StateVariant(collab::Completed{}).index()},
  };
  for (const auto& c : cases) {
    TaskRig t;
    t.peer().write(files_catalogue());
    t.peer().write(envelope(1, "Copy the report"));
    // Queries: before planning, before the action, then while it runs.
    TaskCenter center(t.peer(), {.cancelled = [](int n) { return std::optional(n >= 3); },
                                 .on_request = [](int) -> collab::Outcome {
                                   return state_of("act-1", collab::Running{"{}", "copying"});
                                 },
                                 .on_cancel = [&](const std::string&) { return c.cancel_answer; }});
    ASSERT_TRUE(t.mode->tick());
    ASSERT_TRUE(t.mode->tick());
    center.stop();
    EXPECT_EQ(center.statuses().back(), std::pair(Kind::kCancelled, c.status)) << c.name;
    const auto last = center.activities().back();
    // Compared by variant index, so only which state was recorded matters, not its contents.
    EXPECT_EQ(last.state.state.index(), c.recorded) << c.name;
    if (const auto* cancelled = std::get_if<collab::Cancelled>(&last.state.state)) {
      EXPECT_EQ(cancelled->reason, "Cancelled from Task Center");
    }
  }
}

TEST(TaskRuns, WhatEndsTheModeIsStillReportedToTheRun) {
  struct Case {
    const char* name;
    TaskCenter::Script script;
    std::string error;
  };
  // Either failure ends the mode, yet the run first gets a failed status with the same text as the
  // error.
  const Case cases[] = {
      {"an unanswered cancellation query",
       {.cancelled = [](int) { return std::optional<bool>(); }},
       "the broker did not answer task cancellation status"},
      {"an error outcome",
       {.on_request = [](int) -> collab::Outcome { return collab::OutcomeError{"route closed"}; }},
       "route closed"},
  };
  for (const auto& c : cases) {
    TaskRig t;
    t.peer().write(files_catalogue());
    t.peer().write(envelope(1, "Copy the report"));
    TaskCenter center(t.peer(), c.script);
    ASSERT_TRUE(t.mode->tick());
    // The second tick is the run, and it returns the error that ends the mode.
    auto ended = t.mode->tick();
    center.stop();
    ASSERT_FALSE(ended) << c.name;
    EXPECT_EQ(ended.error().message(), c.error) << c.name;
    EXPECT_EQ(center.statuses().back(), std::pair(Kind::kFailed, c.error)) << c.name;
  }
}

// A link lost while the agent waits for the task center's answer ends the mode with the link's
// own error, not with the wait's.
TEST(TaskRuns, ALinkLostDuringAWaitIsReportedAsLost) {
  TaskRig t;
  t.peer().write(files_catalogue());
  t.peer().write(envelope(1, "Copy the report"));
  // The link closes at the first cancellation query, the one before planning, so no answer ever
  // arrives.
  TaskCenter center(t.peer(), {.close_at_query = 1});
  kelp::Result<void> ended;
  // Ticks stop at the first failure, within three at most; a default Result is taken to be success
  // so the loop starts.
  for (int tick = 0; tick < 3 && ended; ++tick) ended = t.mode->tick();
  center.stop();
  ASSERT_FALSE(ended);
  // The error is the lost link's unavailable error, not the wait's own "did not answer" failure.
  EXPECT_EQ(ended.error().code(), kelp::ErrorCode::kUnavailable);
  EXPECT_THAT(ended.error().report(), ::testing::HasSubstr("the broker closed the link"));
}

// While the agent waits for an answer, a person's document is taken in and a second envelope
// waits its turn: it is served once the first run has ended.
TEST(TaskRuns, EventsThatArriveDuringAWaitAreHandledInOrder) {
  TaskRig t;
  testing::PeerDocument person({"Notes"});
  t.peer().write(files_catalogue());
  t.peer().write(envelope(1, "Copy the report"));
  // Both bodies arrive while the agent waits for run 1's first answer: a second envelope and a
  // person's whole document.
  TaskCenter center(t.peer(),
                    {.before_first_answer = {envelope(2, "Copy the report"), person.whole()}});
  ASSERT_TRUE(t.mode->tick());
  ASSERT_TRUE(t.mode->tick());
  // The document was taken in during run 1's wait, before the second envelope is served.
  EXPECT_NE(t.rig->session->replicas().main(), nullptr);
  ASSERT_TRUE(t.mode->tick());
  center.stop();
  std::vector<std::uint64_t> completed;
  for (const auto& s : center.all<collab::TaskStatus>())
    if (s.kind == Kind::kCompleted) completed.push_back(s.run_id);
  // Run 2 completes only after run 1, on the third tick.
  EXPECT_EQ(completed, (std::vector<std::uint64_t>{1, 2}));
}

}  // namespace
}  // namespace kelp_agent
