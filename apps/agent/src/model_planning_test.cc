// Instructions planned by a (scripted) model: its plan carried out, its resolution failures and
// its own failures giving way to the keyword planner with the decision that says why.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "apps/agent/src/scripted_gateway.h"
#include "apps/agent/src/test_rig.h"

namespace kelp_agent {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::PeerDocument;
using testing::response_with;
using testing::Rig;
using testing::ScriptedGateway;
using Reply = ScriptedGateway::Reply;
using testing::listing;
using testing::ModelRig;
using testing::plan_of;
using testing::step;

TEST(ModelPlanning, TheModelsPlanIsCarriedOut) {
  ModelRig m({{listing({{"search", "bullets"}})},
              {plan_of({step("table")}, "the bullets become a table")}});
  PeerDocument person(
      {"Notes", "- Name: Alice", "- Role: Lead", "Claude: turn the bullets into a table"});
  m.rig->peer->write(person.whole());
  ASSERT_TRUE(m.rig->session->tick(100ms).value());
  EXPECT_EQ(m.rig->session->last_decision(), "model-a: the bullets become a table");
  EXPECT_EQ(m.rig->texts(), (std::vector<std::string>{"Notes", "Name", "Alice", "Role", "Lead"}));
  EXPECT_EQ(m.gateway->requests().size(), 2u);
}

// The decision names the model that answered, as its answer says (printable, short), else the
// model that was asked.
TEST(ModelPlanning, TheDecisionNamesTheModelThatAnswered) {
  auto answer = json::parse(plan_of({step("table")}, "a table"));
  answer["model"] = "model-b-0615\n" + std::string(200, 'x');
  ModelRig m({{listing({{"search", "bullets"}})}, {answer.dump()}});
  PeerDocument person({"Notes", "- Name: Alice", "Claude: turn the bullets into a table"});
  m.rig->peer->write(person.whole());
  ASSERT_TRUE(m.rig->session->tick(100ms).value());
  EXPECT_EQ(m.rig->session->last_decision(), "model-b-0615" + std::string(68, 'x') + "…: a table");
}

TEST(ModelPlanning, AnUnusablePlanOrAFailedCallGivesWayToKeywords) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    std::string decision;
  };
  const Case cases[] = {
      {"arguments the operation refuses",
       {{listing({{"application", "word-processor"}})},
        {plan_of({step("word-processor.document#insert-table", {{"rows", "many"}})}, "a table")}},
       "answered Unusable(\"there is no argument called `rows`\"), which the app does not export"},
      {"the provider turned it away",
       {{kelp::Error(kelp::ErrorCode::kUnavailable, "HTTP 529: overloaded_error: Overloaded")}},
       "the call failed: HTTP 529: overloaded_error: Overloaded"},
      {"no plan in time",
       {{listing(json::object()), 9000ms}},
       "the call failed: the call timed out"},
  };
  for (const auto& c : cases) {
    ModelRig m(c.replies);
    PeerDocument person({"Intro", "Claude: insert a page break"});
    m.rig->peer->write(person.whole());
    ASSERT_TRUE(m.rig->session->tick(100ms).value()) << c.name;
    EXPECT_EQ(m.rig->session->last_decision(), c.decision) << c.name;
    EXPECT_EQ(m.rig->texts(), (std::vector<std::string>{"Intro", ""}))
        << c.name << ": keywords acted";
  }
}

// What the plan could not name ("then") is answered, and as it comes before any opening step the
// plan is refused whole: nothing is touched.
TEST(ModelPlanning, ARemainderTheModelCouldNotNameIsAnswered) {
  ModelRig m(
      {{listing({{"application", "word-processor"}})},
       {plan_of({step("word-processor.document#insert-page-break")}, "a break", "order lunch")}});
  PeerDocument person({"Intro", "Claude: insert a page break and order lunch"});
  m.rig->peer->write(person.whole());
  ASSERT_TRUE(m.rig->session->tick(100ms).value());
  EXPECT_EQ(m.rig->session->last_decision(), "model-a: a break");
  EXPECT_EQ(m.rig->texts(),
            (std::vector<std::string>{
                "Intro", "Claude: I can't \"order lunch\", so I haven't done any of it."}));
}

// A room whose broker opens the photo editor on request: it then publishes the editor's
// operations and completes whatever is asked of it, noting what it was asked.
class PhotoRoomBroker {
 public:
  explicit PhotoRoomBroker(kelp::collab::testing::TestPeer& peer)
      : thread_([this, &peer] {
          while (!stop_) {
            auto m = peer.read(20);
            if (!m) continue;
            if (const auto* open = std::get_if<kelp::collab::OpenApplication>(&m->body)) {
              note("open " + open->ns);
              peer.write(kelp::collab::ActionAnswer{
                  open->request_id,
                  kelp::collab::ActionState{"act-1", "inv-1", kelp::collab::Completed{}}});
              peer.write(kelp::collab::CatalogueUpdate{{photos_route()}});
            } else if (const auto* r = std::get_if<kelp::collab::ActionRequest>(&m->body)) {
              note("action " + r->resource_id + "#" + r->action_name);
              peer.write(kelp::collab::ActionAnswer{
                  r->request_id,
                  kelp::collab::ActionState{"act-2", "inv-2", kelp::collab::Completed{}}});
            }
          }
        }) {}
  ~PhotoRoomBroker() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  static kelp::collab::PublishedRoute photos_route() {
    kelp::collab::PublishedOperation add;
    add.resource_id = "photos.album:holiday";
    add.resource_kind = "photos.album";
    add.resource_label = "Holiday";
    add.action_name = "add-photo";
    add.action_label = "Add the open photo to this album";
    return {"photos", 9, true, {add}};
  }
  void note(std::string what) {
    std::lock_guard lock(mutex_);
    asked_.push_back(std::move(what));
  }
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::vector<std::string> asked_;
  std::thread thread_;
};

// The model can name only the opening of an application that is not open yet; once the room has
// opened it, the rest of the instruction is planned again against what it publishes.
TEST(ModelPlanning, WhatOnlyAnOpenedApplicationCanDoIsPlannedAfterTheOpen) {
  ModelRig m({{response_with({{"call-1", "list_applications", json::object()}})},
              {plan_of({step("photos.app#open"), step("none")}, "the editor must be open first")},
              {listing({{"application", "photos"}})},
              {plan_of({step("broker:9:photos.album:holiday#add-photo")}, "into the album")}},
             true);
  PeerDocument person({"Intro", "Claude: add the photo to the Holiday album"});
  m.rig->peer->write(person.whole());
  PhotoRoomBroker broker(*m.rig->peer);
  bool carried_out = false;
  for (int i = 0; i < 5 && !carried_out; ++i) carried_out = m.rig->session->tick(100ms).value();
  broker.stop();
  EXPECT_TRUE(carried_out);
  EXPECT_EQ(broker.asked(),
            (std::vector<std::string>{"open photos", "action photos.album:holiday#add-photo"}));
  EXPECT_EQ(m.rig->texts(), (std::vector<std::string>{"Intro"}));
  EXPECT_EQ(m.gateway->requests().size(), 4u);
}

// Produced content is checked like any other argument before a brokered request goes out: a
// content-taking step with an argument of the wrong type is answered, and never sent.
TEST(ModelPlanning, AContentTakingStepsArgumentsAreChecked) {
  kelp::collab::PublishedOperation produce;
  produce.resource_id = "word-processor.document";
  produce.resource_kind = "word_processor.document";
  produce.resource_label = "Notes";
  produce.action_name = "summarise";
  produce.action_label = "Summarise the document";
  auto insert = produce;
  insert.action_name = "insert-text";
  insert.action_label = "Insert text at the caret";
  insert.content_kind = "text";
  insert.params = {kelp_actions::params::ActionParam::text("where", "Where it goes", true)};
  const std::string base = "broker:7:word-processor.document#";
  ModelRig m({{listing({{"application", "word-processor"}})},
              {plan_of({step(base + "summarise"), step(base + "insert-text", {{"where", 5}})},
                       "summary")}},
             true);
  m.rig->peer->write(
      kelp::collab::CatalogueUpdate{{{"word-processor", 7, true, {produce, insert}}}});
  PeerDocument person({"Intro", "Claude: summarise this and insert it"});
  m.rig->peer->write(person.whole());
  std::atomic<int> requests = 0;
  std::atomic<bool> stop = false;
  std::thread broker([&] {
    while (!stop) {
      auto message = m.rig->peer->read(20);
      if (!message) continue;
      if (const auto* r = std::get_if<kelp::collab::ActionRequest>(&message->body)) {
        ++requests;
        m.rig->peer->write(kelp::collab::ActionAnswer{
            r->request_id, kelp::collab::ActionState{
                               "act-1", "inv-1", kelp::collab::Completed{"\"a summary\"", {}}}});
      }
    }
  });
  bool carried_out = false;
  for (int i = 0; i < 5 && !carried_out; ++i) carried_out = m.rig->session->tick(100ms).value();
  stop = true;
  broker.join();
  EXPECT_TRUE(carried_out);
  EXPECT_EQ(requests, 1) << "only the summary was requested";
  EXPECT_EQ(m.rig->texts().back(),
            "Claude: I couldn't do that - the argument `where` must be text");
}

}  // namespace
}  // namespace kelp_agent
