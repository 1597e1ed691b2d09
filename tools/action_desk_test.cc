// The room's action desk: how it answers cancel requests and carries out slow actions, with time
// on a manual clock.
#include "tools/action_desk.h"

#include <gtest/gtest.h>

namespace kelp_room {
namespace {

using namespace std::chrono_literals;
namespace collab = kelp::collab;
using Answers = DeskBehaviour::Answers;
using StateVariant = decltype(collab::ActionState::state);

constexpr std::uint64_t kRequester = 6;

// A desk whose actions complete with the value "done" under ids of their own, counting the runs.
struct Desk {
  kelp::ManualClock clock;
  std::vector<std::pair<collab::ActionRequest, std::uint64_t>> performed;
  std::vector<collab::Message> answers;
  ActionDesk desk;
  ActionDesk::Send send = [this](const collab::Body& body, std::uint64_t to) {
    answers.push_back({body, to});
  };

  explicit Desk(DeskBehaviour behaviour)
      : desk(
            behaviour,
            [this](const collab::ActionRequest& request, std::uint64_t from,
                   const ActionDesk::Send&) {
              performed.emplace_back(request, from);
              return collab::ActionState{"own-" + std::to_string(performed.size()), "inv",
                                         collab::Completed{"\"done\"", {}}};
            },
            &clock) {}

  // The outcome the desk answers `body` with at once.
  collab::Outcome ask(const collab::Body& body) {
    answers.clear();
    desk.receive({body, kRequester}, send);
    if (answers.size() != 1) {
      ADD_FAILURE() << answers.size() << " answers";
      return collab::OutcomeError{"no answer"};
    }
    EXPECT_EQ(answers[0].route, kRequester);
    return std::get<collab::ActionAnswer>(answers[0].body).outcome;
  }
  // The id the action of request 1 was admitted or done under.
  std::string request_one() {
    return std::get<collab::ActionState>(ask(collab::ActionRequest{1, 2, "r", "post", "{}"}))
        .action_id;
  }
  StateVariant status(const std::string& id) {
    return std::get<collab::ActionState>(ask(collab::ActionStatusQuery{50, id})).state;
  }
  collab::Outcome cancel(const std::string& id) { return ask(collab::CancelRequest{51, id}); }
};

// A cancel request ends an action that is still going as cancelled, for good; one that has ended
// is answered with how it ended.
TEST(ActionDesk, ACancelEndsOnlyWhatIsStillGoing) {
  struct Case {
    const char* name;
    DeskBehaviour behaviour;
    std::chrono::milliseconds before_cancel;
    StateVariant answered;
    std::size_t performed;  // after the slow actions' time has long passed
  };
  const Case cases[] = {
      {"completed at once", {Answers::kComplete}, 0ms, collab::Completed{"\"done\"", {}}, 1},
      {"stalled", {Answers::kStall}, 0ms, collab::Cancelled{"cancelled on request"}, 0},
      {"slow, before its time",
       {Answers::kSlow, 0ms, 400ms},
       399ms,
       collab::Cancelled{"cancelled on request"},
       0},
      {"slow, once done",
       {Answers::kSlow, 0ms, 400ms},
       400ms,
       collab::Completed{"\"done\"", {}},
       1},
  };
  for (const auto& k : cases) {
    Desk d(k.behaviour);
    const auto id = d.request_one();
    d.clock.advance(k.before_cancel);
    d.desk.tick(d.send);
    const auto answered = d.cancel(id);
    ASSERT_TRUE(std::holds_alternative<collab::ActionState>(answered)) << k.name;
    EXPECT_EQ(std::get<collab::ActionState>(answered).state, k.answered) << k.name;
    d.clock.advance(10s);
    d.desk.tick(d.send);
    EXPECT_EQ(d.status(id), k.answered) << k.name << ": the state changed after the cancel";
    EXPECT_EQ(d.performed.size(), k.performed) << k.name;
  }
  Desk d({Answers::kComplete});
  EXPECT_EQ(d.cancel("nothing-1"), (collab::Outcome{collab::OutcomeError{"no action nothing-1"}}));
}

TEST(ActionDesk, ASlowActionRunsOnceItsTimeHasCome) {
  Desk d({Answers::kSlow, 0ms, 400ms});
  const auto id = d.request_one();
  EXPECT_EQ(id, "desk-6-1");
  d.clock.advance(399ms);
  d.desk.tick(d.send);
  EXPECT_TRUE(std::holds_alternative<collab::Running>(d.status(id)));
  EXPECT_TRUE(d.performed.empty());
  d.clock.advance(1ms);
  d.desk.tick(d.send);
  d.desk.tick(d.send);
  ASSERT_EQ(d.performed.size(), 1u);
  EXPECT_EQ(d.performed[0].first.action_name, "post");
  EXPECT_EQ(d.performed[0].second, kRequester);
  // The requester keeps asking about the id it was given.
  EXPECT_EQ(d.status(id), (StateVariant{collab::Completed{"\"done\"", {}}}));
  // Two requesters numbering their requests alike get actions of their own.
  d.answers.clear();
  d.desk.receive({collab::ActionRequest{1, 2, "r", "post", "{}"}, kRequester + 1}, d.send);
  EXPECT_EQ(
      std::get<collab::ActionState>(std::get<collab::ActionAnswer>(d.answers.at(0).body).outcome)
          .action_id,
      "desk-7-1");
}

}  // namespace
}  // namespace kelp_room
