// Real editing sessions replayed through the library, one change per transaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "runtime/crdt/document.h"
#include "runtime/crdt/editing_trace.h"

namespace crdt {
namespace {

EditingTrace load(const char* name) {
  auto trace = load_editing_trace(editing_trace_dir() / name);
  if (!trace) ADD_FAILURE() << trace.error().report();
  return trace ? std::move(*trace) : EditingTrace{};
}

void apply_patches(Document& doc, ObjId text, const TraceTxn& txn) {
  for (const auto& p : txn.patches) {
    auto r = doc.splice_text(text, p.pos, p.del, p.insert);
    ASSERT_TRUE(r) << r.error().report();
  }
}

TEST(EditingTraces, SequentialPaperEndsWithItsFinalText) {
  const auto trace = load("automerge-paper.json.gz");
  ASSERT_FALSE(trace.txns.empty());
  Document doc(ActorId::from_string("paper"));
  const auto text = doc.put_object(kRoot, "text", ObjType::kText).value();
  doc.commit();
  for (const auto& txn : trace.txns) {
    apply_patches(doc, text, txn);
    ASSERT_TRUE(doc.commit({.time = trace_time_millis(txn.time)}));
  }
  EXPECT_EQ(doc.text(text).value(), trace.end_content);
  EXPECT_EQ(doc.changes().size(), trace.txns.size() + 1);

  const auto saved = doc.save();
  auto loaded = Document::load(ByteView(saved));
  ASSERT_TRUE(loaded) << loaded.error().report();
  EXPECT_EQ(loaded->heads(), doc.heads());
  EXPECT_EQ(loaded->text(text).value(), trace.end_content);
}

// Each agent edits its own replica; a transaction first merges everything its parents saw.
TEST(EditingTraces, ConcurrentFriendsForeverConverges) {
  const auto trace = load("friendsforever.json.gz");
  ASSERT_FALSE(trace.txns.empty());
  Document genesis(ActorId::from_string("genesis"));
  const auto text = genesis.put_object(kRoot, "text", ObjType::kText).value();
  genesis.commit({.time = 0});
  const Bytes genesis_bytes = genesis.save();

  std::vector<Document> agents;
  std::vector<std::vector<bool>> known(trace.agents, std::vector<bool>(trace.txns.size(), false));
  for (std::size_t a = 0; a < trace.agents; ++a) {
    agents.push_back(Document::load(ByteView(genesis_bytes)).value());
    agents.back().set_actor(ActorId::from_string("agent-" + std::to_string(a)));
  }
  std::vector<Bytes> txn_bytes(trace.txns.size());
  for (std::size_t i = 0; i < trace.txns.size(); ++i) {
    const auto& txn = trace.txns[i];
    auto& doc = agents[txn.agent];
    auto& seen = known[txn.agent];
    // Gather the parents' history that this agent has not seen, oldest first.
    std::vector<std::size_t> stack(txn.parents.begin(), txn.parents.end()), missing;
    while (!stack.empty()) {
      const auto k = stack.back();
      stack.pop_back();
      if (seen[k]) continue;
      seen[k] = true;
      missing.push_back(k);
      for (auto p : trace.txns[k].parents) stack.push_back(p);
    }
    std::ranges::sort(missing);
    Bytes batch;
    for (auto k : missing) batch.insert(batch.end(), txn_bytes[k].begin(), txn_bytes[k].end());
    auto merged = doc.load_incremental(ByteView(batch));
    ASSERT_TRUE(merged) << merged.error().report();
    ASSERT_EQ(merged->queued, 0u);
    apply_patches(doc, text, txn);
    ASSERT_TRUE(doc.commit({.time = 0}));
    txn_bytes[i] = doc.save_incremental();
    seen[i] = true;
  }
  Document all = Document::load(ByteView(genesis_bytes)).value();
  for (const auto& b : txn_bytes) ASSERT_TRUE(all.load_incremental(ByteView(b)));
  EXPECT_EQ(all.text(text).value(), trace.end_content);
}

}  // namespace
}  // namespace crdt
