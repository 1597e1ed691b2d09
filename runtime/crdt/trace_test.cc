// Real editing sessions replayed through the library, one change per transaction.
#include <gtest/gtest.h>

#include "runtime/crdt/document.h"
#include "runtime/crdt/editing_trace.h"
#include "runtime/crdt/trace_replay.h"

namespace crdt {
namespace {

EditingTrace load(const char* name) {
  auto trace = load_editing_trace(editing_trace_dir() / name);
  if (!trace) ADD_FAILURE() << trace.error().report();
  return trace ? std::move(*trace) : EditingTrace{};
}

// The increments, applied one by one to a fresh document as a peer would, give the end text.
void expect_increments_rebuild(const TraceReplay& replay, const EditingTrace& trace) {
  Document peer(ActorId::from_string("peer"));
  for (const auto& increment : replay.increments) {
    auto taken = peer.load_incremental(ByteView(increment));
    ASSERT_TRUE(taken) << taken.error().report();
    ASSERT_EQ(taken->queued, 0u);
  }
  EXPECT_EQ(peer.heads(), replay.doc.heads());
  const auto text = checked_end_text(peer, replay.text, trace);
  EXPECT_TRUE(text) << text.error().report();
}

TEST(EditingTraces, SequentialPaperEndsWithItsFinalText) {
  const auto trace = load("automerge-paper.json.gz");
  ASSERT_FALSE(trace.txns.empty());
  auto replay = replay_trace(trace);
  ASSERT_TRUE(replay) << replay.error().report();
  const auto text = checked_end_text(replay->doc, replay->text, trace);
  EXPECT_TRUE(text) << text.error().report();
  EXPECT_EQ(replay->doc.changes().size(), trace.txns.size() + 1);
  expect_increments_rebuild(*replay, trace);

  const auto saved = replay->doc.save();
  auto loaded = Document::load(ByteView(saved));
  ASSERT_TRUE(loaded) << loaded.error().report();
  EXPECT_EQ(loaded->heads(), replay->doc.heads());
  EXPECT_EQ(loaded->text(replay->text).value(), trace.end_content);
}

// Each agent edits its own replica; a transaction first takes in everything its parents saw.
TEST(EditingTraces, ConcurrentFriendsForeverConverges) {
  const auto trace = load("friendsforever.json.gz");
  ASSERT_FALSE(trace.txns.empty());
  ASSERT_TRUE(trace.concurrent);
  auto replay = replay_trace(trace);
  ASSERT_TRUE(replay) << replay.error().report();
  const auto text = checked_end_text(replay->doc, replay->text, trace);
  EXPECT_TRUE(text) << text.error().report();
  EXPECT_EQ(replay->doc.changes().size(), trace.txns.size() + 1) << "one change per increment";
  expect_increments_rebuild(*replay, trace);
}

// A trace that does not hold together is refused, naming where; a replay that ends elsewhere
// than the trace says is caught.
TEST(EditingTraces, BrokenTracesAndWrongEndingsAreReported) {
  EditingTrace past_the_end;
  past_the_end.txns.push_back({{{0, 0, "hi"}}, {}, 0, ""});
  past_the_end.txns.push_back({{{5, 0, "!"}}, {}, 0, ""});
  auto refused = replay_trace(past_the_end);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "transaction 1");

  EditingTrace forward = past_the_end;
  forward.concurrent = true;
  forward.agents = 1;
  forward.txns[1] = {{{2, 0, "!"}}, {1}, 0, ""};
  refused = replay_trace(forward);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), kelp::ErrorCode::kInvalidArgument);

  forward.txns[1].parents = {0};
  forward.end_content = "hi?";
  auto replay = replay_trace(forward);
  ASSERT_TRUE(replay) << replay.error().report();
  const auto text = checked_end_text(replay->doc, replay->text, forward);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(),
            "the replayed text differs from the trace's end content at byte 2 (3 bytes, 3 "
            "expected)");
}

}  // namespace
}  // namespace crdt
