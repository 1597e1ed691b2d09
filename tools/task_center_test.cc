// The room's task center against a fake agent and a fake application owner: every message either
// way crosses the wire as a frame, and time is a manual clock.
#include "tools/task_center.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "apps/agent/src/task_runs.h"
#include "runtime/collab/frame.h"

namespace kelp_room {
namespace {

using namespace std::chrono_literals;
namespace collab = kelp::collab;
using Kind = collab::TaskStatusKind;

constexpr const char* kRoom = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr std::uint64_t kCenter = 9, kAgent = 4, kOwner = 2, kStranger = 5;

// A message as the other side reads it off the wire.
collab::Message framed(const collab::Body& body, std::uint64_t route) {
  const auto bytes = collab::encode_frame({body, route});
  auto decoded = collab::decode_frame(bytes);
  if (!decoded || !*decoded) ADD_FAILURE() << "the frame did not decode";
  return decoded && *decoded ? std::move((*decoded)->message) : collab::Message{};
}

collab::Hello hello(std::string kind, std::string room = kRoom) {
  return {collab::kProtocolVersion, "so.kelp.agent", std::move(room), std::nullopt, "Claude",
          std::move(kind)};
}

// A task center with a fake room around it: what it sends is kept (after a round trip through a
// frame), what it prints is read back.
class Center {
 public:
  explicit Center(std::vector<std::string> titles,
                  std::optional<std::chrono::milliseconds> cancel_after = std::nullopt) {
    out_ = ::open_memstream(&printed_, &printed_size_);
    center_ = std::make_unique<TaskCenter>(
        kRoom, TaskCenterOptions{std::move(titles), cancel_after}, clock_, out_);
    center_->assigned(kCenter);
  }
  ~Center() {
    center_.reset();
    std::fclose(out_);
    std::free(printed_);
  }

  void agent_joins(std::uint64_t route = kAgent) { center_->met(route, hello("agent")); }
  void tick() { center_->tick(send_); }
  void from(std::uint64_t route, const collab::Body& body) {
    center_->receive(framed(body, route), send_);
  }
  void advance(std::chrono::milliseconds by) { clock_.advance(by); }

  // What the center sent since the last call, with the route each went to.
  std::vector<collab::Message> sent() { return std::exchange(sent_, {}); }
  template <typename T>
  std::vector<T> sent_of(std::uint64_t to) {
    std::vector<T> out;
    for (const auto& m : sent()) {
      if (const auto* body = std::get_if<T>(&m.body); body != nullptr && m.route == to) {
        out.push_back(*body);
      }
    }
    return out;
  }
  std::string printed() {
    std::fflush(out_);
    return std::string(printed_, printed_size_);
  }
  TaskCenter& center() { return *center_; }

  // The run the agent was handed last, after the tick that sends it.
  collab::TaskRun handed() {
    tick();
    auto runs = sent_of<collab::TaskRun>(kAgent);
    if (runs.size() != 1) ADD_FAILURE() << runs.size() << " envelopes sent";
    return runs.empty() ? collab::TaskRun{} : runs.front();
  }
  // A status of `run` from the agent.
  void status(const collab::TaskRun& run, Kind kind, std::string text = {}) {
    from(kAgent, collab::TaskStatus{run.lease, run.run_id, kind, std::move(text)});
  }
  // Whether the center answers that `run` is cancelled; the error text when it refuses.
  std::variant<std::string, bool> cancelled(const collab::TaskRun& run) {
    from(kAgent, collab::CancellationStatusQuery{77, run.lease, run.run_id});
    auto answers = sent_of<collab::CancellationStatusAnswer>(kAgent);
    if (answers.size() != 1 || answers[0].request_id != 77) {
      ADD_FAILURE() << "no answer to the cancellation query";
      return std::string("no answer");
    }
    return answers[0].answer;
  }

 private:
  kelp::ManualClock clock_;
  char* printed_ = nullptr;
  std::size_t printed_size_ = 0;
  std::FILE* out_ = nullptr;
  std::unique_ptr<TaskCenter> center_;
  std::vector<collab::Message> sent_;
  HostedPeer::Send send_ = [this](const collab::Body& body, std::uint64_t to) {
    sent_.push_back(framed(body, to));
  };
};

TEST(TaskCenter, RunsWaitForAnAgentOfThisRoomAndGoOneAtATime) {
  Center c({"post \"Standup at ten\" in general", "Résumé \u00b7 {\"group\": 1}"});
  c.tick();
  c.center().met(kStranger, hello("application"));
  c.center().met(kStranger, hello("agent", "00000000-0000-4000-8000-000000000000"));
  c.tick();
  EXPECT_TRUE(c.sent().empty()) << "an envelope before this room's agent joined";
  c.agent_joins();
  c.center().met(kStranger, hello("agent"));  // a second agent runs nothing
  const auto first = c.handed();
  c.tick();
  EXPECT_TRUE(c.sent().empty()) << "a second envelope while the first run is in hand";
  c.status(first, Kind::kAccepted);
  c.status(first, Kind::kCompleted, "Completed 1 broker-approved action(s)");
  // The next run goes out as the first ends, not on the room's next turn.
  const auto second_sent = c.sent_of<collab::TaskRun>(kAgent);
  ASSERT_EQ(second_sent.size(), 1u);
  const auto& second = second_sent.front();
  c.status(second, Kind::kFailed, "No permitted live action can complete this task");
  c.tick();
  EXPECT_TRUE(c.sent().empty()) << "an envelope after the last task";

  for (const auto& [run, id, title] : {std::tuple{first, 1u, "post \"Standup at ten\" in general"},
                                       std::tuple{second, 2u, "Résumé \u00b7 {\"group\": 1}"}}) {
    EXPECT_EQ(run.run_id, id);
    EXPECT_EQ(run.version, 1u);
    EXPECT_EQ(run.title, title);
    EXPECT_FALSE(run.plan_with_model);
    EXPECT_FALSE(run.lease.empty());
    EXPECT_LE(run.lease.size(), 128u);
    // The agent's own check of the envelope: it accepts the run only when the context binds it.
    const auto checked = kelp_agent::check_envelope(run);
    EXPECT_TRUE(std::holds_alternative<kelp_actions::context::ActionContext>(checked))
        << std::get<std::string>(checked);
  }
  EXPECT_NE(first.lease, second.lease);
  EXPECT_NE(first.task_id, second.task_id);
  EXPECT_EQ(c.center().acting_for(kCenter), kAgent);
  EXPECT_EQ(c.center().acting_for(kOwner), kOwner);
}

TEST(TaskCenter, StatusesArePrintedOneLineEachForTheirOwnRunOnly) {
  struct Case {
    const char* name;
    std::uint64_t from = kAgent;
    bool own_lease = true;
    Kind kind;
    std::string text;
    std::string printed;  // empty: ignored
  };
  const Case cases[] = {
      {"accepted", kAgent, true, Kind::kAccepted, "", "[task] 1 accepted\n"},
      {"progress", kAgent, true, Kind::kProgress, "Running 1/1 \u00b7 Post message",
       "[task] 1 progress: Running 1/1 \u00b7 Post message\n"},
      {"text with line breaks", kAgent, true, Kind::kProgress, "one\ntwo\r\x1b[2J",
       "[task] 1 progress: one two  [2J\n"},
      {"another lease", kAgent, false, Kind::kProgress, "forged", ""},
      {"another participant", kStranger, true, Kind::kProgress, "forged", ""},
      {"failed", kAgent, true, Kind::kFailed, "route closed", "[task] 1 failed: route closed\n"},
      {"after the run ended", kAgent, true, Kind::kCompleted, "late", ""},
  };
  Center c({"Copy the report"});
  c.agent_joins();
  const auto run = c.handed();
  for (const auto& k : cases) {
    const auto before = c.printed().size();
    c.from(k.from, collab::TaskStatus{k.own_lease ? run.lease : "lease-x", 1, k.kind, k.text});
    EXPECT_EQ(c.printed().substr(before), k.printed) << k.name;
  }
}

TEST(TaskCenter, ARunIsCancelledItsTimeAfterTheAgentAcceptedIt) {
  Center c({"Copy the report", "Copy it again"}, 300ms);
  c.agent_joins();
  const auto run = c.handed();
  // The time counts from the acceptance, not from the envelope.
  c.advance(500ms);
  c.tick();
  EXPECT_EQ(c.cancelled(run), (std::variant<std::string, bool>(false)));
  c.status(run, Kind::kAccepted);
  c.advance(299ms);
  c.tick();
  EXPECT_EQ(c.cancelled(run), (std::variant<std::string, bool>(false)));
  EXPECT_EQ(c.printed().find("cancel requested"), std::string::npos);
  c.advance(1ms);
  c.tick();
  EXPECT_EQ(c.cancelled(run), (std::variant<std::string, bool>(true)));
  EXPECT_NE(c.printed().find("[task] 1 cancel requested\n"), std::string::npos) << c.printed();
  // A query naming the run under another lease is answered with an error, not a verdict.
  auto forged = run;
  forged.lease = "lease-x";
  EXPECT_EQ(c.cancelled(forged),
            (std::variant<std::string, bool>("no task run 1 under that lease")));

  // A run that ends before its time is never cancelled.
  c.status(run, Kind::kCancelled, "Cancelled while an action was running");
  const auto next = std::get<collab::TaskRun>(c.sent().at(0).body);
  c.status(next, Kind::kAccepted);
  c.advance(100ms);
  c.status(next, Kind::kCompleted, "Completed 1 broker-approved action(s)");
  c.advance(1s);
  c.tick();
  EXPECT_EQ(c.printed().find("[task] 2 cancel requested"), std::string::npos) << c.printed();
}

collab::PublishedOperation operation(std::string action, std::string label) {
  collab::PublishedOperation op;
  op.resource_id = "chat.channel:c_general";
  op.resource_kind = "chat.channel";
  op.resource_label = "# general";
  op.action_name = std::move(action);
  op.action_label = std::move(label);
  return op;
}

collab::CatalogueUpdate owner_catalogue() {
  auto remove = operation("delete", "Delete channel");
  remove.contract.confirmation = kelp_actions::Confirm{};
  auto archive = operation("archive", "Archive channel");
  archive.availability = kelp_actions::Unavailable{"archived", "already archived"};
  return {{{"chat", kOwner, true, {operation("post", "Post message"), remove, archive}},
           {"files", 3, false, {operation("post", "Post message")}}}};
}

// A task action request is run by the route it names only when that route publishes the
// operation for runs nobody attends, and while its run is going; the owner's answer goes back to
// the agent under the agent's request id.
TEST(TaskCenter, TaskActionRequestsRunAtTheirOwnerOnlyWhenTheLeaseAllows) {
  struct Case {
    const char* name;
    std::uint64_t route;
    std::string action;
    std::string refusal;  // empty: relayed
    bool own_lease = true;
  };
  const Case cases[] = {
      {"a published operation", kOwner, "post", ""},
      {"an operation that needs a person", kOwner, "delete",
       "chat.channel:c_general#delete needs a person's confirmation"},
      {"an unavailable operation", kOwner, "archive",
       "chat.channel:c_general#archive is not available"},
      {"a route that published nothing", 3, "post",
       "route 3 publishes no chat.channel:c_general#post"},
      {"an unknown action", kOwner, "shout", "route 2 publishes no chat.channel:c_general#shout"},
      {"another lease", kOwner, "post", "no task run 1 under that lease", false},
  };
  Center c({"post \"Standup at ten\" in general"}, 300ms);
  c.agent_joins();
  c.from(7, owner_catalogue());
  const auto run = c.handed();
  c.status(run, Kind::kAccepted);
  std::uint64_t agent_request = 40;
  for (const auto& k : cases) {
    ++agent_request;
    c.from(kAgent, collab::TaskActionRequest{agent_request, 1, k.own_lease ? run.lease : "lease-x",
                                             k.route, "chat.channel:c_general", k.action,
                                             R"({"value":"Standup at ten"})"});
    const auto sent = c.sent();
    ASSERT_EQ(sent.size(), 1u) << k.name;
    if (!k.refusal.empty()) {
      const auto* answer = std::get_if<collab::TaskActionAnswer>(&sent[0].body);
      ASSERT_NE(answer, nullptr) << k.name;
      EXPECT_EQ(sent[0].route, kAgent) << k.name;
      EXPECT_EQ(answer->request_id, agent_request) << k.name;
      EXPECT_EQ(answer->outcome, (collab::Outcome{collab::Refusal{k.refusal}})) << k.name;
      continue;
    }
    const auto* relayed = std::get_if<collab::ActionRequest>(&sent[0].body);
    ASSERT_NE(relayed, nullptr) << k.name;
    EXPECT_EQ(sent[0].route, k.route) << k.name;
    EXPECT_EQ(relayed->route, k.route);
    EXPECT_EQ(relayed->resource_id, "chat.channel:c_general");
    EXPECT_EQ(relayed->action_name, k.action);
    EXPECT_EQ(relayed->arguments_json, R"({"value":"Standup at ten"})");
    EXPECT_NE(c.printed().find("[task] 1 action: Post message on # general\n"), std::string::npos)
        << c.printed();
    const collab::ActionState running{"chat-action-1", "", collab::Running{"{}", "working"}};
    // Only the owner's answer counts, and only once.
    c.from(kStranger, collab::ActionAnswer{relayed->request_id, running});
    EXPECT_TRUE(c.sent().empty()) << "an answer from a route that was not asked";
    c.from(kOwner, collab::ActionAnswer{relayed->request_id, running});
    c.from(kOwner, collab::ActionAnswer{relayed->request_id, running});
    const auto answers = c.sent_of<collab::TaskActionAnswer>(kAgent);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0],
              (collab::TaskActionAnswer{agent_request, "chat-action-1", collab::Outcome{running}}));
  }
  // Once the run is cancelled its lease runs nothing more.
  c.advance(300ms);
  c.tick();
  c.from(kAgent, collab::TaskActionRequest{99, 1, run.lease, kOwner, "chat.channel:c_general",
                                           "post", "{}"});
  const auto refused = c.sent_of<collab::TaskActionAnswer>(kAgent);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].outcome, (collab::Outcome{collab::Refusal{"task run 1 was cancelled"}}));
}

}  // namespace
}  // namespace kelp_room
