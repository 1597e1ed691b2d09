// The people in the room: only what people wrote is an instruction, a run acts with the rights
// of whoever asked, a model's plan does only what the person's words ask for (the rest is put to
// them), and a run is taken back by whoever asked for it or an admin.
#include <gtest/gtest.h>

#include "apps/agent/src/test_rig.h"

namespace kelp_agent {
namespace {

using namespace std::chrono_literals;
namespace collab = kelp::collab;
using collab::MemberKind;
using kelp_actions::Permission;
using testing::listing;
using testing::ModelRig;
using testing::PeerDocument;
using testing::plan_of;
using testing::Rig;
using testing::step;
using Texts = std::vector<std::string>;

// Ann's rights are the parameter, with write as the default. Bo can write, Cy is an admin, and
// there is one agent and one application member. The tests write under the actor strings in each
// member's last field ("ann", "bo", "Helper#1", "writer").
collab::Roster roster(Permission ann = Permission::kWrite) {
  return {
      {{"person:ann", "Ann", MemberKind::kPerson, ann, {"ann"}},
       {"person:bo", "Bo", MemberKind::kPerson, Permission::kWrite, {"bo"}},
       {"person:cy", "Cy", MemberKind::kPerson, Permission::kAdmin, {"cy"}},
       {"agent:Helper", "Helper", MemberKind::kAgent, Permission::kWrite, {"Helper#1"}},
       {"application:writer", "writer", MemberKind::kApplication, Permission::kWrite, {"writer"}}}};
}

// Every test here starts from these settings, with pace_ms set to zero.
Cli unpaced() {
  Cli cli;
  cli.pace_ms = 0;
  return cli;
}

// Passes until the session carried something out, or a few passes went by: whether it did.
bool acted(Rig& rig) {
  // Up to four ticks of 20ms each, returning at the first that carried something out. Tests call
  // this again after an answer to show that nothing more happens.
  for (int pass = 0; pass < 4; ++pass) {
    if (rig.session->tick(20ms).value()) return true;
  }
  return false;
}

// `person` writes `text` as `actor` and sends it to the session.
void write_as(Rig& rig, PeerDocument& person, const char* actor, const std::string& text) {
  // The actor is set before appending, so the new text is written by that actor. Only the appended
  // change is sent, as an incremental document, where the tests' first write sends person.whole().
  person.doc.set_actor(crdt::ActorId::from_string(actor));
  rig.peer->write(collab::DocumentBytes{"so.kelp.word-processor",
                                        collab::DocumentKind::kIncremental, person.append(text)});
}

// Ann is a person with write rights, so the page break replaces her instruction with an empty
// paragraph. The agent Helper#1 gets no answer at all. The application "writer" and "mallory", who
// is not in the roster, both get the refusal appended once.
TEST(People, OnlyWhatPeopleWroteIsAnInstruction) {
  const std::string asked = "Claude: insert a page break";
  const std::string only_people = "Claude: I only take instructions from people in this room.";
  struct Case {
    const char* writer;
    bool answered;
    Texts expected;
  };
  const Case cases[] = {
      {"ann", true, {"Intro", ""}},
      {"Helper#1", false, {"Intro", asked}},  // agents never talk each other into a loop
      {"writer", true, {"Intro", asked, only_people}},
      {"mallory", true, {"Intro", asked, only_people}},
  };
  for (const auto& c : cases) {
    // A fresh rig for each case, so no answer or state carries over into the next writer.
    Rig rig(unpaced());
    rig.peer->write(roster());
    PeerDocument person({"Intro"});
    person.doc.set_actor(crdt::ActorId::from_string(c.writer));
    person.append(asked);
    rig.peer->write(person.whole());
    EXPECT_EQ(acted(rig), c.answered) << c.writer;
    EXPECT_EQ(rig.texts(), c.expected) << c.writer;
    // A second round of passes must do nothing: the same instruction is never answered twice.
    EXPECT_FALSE(acted(rig)) << c.writer;
    EXPECT_EQ(rig.texts(), c.expected) << c.writer << ": answered once";
  }
}

// "writer" is refused once the roster names it an application; with no roster written, it is
// obeyed.
TEST(People, WithoutARosterAnyoneWhoWritesInstructsAsBefore) {
  Rig rig(unpaced());
  PeerDocument person({"Intro"});
  person.doc.set_actor(crdt::ActorId::from_string("writer"));
  person.append("Claude: insert a page break");
  rig.peer->write(person.whole());
  EXPECT_TRUE(acted(rig));
  EXPECT_EQ(rig.texts(), (Texts{"Intro", ""}));
}

// With the allow list set to Bo, the first write, whose author is not set here, is refused in Bo's
// name. Bo's own instruction then inserts the page break, leaving an empty last paragraph.
TEST(People, TheAllowListNarrowsWhoMayInstruct) {
  auto cli = unpaced();
  cli.allow = {"Bo"};
  Rig rig(cli);
  rig.peer->write(roster());
  PeerDocument person({"Intro", "Claude: insert a page break"});
  rig.peer->write(person.whole());
  EXPECT_TRUE(acted(rig));
  EXPECT_EQ(rig.texts(), (Texts{"Intro", "Claude: insert a page break",
                                "Claude: I only take instructions from Bo."}));
  write_as(rig, person, "bo", "Claude: insert a page break");
  EXPECT_TRUE(acted(rig));
  EXPECT_EQ(rig.texts().back(), "");
}

// Ann holds only comment rights, so no table is made, and the reply names the rights she lacks.
TEST(People, ACommenterIsToldTheirRightsFallShort) {
  Rig rig(unpaced());
  rig.peer->write(roster(Permission::kComment));
  PeerDocument person(
      {"Notes", "- Name: Alice", "- Role: Lead", "Claude: turn the bullets into a table"});
  rig.peer->write(person.whole());
  EXPECT_TRUE(acted(rig));
  EXPECT_EQ(rig.texts(),
            (Texts{"Notes", "Name: Alice", "Role: Lead",
                   "Claude: I can't do that for you: you may only comment on this document."}));
}

// Bo wrote the undo without having asked for the page break, so he is refused in words that name
// Ann and her instruction. Cy is an admin, and his undo removes the empty paragraph, which moves
// the refusal up to index 1.
TEST(People, ARunIsTakenBackByWhoeverAskedForItOrAnAdmin) {
  Rig rig(unpaced());
  rig.peer->write(roster());
  PeerDocument person({"Intro", "Claude: insert a page break"});
  rig.peer->write(person.whole());
  ASSERT_TRUE(acted(rig));
  ASSERT_EQ(rig.texts(), (Texts{"Intro", ""}));
  const std::string refused =
      "Claude: only Ann, who asked for \"insert a page break\", or an admin may undo it.";
  write_as(rig, person, "bo", "Claude: undo");
  ASSERT_TRUE(acted(rig));
  EXPECT_EQ(rig.texts(), (Texts{"Intro", "", refused}));
  write_as(rig, person, "cy", "Claude: undo");
  ASSERT_TRUE(acted(rig));
  EXPECT_EQ(rig.texts().at(1), refused) << "the page break is gone: " << rig.texts().size();
}

TEST(People, APlanBeyondTheAskIsPutToThePersonAndCarriedOutOnTheirYes) {
  // The scripted model answers first with a search listing and then with a plan of one table step
  // and its reason, so two model requests make up the run.
  ModelRig m({{listing({{"search", "table"}})}, {plan_of({step("table")}, "a table tidies it")}},
             false, unpaced());
  auto& rig = *m.rig;
  rig.peer->write(roster());
  PeerDocument person({"Notes", "- Name: Alice", "- Role: Lead", "Claude: tidy the notes"});
  rig.peer->write(person.whole());
  ASSERT_TRUE(acted(rig));
  EXPECT_EQ(rig.session->last_decision(), "model-a: a table tidies it");
  EXPECT_EQ(rig.texts(),
            (Texts{"Notes", "Name: Alice", "Role: Lead",
                   "Claude: before I do this, I need your yes. I would make a table in the "
                   "document: you did not ask for a table. Write \"Claude: yes\" to go ahead, or "
                   "\"Claude: no\" to leave it."}));
  // Bo can write, but only Ann, who asked, may answer the question.
  write_as(rig, person, "bo", "Claude: yes");
  ASSERT_TRUE(acted(rig));
  EXPECT_EQ(rig.texts().back(),
            "Claude: only Ann may answer my question about \"tidy the notes\".");
  // The trailing "!" still counts as a yes, and the held table is made without asking the model
  // again.
  write_as(rig, person, "ann", "Claude: yes!");
  ASSERT_TRUE(acted(rig));
  const auto texts = rig.texts();
  EXPECT_NE(std::ranges::find(texts, "Alice"), texts.end())
      << "the table was made: " << ::testing::PrintToString(texts);
  EXPECT_EQ(std::ranges::find(texts, "Name: Alice"), texts.end());
  EXPECT_EQ(m.gateway->requests().size(), 2u) << "the yes is not planned again";
}

// Suggestions are themselves put to people, who accept or reject them: under --suggest an edit
// of the document the person did not name goes ahead as one, where anything else is asked.
TEST(People, UnderSuggestEditsOfTheDocumentGoAheadAsSuggestions) {
  // This is the same plan as the previous test, but with suggest set: the table appears and no
  // reply asks for a yes.
  auto cli = unpaced();
  cli.suggest = true;
  ModelRig m({{listing({{"search", "table"}})}, {plan_of({step("table")}, "a table tidies it")}},
             false, cli);
  auto& rig = *m.rig;
  rig.peer->write(roster());
  PeerDocument person({"Notes", "- Name: Alice", "- Role: Lead", "Claude: tidy the notes"});
  rig.peer->write(person.whole());
  ASSERT_TRUE(acted(rig));
  const auto texts = rig.texts();
  EXPECT_NE(std::ranges::find(texts, "Alice"), texts.end()) << ::testing::PrintToString(texts);
  EXPECT_TRUE(std::ranges::none_of(
      texts, [](const std::string& t) { return t.find("before I do this") != std::string::npos; }));
}

TEST(People, ANoLeavesThePlanAndAnAnswerWithoutAQuestionSaysSo) {
  ModelRig m({{listing({{"search", "table"}})}, {plan_of({step("table")}, "a table tidies it")}},
             false, unpaced());
  auto& rig = *m.rig;
  rig.peer->write(roster());
  // A "yes" written before any question is answered with a plain statement, and nothing is done.
  PeerDocument person({"Notes", "- Name: Alice", "Claude: yes"});
  rig.peer->write(person.whole());
  ASSERT_TRUE(acted(rig));
  EXPECT_EQ(rig.texts().back(), "Claude: I have asked nothing to answer.");
  write_as(rig, person, "ann", "Claude: tidy the notes");
  ASSERT_TRUE(acted(rig));
  write_as(rig, person, "ann", "Claude: no thanks");
  ASSERT_TRUE(acted(rig));
  // The question at index 3 is compared with itself, since its wording is pinned in the previous
  // test. The "no thanks" appends the reply that the ask was left, and the notes stay as they
  // were.
  EXPECT_EQ(rig.texts(),
            (Texts{"Notes", "Name: Alice", "Claude: I have asked nothing to answer.",
                   rig.texts().at(3), "Claude: all right, I left \"tidy the notes\"."}));
}

}  // namespace
}  // namespace kelp_agent
