/*
 * These tests drive a Session through testing::Rig: the peer side writes collab messages, each
 * tick(...) runs one pass with the given wait, and rig.sent() returns what the session sent since
 * the previous read, so a discarded call clears it. They check four things. First, the failure
 * message and the number of state requests when no document arrives. Second, taking a whole
 * document and answering state requests for its app only. Third, one re-ask when an incremental
 * change does not fit. Fourth, the error when the link closes.
 */
#include "apps/agent/src/session.h"

#include <gtest/gtest.h>

#include "apps/agent/src/test_rig.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"

namespace kelp_agent {
namespace {

namespace collab = kelp::collab;

using testing::kRoom;
using testing::Rig;

// Builds the saved bytes of a one-paragraph document under actor "ann". A peer can send these
// bytes as a kWhole DocumentBytes. The schema is committed before the DocMut inserts the first
// block at the start, which is the std::nullopt position, and writes `paragraph` into it.
crdt::Bytes word_document(const std::string& paragraph) {
  crdt::Document doc(crdt::ActorId::from_string("ann"));
  auto h = folio::model::create(doc).value();
  folio::history::commit_schema(doc);
  folio::DocMut mut(doc, h);
  auto ids = folio::seeded_id_gen(doc);
  (void)mut.splice_text(mut.insert_block(std::nullopt, "paragraph", ids).value(), 0, 0, paragraph);
  doc.commit();
  return doc.save();
}

// With nothing ever arriving, run_document fails after the limit. The message gives the limit in
// seconds, the app and room that were announced, and the record quoted with its inner quotes
// escaped, or "no record" when there is none.
TEST(Session, AwaitLimitNamesWhatWasAnnounced) {
  struct Case {
    std::uint64_t limit_ms;
    std::optional<std::string> record;
    std::string expected_tail;
  };
  const Case cases[] = {
      {60000, std::nullopt, "60s. Announced app=so.kelp.word-processor room=" + std::string(kRoom) +
                                " and no record (an untitled document)."},
      {2500, "file:/w/a \"b\".docx", "2.5s. Announced app=so.kelp.word-processor room=" +
                                         std::string(kRoom) + " and record \"file:/w/a \\\"b\\\".docx\"."},
      {100, std::nullopt, "0.1s. Announced"},
  };
  for (const auto& c : cases) {
    Cli cli;
    cli.await_document_ms = c.limit_ms;
    cli.record = c.record;
    Rig rig(cli);
    auto result = rig.session->run_document();
    ASSERT_FALSE(result);
    const auto& message = result.error().message();
    EXPECT_TRUE(message.starts_with("no document arrived in room " + std::string(kRoom) +
                                    ": no participant answered with a document in " +
                                    c.expected_tail))
        << message;
    EXPECT_TRUE(message.find("the application must be in this room (--workspace)") !=
                std::string::npos)
        << message;
    EXPECT_TRUE(message.ends_with("this agent must be given the same one with --record.")) << message;
    // The state request was repeated once 750 ms had passed, checked at each 100 ms pass: every
    // 800 ms of waiting.
    std::size_t asks = 0;
    for (const auto& m : rig.sent()) asks += std::holds_alternative<collab::StateRequest>(m.body);
    // Worked numbers: 60000 ms gives 59999 / 800 = 74 asks, 2500 ms gives 3, and 100 ms gives 0.
    // The - 1 means a repeat that would fall exactly at the limit is not counted.
    EXPECT_EQ(asks, (c.limit_ms - 1) / 800) << c.limit_ms;
  }
}

// A kWhole document becomes the main replica. Of the two state requests that follow, only the one
// naming the word-processor app is answered; the chat one gets nothing.
TEST(Session, TakesTheDocumentAndAnswersStateRequests) {
  Rig rig(Cli{});
  const auto bytes = word_document("hello");
  rig.peer->write(collab::DocumentBytes{"so.kelp.word-processor", collab::DocumentKind::kWhole, bytes});
  ASSERT_TRUE(rig.session->tick(std::chrono::milliseconds(100)));
  ASSERT_NE(rig.session->replicas().main(), nullptr);

  rig.peer->write(collab::StateRequest{"so.kelp.word-processor", std::nullopt, 3}, 3);
  rig.peer->write(collab::StateRequest{"so.kelp.chat", std::nullopt, 3}, 3);
  // Two passes are run so that both requests have been read before sent() is checked for exactly
  // one reply.
  ASSERT_TRUE(rig.session->tick(std::chrono::milliseconds(100)));
  ASSERT_TRUE(rig.session->tick(std::chrono::milliseconds(100)));
  const auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto& answer = std::get<collab::DocumentBytes>(sent[0].body);
  EXPECT_EQ(sent[0].route, 0u) << "the session's own document is broadcast";
  EXPECT_EQ(answer.kind, collab::DocumentKind::kWhole);
  auto loaded = crdt::Document::load(crdt::ByteView(answer.bytes));
  ASSERT_TRUE(loaded);
  // The answer is a full save of the current main replica, shown by the loaded heads matching.
  EXPECT_EQ(loaded->heads(), rig.session->replicas().main()->document.heads());

  // After one catalogue update carrying a single route, the session's broker catalogue holds
  // exactly that one entry.
  collab::CatalogueUpdate update{{collab::PublishedRoute{"word-processor", 4, true, {}}}};
  rig.peer->write(update);
  ASSERT_TRUE(rig.session->tick(std::chrono::milliseconds(100)));
  EXPECT_EQ(rig.session->broker_catalogue().size(), 1u);
}

// A peer's change that came before the document (and so was missed) leaves every later change
// of that peer without its predecessor: the agent asks the room again, at most once per re-ask
// interval, and the answering document fills the gap.
TEST(Session, AMissedChangeIsFilledByAskingTheRoomAgain) {
  Rig rig(Cli{});
  // Here the rig's clock is a ManualClock, so time moves only through advance().
  auto& clock = static_cast<kelp::ManualClock&>(*rig.clock);
  testing::PeerDocument person({"hello"});
  rig.peer->write(person.whole());
  ASSERT_TRUE(rig.session->tick(std::chrono::milliseconds(100)));
  (void)person.append("missed by the agent");
  const auto later = person.append("Claude: insert a page break");
  const auto state_requests = [&] {
    std::size_t n = 0;
    for (const auto& m : rig.sent()) n += std::holds_alternative<collab::StateRequest>(m.body);
    return n;
  };
  (void)rig.sent();
  // A full re-ask interval has passed, so the first change that does not fit triggers an ask at
  // once. The two repeats at the same instant fall inside the new interval and do not.
  clock.advance(Session::kReaskInterval);
  for (int i = 0; i < 3; ++i) {
    rig.peer->write(collab::DocumentBytes{"so.kelp.word-processor", collab::DocumentKind::kIncremental, later});
    ASSERT_TRUE(rig.session->tick(std::chrono::milliseconds(0)));
  }
  EXPECT_EQ(state_requests(), 1u) << "asked once, not for every change that does not fit";
  // The unfit change is held back, so the replica still shows only the first paragraph.
  EXPECT_EQ(rig.texts(), (std::vector<std::string>{"hello"}));
  rig.peer->write(person.whole());  // the room's answer
  ASSERT_TRUE(rig.session->tick(std::chrono::milliseconds(0)).value());
  EXPECT_EQ(rig.texts(), (std::vector<std::string>{"hello", "missed by the agent", ""}))
      << "the instruction, now seen, was carried out";
}

// Closing the peer's end makes the very next pass fail with ConnectionFailed instead of waiting.
TEST(Session, ALostLinkEndsThePass) {
  Rig rig(Cli{});
  rig.peer->close();
  auto result = rig.session->tick(std::chrono::milliseconds(100));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "ConnectionFailed: the broker closed the link");
}

}  // namespace
}  // namespace kelp_agent
