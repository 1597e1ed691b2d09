// Carrying out instructions against a test broker: replies, refusals, recorded runs, and the
// broker's waits on a manual clock (or shortened, where the broker must answer as time passes).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "apps/agent/src/test_rig.h"
#include "apps/word-processor/src/catalogue.h"
#include "runtime/actions/door.h"
#include "runtime/folio/doc_mut.h"

namespace kelp_agent {
namespace {

using namespace std::chrono_literals;
using testing::PeerDocument;
using testing::Rig;
namespace collab = kelp::collab;

Cli unpaced() {
  Cli cli;
  cli.pace_ms = 0;
  return cli;
}

// The broker catalogue a word processor on `route` publishes for `doc`.
collab::CatalogueUpdate published(const crdt::Document& doc, std::uint64_t route) {
  collab::PublishedRoute r{"word-processor", route, true, {}};
  for (const auto& op : kelp_actions::door::survey(word_processor::catalogue(doc, word_processor::agent_view(doc)))) {
    r.operations.push_back({op.resource_id, op.resource_kind, op.resource_label, op.name, op.label,
                            op.description, op.availability, op.contract, op.params, std::nullopt});
  }
  return {{r}};
}

// `n` bullets and then `instruction`.
std::vector<std::string> bullets_then(std::size_t n, const std::string& instruction) {
  std::vector<std::string> out(n, "- a bullet");
  out.push_back(instruction);
  return out;
}

template <typename T>
std::vector<T> sent_of(const std::vector<collab::Message>& messages) {
  std::vector<T> out;
  for (const auto& m : messages) {
    if (const auto* body = std::get_if<T>(&m.body)) out.push_back(*body);
  }
  return out;
}

TEST(Execution, RecipesRewriteTheDocumentAndRecordTheRun) {
  Rig rig(unpaced());
  PeerDocument person({"Notes", "- Name: Alice, Admin", "- Role - Lead - Ops", "Claude: turn the bullets into a table"});
  rig.peer->write(person.whole());
  ASSERT_TRUE(rig.session->tick(100ms).value());
  EXPECT_EQ(rig.texts(), (std::vector<std::string>{"Notes", "Name", "Alice, Admin", "", "Role", "Lead", "Ops"}));
  EXPECT_EQ(rig.session->last_decision(), "no api key");
  // The person's replica takes the agent's changes and sees the run in the history.
  for (const auto& bytes : sent_of<collab::DocumentBytes>(rig.sent())) {
    ASSERT_TRUE(person.doc.load_incremental(crdt::ByteView(bytes.bytes)));
  }
  const auto runs = person.doc.keys(person.h.runs).value();
  ASSERT_EQ(runs.size(), 1u);
  auto run = folio::model::read_obj(person.doc, person.h.runs, runs[0], crdt::ObjType::kMap).value();
  EXPECT_EQ(folio::model::read_str(person.doc, run, "instruction"), "turn the bullets into a table");
  EXPECT_EQ(folio::model::read_str(person.doc, run, "assigner"), person.doc.actor().to_hex());
  auto steps = folio::model::read_obj(person.doc, run, "steps", crdt::ObjType::kList).value();
  EXPECT_EQ(person.doc.length(steps).value(), 8u);  // the table, five cells, the bullets, the instruction
}

// A person's edits that reach the agent while it makes a table: the bullet they edited and the
// bullet they added stay, in the agent's replica and in theirs, and the answer names both.
TEST(Execution, BulletsEditedOrAddedDuringATableRunAreKeptAndNamed) {
  Rig rig(Cli{});  // paced: the person's changes arrive during the pauses
  PeerDocument person({"Notes", "- Load time: down by half", "- Errors: fewer", "Claude: turn the bullets into a table"});
  rig.peer->write(person.whole());
  // Written before the agent has even read the document, so queued behind it: the run reads the
  // bullets first and takes this in during its first pause.
  folio::DocMut mut(person.doc, person.h);
  auto ids = folio::seeded_id_gen(person.doc);
  ASSERT_TRUE(mut.splice_text(person.blocks[1], 23, 0, " (urgent)"));
  auto added = mut.insert_block(person.blocks[1], "list_item", ids);
  ASSERT_TRUE(added);
  ASSERT_TRUE(mut.splice_text(*added, 0, 0, "Cost: the same"));
  person.doc.commit();
  rig.peer->write(collab::DocumentBytes{"so.kelp.word-processor", collab::DocumentKind::kIncremental,
                                        person.doc.save_incremental()});
  ASSERT_TRUE(rig.session->tick(100ms).value());
  const std::string answer =
      "Claude: I made the table, but kept the bullet \"Load time: down by half (urgent)\" because it "
      "was edited meanwhile and the new bullet \"Cost: the same\" because it was added meanwhile.";
  const std::vector<std::string> expected = {"Notes", "Load time: down by half (urgent)", "Cost: the same",
                                             "Load time", "down by half", "Errors", "fewer", answer};
  EXPECT_EQ(rig.texts(), expected);
  for (const auto& bytes : sent_of<collab::DocumentBytes>(rig.sent())) {
    ASSERT_TRUE(person.doc.load_incremental(crdt::ByteView(bytes.bytes)));
  }
  std::vector<std::string> theirs;
  const auto blocks = folio::model::materialize(person.doc, person.h).value();
  for (const auto& b : blocks) theirs.push_back(b.text);
  EXPECT_EQ(theirs, expected);
}

// "Claude: stop" written while the agent makes a table: the run ends after the step in hand
// (the table, made when the pause takes the stop in), what was done stays, the stop paragraph
// goes, the answer says how far the run got, and the record says it was stopped.
TEST(Execution, AStopParagraphEndsTheRunAfterTheStepInHand) {
  Rig rig(Cli{});  // paced: the stop arrives during the first pause
  PeerDocument person({"Notes", "- Load time: down by half", "- Errors: fewer", "Claude: turn the bullets into a table"});
  rig.peer->write(person.whole());
  rig.peer->write(collab::DocumentBytes{"so.kelp.word-processor", collab::DocumentKind::kIncremental,
                                        person.append("CLAUDE: stop!")});
  ASSERT_TRUE(rig.session->tick(100ms).value());
  const std::vector<std::string> expected = {"Notes", "Load time: down by half", "Errors: fewer", "", "", "", "",
                                             "Claude: I stopped after 1 of 6 steps."};
  EXPECT_EQ(rig.texts(), expected);
  for (const auto& bytes : sent_of<collab::DocumentBytes>(rig.sent())) {
    ASSERT_TRUE(person.doc.load_incremental(crdt::ByteView(bytes.bytes)));
  }
  const auto runs = person.doc.keys(person.h.runs).value();
  ASSERT_EQ(runs.size(), 1u);
  auto run = folio::model::read_obj(person.doc, person.h.runs, runs[0], crdt::ObjType::kMap).value();
  EXPECT_EQ(folio::model::read_str(person.doc, run, "decision"), "no api key; stopped after 1 of 6 steps");
  // Nothing is left to act on: the stop was the agent's own command, not an instruction.
  EXPECT_FALSE(rig.session->tick(100ms).value());
}

// The room goes away after the agent read its document: the first thing the run sends fails,
// and the run ends there with the link's error, before any step touches the replica.
TEST(Execution, ALostLinkEndsTheRunBeforeAnotherStep) {
  Rig rig(unpaced());
  PeerDocument person({"Notes", "- Load time: down by half", "- Errors: fewer", "Claude: turn the bullets into a table"});
  rig.peer->write(person.whole());
  rig.peer->close();
  auto ticked = rig.session->tick(100ms);
  ASSERT_FALSE(ticked);
  EXPECT_EQ(ticked.error().code(), kelp::ErrorCode::kUnavailable) << ticked.error().report();
  EXPECT_NE(ticked.error().report().find("send to the room"), std::string::npos) << ticked.error().report();
  EXPECT_EQ(rig.texts(), (std::vector<std::string>{"Notes", "Load time: down by half", "Errors: fewer",
                                                   "Claude: turn the bullets into a table"}));
}

TEST(Execution, RepliesTakeThePlaceOfTheInstruction) {
  struct Case {
    std::vector<std::string> paragraphs;
    std::string reply;
  };
  const Case cases[] = {
      {{"Claude: order lunch"}, "Claude: I can't \"order lunch\", so I haven't done any of it."},
      {{"Claude: insert"}, "Claude: I can't \"insert — that could mean insert table or insert page break. Which one?\", so I haven't done any of it."},
      {{"Claude: add a caption"}, "Claude: there is no image in this document to caption."},
      {{"Intro", "Claude: turn the bullets into a table"}, "Claude: I looked for bullets above this line and found none."},
      {bullets_then(101, "Claude: turn the bullets into a table"),
       "Claude: a table holds at most 100 rows and columns, and these bullets would need more, so I "
       "left them as they are."},
      {{"Claude: make the draft a document"},
       "Claude: I found no section labels in this draft (short lines each followed by a longer "
       "paragraph), so I left it as it is."},
      {{"- a bullet", "Claude: Stop."}, "Claude: there is nothing to stop."},
      {{"Quarterly review", "Some words about it.", "Claude: make the draft a document"},
       "Claude: I found no section labels in this draft (short lines each followed by a longer "
       "paragraph), so I left it as it is."},
  };
  for (const auto& c : cases) {
    Rig rig(unpaced());
    PeerDocument person(c.paragraphs);
    rig.peer->write(person.whole());
    ASSERT_TRUE(rig.session->tick(100ms).value()) << c.reply;
    EXPECT_EQ(rig.texts().back(), c.reply);
    // The reply is the agent's own words: read again, it is not an instruction.
    rig.peer->write(person.whole());
    EXPECT_FALSE(rig.session->tick(100ms).value());
  }
}

// Every answer stays in the document, above whatever is written next: none of them keeps the
// agent from taking the instructions after it, and none is taken as one.
TEST(Execution, AnswersLeftInTheDocumentDoNotHideLaterInstructions) {
  Rig rig(unpaced());
  PeerDocument person({"Intro", "Claude: order lunch"});
  rig.peer->write(person.whole());
  ASSERT_TRUE(rig.session->tick(100ms).value());
  const auto send = [&](const std::string& paragraph) {
    rig.peer->write(collab::DocumentBytes{
        "so.kelp.word-processor", collab::DocumentKind::kIncremental, person.append(paragraph)});
  };
  send("Claude: stop");
  ASSERT_TRUE(rig.session->tick(100ms).value());
  send("Claude: undo");
  ASSERT_TRUE(rig.session->tick(100ms).value());
  send("Claude: make the draft a document");
  ASSERT_TRUE(rig.session->tick(100ms).value());
  EXPECT_EQ(rig.texts(),
            (std::vector<std::string>{
                "Intro", "Claude: I can't \"order lunch\", so I haven't done any of it.",
                "Claude: there is nothing to stop.", "Claude: there is nothing of mine to undo.",
                "Claude: I found no section labels in this draft (short lines each followed by a "
                "longer paragraph), so I left it as it is."}));
  send("Claude: insert a page break");
  ASSERT_TRUE(rig.session->tick(100ms).value());
  const auto texts = rig.texts();
  EXPECT_EQ(texts.size(), 6u) << "the break is in";
  EXPECT_EQ(std::ranges::count(texts, "Claude: insert a page break"), 0)
      << "and its instruction gone";
  EXPECT_FALSE(rig.session->tick(100ms).value()) << "nothing is left to take";
}

// A person rewords the instruction while the agent carries it out: their words stay, the answer
// after them says what was done, and the next instruction is taken as usual.
TEST(Execution, AnInstructionEditedDuringItsRunIsAnsweredAndTheNextIsTaken) {
  Rig rig(Cli{});  // paced: the edit arrives during the first pause
  PeerDocument person({"Notes", "- Load time: down by half", "- Errors: fewer",
                       "Claude: turn the bullets into a table"});
  rig.peer->write(person.whole());
  folio::DocMut mut(person.doc, person.h);
  ASSERT_TRUE(mut.splice_text(person.blocks[3], 37, 0, ", thanks"));
  person.doc.commit();
  rig.peer->write(collab::DocumentBytes{
      "so.kelp.word-processor", collab::DocumentKind::kIncremental, person.doc.save_incremental()});
  ASSERT_TRUE(rig.session->tick(100ms).value());
  const std::vector<std::string> expected = {
      "Notes",
      "Load time",
      "down by half",
      "Errors",
      "fewer",
      "Claude: turn the bullets into a table, thanks",
      "Claude: I did \"turn the bullets into a table\"; you changed the instruction while I "
      "worked, so I left it as you wrote it."};
  EXPECT_EQ(rig.texts(), expected);
  for (const auto& bytes : sent_of<collab::DocumentBytes>(rig.sent())) {
    ASSERT_TRUE(person.doc.load_incremental(crdt::ByteView(bytes.bytes)));
  }
  rig.peer->write(collab::DocumentBytes{
      "so.kelp.word-processor", collab::DocumentKind::kIncremental, person.append("Claude: stop")});
  ASSERT_TRUE(rig.session->tick(100ms).value());
  const auto texts = rig.texts();  // the new paragraph follows the person's last one
  EXPECT_EQ(std::ranges::count(texts, "Claude: there is nothing to stop."), 1) << texts.size();
}

// A person whose copy lags behind types into a bullet after the agent's table run removed it:
// the bullet comes back where it stood, with their words, and the agent says so; a later undo
// of the run leaves their words where they are.
TEST(Execution, WordsTypedIntoABulletAfterItsRemovalAreBroughtBack) {
  Rig rig(unpaced());
  PeerDocument person(
      {"Notes", "- Editor: shipped", "- Load time: down", "Claude: turn the bullets into a table"});
  rig.peer->write(person.whole());
  ASSERT_TRUE(rig.session->tick(100ms).value());
  ASSERT_EQ(rig.texts(),
            (std::vector<std::string>{"Notes", "Editor", "shipped", "Load time", "down"}));
  {
    folio::DocMut mut(person.doc, person.h);  // the agent's run has not reached this copy
    ASSERT_TRUE(mut.splice_text(person.blocks[1], 15, 0, " (twice!)"));
    person.doc.commit();
  }
  rig.peer->write(collab::DocumentBytes{
      "so.kelp.word-processor", collab::DocumentKind::kIncremental, person.doc.save_incremental()});
  (void)rig.session->tick(100ms).value();
  const std::string answer =
      "Claude: I brought back the bullet \"Editor: shipped (twice!)\" because it was edited after "
      "I removed it.";
  EXPECT_EQ(rig.texts(), (std::vector<std::string>{"Notes", "Editor: shipped (twice!)", answer,
                                                   "Editor", "shipped", "Load time", "down"}));
  for (const auto& bytes : sent_of<collab::DocumentBytes>(rig.sent())) {
    ASSERT_TRUE(person.doc.load_incremental(crdt::ByteView(bytes.bytes)));
  }
  rig.peer->write(collab::DocumentBytes{
      "so.kelp.word-processor", collab::DocumentKind::kIncremental, person.append("Claude: undo")});
  ASSERT_TRUE(rig.session->tick(100ms).value());
  const auto texts = rig.texts();
  EXPECT_EQ(std::ranges::count(texts, "Editor: shipped (twice!)"), 1) << "their words stay";
  EXPECT_EQ(std::ranges::count(texts, "Load time: down"), 1) << "the other bullet is back";
  EXPECT_EQ(std::ranges::count(texts, "shipped"), 0) << "the table is gone";
}

// A block brought back while a later run is under way is named in that run's answer, but it is
// not that run's work: undoing the run leaves it, with the words that brought it back.
TEST(Execution, ABlockBroughtBackDuringARunStaysWhenThatRunIsUndone) {
  Rig rig(Cli{});  // paced: the late words arrive during the heading pass's pause
  PeerDocument person({"Summary", "The team shipped the editor to every room this week.", "Plans",
                       "We ship the photo library to every room next month.", "- Editor: shipped",
                       "- Load time: down", "Claude: turn the bullets into a table"});
  rig.peer->write(person.whole());
  ASSERT_TRUE(rig.session->tick(100ms).value());
  // The person, whose copy has not taken the table in yet, asks for the heading pass and then
  // types into a bullet the table run removed.
  const auto ask = person.append("Claude: make the draft a document");
  {
    folio::DocMut mut(person.doc, person.h);
    ASSERT_TRUE(mut.splice_text(person.blocks[4], 15, 0, " (twice!)"));
    person.doc.commit();
  }
  rig.peer->write(
      collab::DocumentBytes{"so.kelp.word-processor", collab::DocumentKind::kIncremental, ask});
  rig.peer->write(collab::DocumentBytes{
      "so.kelp.word-processor", collab::DocumentKind::kIncremental, person.doc.save_incremental()});
  ASSERT_TRUE(rig.session->tick(100ms).value());
  auto texts = rig.texts();
  ASSERT_EQ(std::ranges::count(texts, "Editor: shipped (twice!)"), 1)
      << ::testing::PrintToString(texts);
  for (const auto& bytes : sent_of<collab::DocumentBytes>(rig.sent())) {
    ASSERT_TRUE(person.doc.load_incremental(crdt::ByteView(bytes.bytes)));
  }
  rig.peer->write(collab::DocumentBytes{
      "so.kelp.word-processor", collab::DocumentKind::kIncremental, person.append("Claude: undo")});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.session->tick(100ms));
  texts = rig.texts();
  EXPECT_EQ(std::ranges::count(texts, "Editor: shipped (twice!)"), 1)
      << ::testing::PrintToString(texts);
}

// A suggested table, then a person's edit, then the person settles the suggestions: a bullet
// edited since its removal was suggested is not removed by accepting, and a table with an edited
// cell is not removed by rejecting or undoing; the answer names what stayed, as an undo does.
TEST(Execution, SettlingSuggestionsKeepsWhatPeopleWroteSince) {
  struct Case {
    std::string edit;  // the text of the block the person edits
    std::string ask;
    std::string answer;
    std::vector<std::string> stays, goes;
  };
  const std::string table = "\"turn the bullets into a table\"";
  const std::vector<Case> cases = {
      {"Editor: shipped",
       "Claude: accept",
       "Claude: I accepted my suggestions for " + table +
           ", but left the bullet \"Editor: shipped (twice!)\" because it was edited since.",
       {"Editor: shipped (twice!)", "Editor", "shipped", "Load time", "down"},
       {"Load time: down"}},
      {"shipped",
       "Claude: reject",
       "Claude: I rejected my suggestions for " + table +
           ", but left the table because its cell \"shipped (twice!)\" was edited since.",
       {"Editor: shipped", "Load time: down", "Editor", "shipped (twice!)", "Load time", "down"},
       {}},
      {"shipped",
       "Claude: undo",
       "Claude: I undid " + table +
           ", but left the table because its cell \"shipped (twice!)\" was edited since.",
       {"Editor: shipped", "Load time: down", "Editor", "shipped (twice!)", "Load time", "down"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ask);
    Cli cli = unpaced();
    cli.suggest = true;
    Rig rig(cli);
    PeerDocument person({"Notes", "- Editor: shipped", "- Load time: down",
                         "Claude: turn the bullets into a table"});
    rig.peer->write(person.whole());
    ASSERT_TRUE(rig.session->tick(100ms).value());
    for (const auto& bytes : sent_of<collab::DocumentBytes>(rig.sent())) {
      ASSERT_TRUE(person.doc.load_incremental(crdt::ByteView(bytes.bytes)));
    }
    const auto blocks = folio::model::materialize(person.doc, person.h).value();
    const auto edited = std::ranges::find(blocks, c.edit, &folio::model::BlockView::text);
    ASSERT_NE(edited, blocks.end());
    {
      folio::DocMut mut(person.doc, person.h);
      ASSERT_TRUE(mut.splice_text(edited->id, c.edit.size(), 0, " (twice!)"));
      person.doc.commit();
    }
    rig.peer->write(collab::DocumentBytes{"so.kelp.word-processor",
                                          collab::DocumentKind::kIncremental,
                                          person.doc.save_incremental()});
    rig.peer->write(collab::DocumentBytes{
        "so.kelp.word-processor", collab::DocumentKind::kIncremental, person.append(c.ask)});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.session->tick(100ms));
    const auto texts = rig.texts();
    EXPECT_EQ(std::ranges::count(texts, c.answer), 1) << ::testing::PrintToString(texts);
    for (const auto& text : c.stays) EXPECT_EQ(std::ranges::count(texts, text), 1) << text;
    for (const auto& text : c.goes) EXPECT_EQ(std::ranges::count(texts, text), 0) << text;
  }
}

TEST(Execution, AnEmptyInstructionWaitsForItsWords) {
  Rig rig(unpaced());
  PeerDocument person({"Claude:"});
  rig.peer->write(person.whole());
  EXPECT_FALSE(rig.session->tick(100ms).value());
  EXPECT_EQ(rig.texts(), (std::vector<std::string>{"Claude:"}));
  folio::DocMut mut(person.doc, person.h);
  ASSERT_TRUE(mut.splice_text(person.blocks[0], 7, 0, " insert a page break"));
  person.doc.commit();
  rig.peer->write(collab::DocumentBytes{"so.kelp.word-processor", collab::DocumentKind::kIncremental,
                                        person.doc.save_incremental()});
  EXPECT_TRUE(rig.session->tick(100ms).value());
}

TEST(Execution, UnlistedOperationsRunLocallyAfterTheCatalogueWait) {
  Rig rig(unpaced());
  PeerDocument person({"Intro", "Claude: insert a page break"});
  rig.peer->write(person.whole());
  // Arriving while the agent waits for the broker: held during the wait, then taken in (in
  // order) before the run removes the instruction, so the replica is current when it does.
  rig.peer->write(collab::StateRequest{"so.kelp.word-processor", std::nullopt, 5}, 5);
  rig.peer->write(collab::DocumentBytes{"so.kelp.word-processor", collab::DocumentKind::kIncremental,
                                        person.append("typed meanwhile")});
  auto& clock = static_cast<kelp::ManualClock&>(*rig.clock);
  const auto before = clock.now();
  ASSERT_TRUE(rig.session->tick(100ms).value());
  EXPECT_GE(clock.now() - before, 2s);
  EXPECT_EQ(rig.texts(), (std::vector<std::string>{"Intro", "", "typed meanwhile"}));
  const auto sent = rig.sent();
  const auto answers = sent_of<collab::DocumentBytes>(sent);
  const auto whole = std::ranges::find(answers, collab::DocumentKind::kWhole, &collab::DocumentBytes::kind);
  ASSERT_NE(whole, answers.end()) << "the state request was answered during the run";
  ASSERT_NE(std::next(whole), answers.end()) << "then the instruction was removed";
  EXPECT_EQ(std::next(whole)->kind, collab::DocumentKind::kIncremental);
  EXPECT_FALSE(rig.session->tick(100ms).value());
}

TEST(Execution, AnUnansweredBrokerRequestIsReported) {
  Rig rig(unpaced());
  PeerDocument person({"Intro", "Claude: insert a table"});
  rig.peer->write(published(person.doc, 7));
  rig.peer->write(person.whole());
  ASSERT_FALSE(rig.session->tick(100ms).value());
  ASSERT_TRUE(rig.session->tick(100ms).value());
  const auto requests = sent_of<collab::ActionRequest>(rig.sent());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].route, 7u);
  EXPECT_EQ(requests[0].request_id, 1u);
  EXPECT_EQ(requests[0].action_name, "insert-table");
  EXPECT_EQ(rig.texts().back(), "Claude: I couldn't do that - the broker did not answer the action request");
}

// A broker that answers as a real one would, from another thread, while the session waits on
// the system clock with shortened limits: `answer` gives the state for each request and status
// query (their request numbers are answered).
class AnsweringBroker {
 public:
  using Answer = std::function<collab::ActionState(const collab::Message&)>;
  AnsweringBroker(kelp::collab::testing::TestPeer& peer, Answer answer)
      : thread_([this, &peer, answer = std::move(answer)] {
          while (!stop_) {
            auto m = peer.read(50);
            if (!m) continue;
            if (const auto* r = std::get_if<collab::ActionRequest>(&m->body)) {
              ++requests_;
              peer.write(collab::ActionAnswer{r->request_id, answer(*m)});
            } else if (const auto* q = std::get_if<collab::ActionStatusQuery>(&m->body)) {
              ++queries_;
              peer.write(collab::ActionAnswer{q->request_id, answer(*m)});
            }
          }
        }) {}
  ~AnsweringBroker() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int queries() const { return queries_; }
  int requests() const { return requests_; }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<int> queries_ = 0;
  std::atomic<int> requests_ = 0;
  std::thread thread_;
};

// Passes until one carries an instruction out (at most five).
bool carry_out(Rig& rig) {
  for (int i = 0; i < 5; ++i) {
    if (rig.session->tick(100ms).value()) return true;
  }
  return false;
}

TEST(Execution, AnAdmittedActionThatNeverEndsIsGivenUp) {
  BrokerWaits waits{2s, 2s, 10ms, 300ms};
  Rig rig(unpaced(), waits, std::make_unique<kelp::SystemClock>());
  PeerDocument person({"Intro", "Claude: insert a table"});
  rig.peer->write(published(person.doc, 7));
  rig.peer->write(person.whole());
  AnsweringBroker broker(*rig.peer, [](const collab::Message&) {
    return collab::ActionState{"act-9", "inv-1", collab::Running{"{}", "working"}};
  });
  const bool carried_out = carry_out(rig);
  broker.stop();
  EXPECT_TRUE(carried_out);
  EXPECT_GE(broker.queries(), 3);
  EXPECT_EQ(rig.texts().back(), "Claude: action act-9 was admitted but did not reach a terminal state in time");
}

TEST(Execution, CompletedBrokerActionsLetTheRunFinish) {
  BrokerWaits waits{2s, 2s, 10ms, 2s};
  Rig rig(unpaced(), waits, std::make_unique<kelp::SystemClock>());
  PeerDocument person({"Intro", "Claude: reset the zoom"});
  rig.peer->write(published(person.doc, 7));
  rig.peer->write(person.whole());
  AnsweringBroker broker(*rig.peer, [](const collab::Message& m) {
    if (std::holds_alternative<collab::ActionRequest>(m.body)) {
      return collab::ActionState{"act-1", "inv", collab::Queued{}};
    }
    return collab::ActionState{"act-1", "inv", collab::Completed{"1", {}}};
  });
  const bool carried_out = carry_out(rig);
  broker.stop();
  EXPECT_TRUE(carried_out);
  EXPECT_EQ(rig.texts(), (std::vector<std::string>{"Intro"}));  // done: the instruction is gone
}

// A step asked for twice is done twice, unless its contract says doing it again changes
// nothing (a window's zoom): then the repeat is skipped.
TEST(Execution, AStepAskedForTwiceIsDoneTwiceUnlessItIsIdempotent) {
  struct Case {
    const char* instruction;
    int requests;
  };
  const Case cases[] = {
      {"Claude: reset the zoom and reset the zoom", 1},
      {"Claude: insert a page break and then insert a page break", 2},
  };
  for (const auto& c : cases) {
    BrokerWaits waits{2s, 2s, 10ms, 2s};
    Rig rig(unpaced(), waits, std::make_unique<kelp::SystemClock>());
    PeerDocument person({"Intro", c.instruction});
    rig.peer->write(published(person.doc, 7));
    rig.peer->write(person.whole());
    AnsweringBroker broker(*rig.peer, [](const collab::Message&) {
      return collab::ActionState{"act-1", "inv", collab::Completed{"1", {}}};
    });
    const bool carried_out = carry_out(rig);
    broker.stop();
    EXPECT_TRUE(carried_out) << c.instruction;
    EXPECT_EQ(broker.requests(), c.requests) << c.instruction;
    EXPECT_EQ(rig.texts(), (std::vector<std::string>{"Intro"})) << c.instruction;
  }
}

}  // namespace
}  // namespace kelp_agent
