/*
 * Replays an editing trace into a document holding one text object and keeps each transaction's
 * change as a saved increment. Sequential traces apply every transaction to that document in
 * order. Concurrent traces give each agent a replica loaded from the state saved after the start
 * content; for each transaction, that agent's replica is fed the increments of the ancestors it
 * has not seen, the transaction is applied there, and in the end every increment is loaded into
 * the main document. checked_end_text compares the resulting text with the trace's expected end
 * content.
 */
#include "runtime/crdt/trace_replay.h"

#include <algorithm>
#include <string>

namespace crdt {

namespace {

// Each patch is one splice at pos, deleting del and inserting insert; a failure carries the
// transaction's index.
kelp::Result<void> apply_patches(Document& doc, ObjId text, const TraceTxn& txn, std::size_t i) {
  for (const auto& p : txn.patches) {
    KELP_TRY_CTX(doc.splice_text(text, p.pos, p.del, p.insert),
                 "transaction " + std::to_string(i));
  }
  return {};
}

kelp::Result<void> replay_sequential(const EditingTrace& trace, TraceReplay& out) {
  for (std::size_t i = 0; i < trace.txns.size(); ++i) {
    const auto& txn = trace.txns[i];
    KELP_TRY(apply_patches(out.doc, out.text, txn, i));
    out.doc.commit({.time = trace_time_millis(txn.time)});
    // Increment i + 1 holds transaction i, because increment 0 holds the start content.
    out.increments.push_back(out.doc.save_incremental());
  }
  return {};
}

// The transactions among `parents` (and their ancestors) that `seen` does not hold yet, oldest
// first; each is marked seen.
kelp::Result<std::vector<std::size_t>> unseen_history(const EditingTrace& trace, std::size_t i,
                                                      std::vector<bool>& seen) {
  // A depth-first walk over parent links from transaction i; requiring every parent to have a
  // smaller index also rules out cycles.
  std::vector<std::size_t> stack(trace.txns[i].parents.begin(), trace.txns[i].parents.end());
  std::vector<std::size_t> missing;
  while (!stack.empty()) {
    const auto k = stack.back();
    stack.pop_back();
    if (k >= i) {
      return kelp::fail(kelp::ErrorCode::kInvalidArgument,
                        "transaction " + std::to_string(i) + " names a parent that is not earlier");
    }
    if (seen[k]) continue;
    seen[k] = true;
    missing.push_back(k);
    stack.insert(stack.end(), trace.txns[k].parents.begin(), trace.txns[k].parents.end());
  }
  // Every parent has a smaller index than its child, so ascending order loads each change after
  // its parents.
  std::ranges::sort(missing);
  return missing;
}

kelp::Result<void> replay_concurrent(const EditingTrace& trace, TraceReplay& out) {
  const Bytes genesis = out.doc.save();
  std::vector<Document> agents;
  for (std::size_t a = 0; a < trace.agents; ++a) {
    KELP_ASSIGN_OR_RETURN(auto replica, Document::load(ByteView(genesis)));
    // Each replica gets its own actor, so that concurrent changes from different agents stay
    // apart.
    replica.set_actor(ActorId::from_string("agent-" + std::to_string(a)));
    agents.push_back(std::move(replica));
  }
  std::vector<std::vector<bool>> seen(trace.agents, std::vector<bool>(trace.txns.size(), false));
  // Each transaction's change starts after the genesis in `out.increments`.
  const auto change_of = [&](std::size_t k) -> const Bytes& { return out.increments[k + 1]; };
  for (std::size_t i = 0; i < trace.txns.size(); ++i) {
    const auto& txn = trace.txns[i];
    if (txn.agent >= trace.agents) {
      return kelp::fail(kelp::ErrorCode::kInvalidArgument,
                        "transaction " + std::to_string(i) + " names an unknown agent");
    }
    auto& doc = agents[txn.agent];
    KELP_ASSIGN_OR_RETURN(const auto missing, unseen_history(trace, i, seen[txn.agent]));
    // Every unseen ancestor's increment is loaded before this transaction's patches, so its
    // positions refer to the text that agent knew.
    for (const auto k : missing) KELP_TRY(doc.load_incremental(ByteView(change_of(k))));
    // What was taken in is not this transaction's: the increment holds its own change alone.
    doc.skip_incremental();
    KELP_TRY(apply_patches(doc, out.text, txn, i));
    doc.commit({.time = trace_time_millis(txn.time)});
    out.increments.push_back(doc.save_incremental());
    // The agent's own transaction is marked seen, so later ones do not load it again.
    seen[txn.agent][i] = true;
  }
  // Starts at 1: increment 0 came from out.doc itself.
  for (std::size_t i = 1; i < out.increments.size(); ++i) {
    KELP_TRY(out.doc.load_incremental(ByteView(out.increments[i])));
  }
  return {};
}

}  // namespace

kelp::Result<TraceReplay> replay_trace(const EditingTrace& trace) {
  TraceReplay out{{}, Document(ActorId::from_string("writer")), {}};
  KELP_ASSIGN_OR_RETURN(out.text, out.doc.put_object(kRoot, "text", ObjType::kText));
  if (!trace.start_content.empty()) {
    KELP_TRY(out.doc.splice_text(out.text, 0, 0, trace.start_content));
  }
  // Commits the text object and the start content at time 0; the increment saved next is the one
  // that replay_concurrent's change_of skips.
  out.doc.commit({.time = 0});
  out.increments.reserve(trace.txns.size() + 1);
  out.increments.push_back(out.doc.save_incremental());
  KELP_TRY(trace.concurrent ? replay_concurrent(trace, out) : replay_sequential(trace, out));
  return out;
}

kelp::Result<std::string> checked_end_text(const Document& doc, ObjId text,
                                           const EditingTrace& trace) {
  KELP_ASSIGN_OR_RETURN(auto got, doc.text(text));
  if (got == trace.end_content) return got;
  // The offset is the first differing byte, e.g. "abc" against "abd" gives 2; when one text is a
  // prefix of the other, it is the shorter one's length.
  const auto [at, _] = std::ranges::mismatch(got, trace.end_content);
  const auto offset = static_cast<std::size_t>(at - got.begin());
  return kelp::fail(kelp::ErrorCode::kInternal,
                    "the replayed text differs from the trace's end content at byte " +
                        std::to_string(offset) + " (" + std::to_string(got.size()) + " bytes, " +
                        std::to_string(trace.end_content.size()) + " expected)");
}

}  // namespace crdt
