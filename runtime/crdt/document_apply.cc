// Remote changes: decoding incremental bytes, checking a batch against the history, and
// applying it all or not at all.
#include <algorithm>
#include <map>
#include <set>

#include "runtime/crdt/document.h"
#include "runtime/crdt/internal/decode_limits.h"
#include "runtime/crdt/internal/document_impl.h"

namespace crdt {

using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;

namespace {

// The two bytes that open every full chunk. append_chunk writes them and decode_chunks checks
// them.
constexpr std::uint8_t kChunkMagic[2] = {'K', 'C'};

// Short form for refusals that would mix histories or reuse a sequence number.
std::unexpected<kelp::Error> conflict(std::string message) {
  return fail(ErrorCode::kConflict, std::move(message));
}

// kWaiting keeps a change held until its dependencies and its author's earlier changes are
// present.
enum class Readiness { kReady, kWaiting };

}  // namespace

// Frames a canonical change as magic, ULEB length, then body. For example, a 300-byte change gets
// 'K','C', then 0xAC 0x02, then its 300 bytes.
void append_chunk(Bytes& out, ByteView change) {
  Writer w;
  w.u8(kChunkMagic[0]);
  w.u8(kChunkMagic[1]);
  w.uleb(change.size());
  out.insert(out.end(), w.bytes().begin(), w.bytes().end());
  out.insert(out.end(), change.begin(), change.end());
}

// A saved document is decoded whole. Otherwise chunks follow one another until the bytes run out,
// each either compact or full.
Result<std::vector<Incoming>> decode_chunks(const Document::Impl& doc, ByteView bytes) {
  if (is_document_save(bytes)) return decode_document(bytes);
  std::vector<Incoming> out;
  // The context sees every change decoded so far, so a later compact chunk may name an earlier one
  // of the same increment.
  CompactContext context(out);
  Reader r(bytes);
  while (!r.done()) {
    // Compact frames are tried first. Their magic is skipped here, so the chunk reader starts at
    // the length.
    if (const auto frame = compact_frame(bytes.subspan(r.position())); frame != CompactFrame::kNone) {
      (void)r.raw(magic_size(frame));
      auto in = read_compact_chunk(doc, context, r, frame);
      if (!in) return std::unexpected(std::move(in.error()).context("decode a compact change"));
      out.push_back(std::move(*in));
      // Registers the change just pushed, in order, whatever its framing.
      context.add_last();
      continue;
    }
    KELP_ASSIGN_OR_RETURN(auto magic, r.raw(2));
    if (magic[0] != kChunkMagic[0] || magic[1] != kChunkMagic[1]) {
      return fail(ErrorCode::kMalformed, "not a document or change");
    }
    // The length is bounded before the body is read, so a huge claimed length fails as malformed.
    KELP_ASSIGN_OR_RETURN(auto len, r.uleb_max(kMaxChangeBytes));
    KELP_ASSIGN_OR_RETURN(auto body, r.raw(static_cast<std::size_t>(len)));
    auto change = decode_change(body);
    if (!change) return std::unexpected(std::move(change.error()).context("decode a change"));
    // The hash is taken over the body bytes exactly as received.
    out.push_back(incoming_change(body, hash_bytes(body), std::move(*change)));
    context.add_last();
  }
  return out;
}

namespace {

// Refuses a batch that would mix histories: a second root, or an actor's sequence number
// reused with different content.
Result<void> check_batch(const Document::Impl& d, const std::vector<Incoming>& batch) {
  // Counts changes with no dependencies, each of which starts a history.
  std::size_t roots = 0;
  // Keyed by author id and sequence number. The same pair with the same hash twice is not a reuse.
  std::map<std::pair<Bytes, std::uint64_t>, ChangeHash> seqs;
  for (const auto& in : batch) {
    if (in.change.deps.empty()) ++roots;
    // The author is always the first entry of the change's actor table.
    const auto& author = in.change.actors[0];
    auto [it, fresh] = seqs.emplace(std::pair{author.bytes, in.change.seq}, in.hash);
    bool reused = !fresh && it->second != in.hash;
    if (auto actor = d.find_actor(author)) {
      // A reuse is also found against the history, not only within the batch.
      if (auto existing = d.graph.change_at(*actor, static_cast<std::uint32_t>(in.change.seq))) {
        reused = reused || d.graph.record(*existing).hash != in.hash;
      }
    }
    if (reused) {
      return conflict("refused a change that reuses sequence number " +
                      std::to_string(in.change.seq) + " of actor " + author.to_hex() +
                      " with different content");
    }
  }
  // The document already has a root if its history is non-empty or a held change has no
  // dependencies.
  const bool has_root = d.graph.size() > 0 || std::ranges::any_of(d.held, [](const Incoming& in) {
                          return in.change.deps.empty();
                        });
  // An empty document with nothing held accepts exactly one root. Two roots in one batch are
  // refused either way.
  if ((has_root && roots > 0) || roots > 1) {
    return conflict("refused changes that would give the document a second root: they belong to "
                    "another document");
  }
  return {};
}

// With the author's last sequence number at 4, seq 6 waits, seq 5 is ready and seq 4 conflicts. An
// unknown author counts as last 0, so only seq 1 is ready.
Result<Readiness> readiness(const Document::Impl& d, const Incoming& in) {
  for (const auto& dep : in.change.deps) {
    if (!d.graph.find(dep)) return Readiness::kWaiting;
  }
  const auto actor = d.find_actor(in.change.actors[0]);
  const std::uint32_t last = actor ? d.graph.last_seq(*actor) : 0;
  if (in.change.seq > last + 1) return Readiness::kWaiting;
  if (in.change.seq <= last) return conflict("refused a change that reuses a sequence number");
  return Readiness::kReady;
}

// Applies one change and adds the objects its operations wrote to `objects`.
Result<void> apply_change(Document::Impl& d, const Incoming& in, std::vector<ObjId>& objects) {
  std::vector<std::uint32_t> deps;
  // The lookup cannot miss: readiness has already found every dependency.
  for (const auto& dep : in.change.deps) deps.push_back(*d.graph.find(dep));
  std::vector<std::uint32_t> actors;
  for (const auto& a : in.change.actors) {
    // actors[k] becomes the document's index for the change's actor k. New actors are added to the
    // document here.
    KELP_ASSIGN_OR_RETURN(auto index, d.intern_actor(a));
    actors.push_back(index);
  }
  KELP_TRY(apply_resolved(d, in.change, ByteView(in.tail), in.hash, deps, actors, in.packed));
  for (const auto& op : in.change.ops) {
    // The root map is the null reference; other objects are named by the operation that made
    // them, whose actor index is the change's own.
    const ObjId obj = op.obj.is_null() ? kRoot : ObjId{op.obj.counter, actors[op.obj.actor]};
    // Only repeats next to each other are skipped here. sort_unique removes the rest at the end of
    // the batch.
    if (objects.empty() || objects.back() != obj) objects.push_back(obj);
  }
  return {};
}

// Orders by counter, then actor, so the report lists each object once in a stable order.
void sort_unique(std::vector<ObjId>& objects) {
  const auto key = [](const ObjId& o) { return std::pair{o.counter, o.actor}; };
  std::ranges::sort(objects, {}, key);
  const auto [first, last] = std::ranges::unique(objects);
  objects.erase(first, last);
}

// Lamport order: a change's operations come after everything it depends on, and after its
// author's earlier operations.
Result<void> check_counters(const Document::Impl& d, const Change& change,
                            std::span<const std::uint32_t> deps, std::uint32_t actor) {
  // The first counter must exceed every dependency's and the author's previous change's highest
  // op. For example, with maxima 10 and 12 it must be at least 13.
  std::uint64_t floor = 0;
  for (auto dep : deps) floor = std::max(floor, d.graph.record(dep).max_op());
  if (auto prev = d.graph.change_at(actor, static_cast<std::uint32_t>(change.seq - 1))) {
    floor = std::max(floor, d.graph.record(*prev).max_op());
  }
  if (change.start_op <= floor) {
    return fail(ErrorCode::kMalformed, "operation counters do not follow the dependencies");
  }
  return {};
}

// Applies `in` when its dependencies are present; false when it has to wait.
Result<bool> apply_if_ready(Document::Impl& d, const Incoming& in, std::vector<ObjId>& objects) {
  KELP_ASSIGN_OR_RETURN(auto ready, readiness(d, in));
  if (ready == Readiness::kWaiting) return false;
  KELP_TRY(apply_change(d, in, objects));
  return true;
}

// Applies every held change whose dependencies are present, pass after pass, until a pass
// applies nothing; the rest stays held.
Result<void> apply_held(Document::Impl& d, ApplyReport& report) {
  // Repeats passes because a change may become ready only after a later one in the held list
  // applies.
  for (bool progress = true; progress;) {
    progress = false;
    std::vector<Incoming> waiting;
    for (auto& in : d.held) {
      auto applied = apply_if_ready(d, in, report.objects);
      if (!applied) {
        return std::unexpected(
            std::move(applied.error()).context("apply change " + in.hash.to_hex()));
      }
      if (!*applied) {
        // Waiting changes are moved aside and replace the held list once the pass ends.
        waiting.push_back(std::move(in));
        continue;
      }
      // Hashes are recorded in the order the changes applied.
      report.applied_hashes.push_back(in.hash);
      progress = true;
    }
    d.held = std::move(waiting);
  }
  return {};
}

// Rewrites actor indices from the change's table to the document's. Null refs keep their meaning.
Op to_document_refs(const Op& op, std::span<const std::uint32_t> actors) {
  Op out = op;
  const auto map = [&](OpRef& ref) {
    if (!ref.is_null()) ref.actor = actors[ref.actor];
  };
  map(out.obj);
  map(out.elem);
  map(out.origin_right);
  for (auto& p : out.pred) map(p);
  return out;
}

// Adds an applied change to the history.
void record_change(Document::Impl& d, const Change& change, ByteView tail, const ChangeHash& hash,
                   std::span<const std::uint32_t> deps, std::uint32_t author, bool packed) {
  internal::NewChange record;
  record.hash = hash;
  record.actor = author;
  record.seq = static_cast<std::uint32_t>(change.seq);
  record.start_op = change.start_op;
  std::uint64_t count = 0;
  // An op stands for `run` consecutive counters, so the count sums runs, not ops.
  for (const auto& op : change.ops) count += op.run;
  record.op_count = static_cast<std::uint32_t>(count);
  record.time = change.time;
  d.add_to_history(record, tail, deps, change.message, packed);
}

}  // namespace

// Each op's id is the running counter with the author's document index. For example, start_op 7
// with runs 3 and 1 gives ids 7 and 10.
Result<void> apply_resolved(Document::Impl& d, const Change& change, ByteView tail,
                            const ChangeHash& hash, std::span<const std::uint32_t> deps,
                            std::span<const std::uint32_t> actors, bool packed) {
  KELP_TRY(check_counters(d, change, deps, actors[0]));
  // When the change's actor table lines up with the document's (a document that has only ever
  // heard from these actors), its operations apply as they are.
  bool same_actors = true;
  // True only for an identity mapping such as {0, 1}. Then no ref needs rewriting.
  for (std::size_t a = 0; a < actors.size(); ++a) same_actors = same_actors && actors[a] == a;
  std::uint64_t counter = change.start_op;
  for (const auto& op : change.ops) {
    const auto id = internal::pack(counter, actors[0]);
    if (same_actors) {
      KELP_TRY(d.store.apply(op, id));
    } else {
      KELP_TRY(d.store.apply(to_document_refs(op, actors), id));
    }
    counter += op.run;
  }
  // The change joins the history only after every op has applied.
  record_change(d, change, tail, hash, deps, actors[0], packed);
  return {};
}

// Checks counters and records the change without applying any op. The change is always recorded as
// not packed.
Result<void> record_resolved(Document::Impl& d, const Change& change, ByteView tail,
                             const ChangeHash& hash, std::span<const std::uint32_t> deps,
                             std::uint32_t author) {
  KELP_TRY(check_counters(d, change, deps, author));
  record_change(d, change, tail, hash, deps, author, false);
  return {};
}

// An open transaction's pending ops would interleave with remote ones, so the batch is refused
// until it ends.
Result<ApplyReport> Document::Impl::apply_batch(std::vector<Incoming> incoming) {
  if (!pending.empty()) {
    return fail(ErrorCode::kConflict, "commit or roll back the open transaction first");
  }
  // Drop duplicates: changes already applied, already held, or repeated in the batch.
  std::set<ChangeHash> seen;
  for (const auto& h : held) seen.insert(h.hash);
  std::erase_if(incoming, [&](const Incoming& in) {
    // A failed insertion means the hash is already held or was seen earlier in this batch.
    return graph.find(in.hash).has_value() || !seen.insert(in.hash).second;
  });
  // Checked before anything changes, so a refused batch leaves the document untouched.
  KELP_TRY(check_batch(*this, incoming));

  // The checkpoint and the copy of held let a failure restore the graph, store and held list
  // together.
  const auto checkpoint = graph.checkpoint();
  auto held_before = held;
  for (auto& in : incoming) held.push_back(std::move(in));

  ApplyReport report;
  // Running out of memory half-way is undone like any other failure.
  auto applied =
      internal::without_throwing("applying changes", [&] { return apply_held(*this, report); });
  if (!applied) {
    // Undoes the store, then the graph, then the held list. The whole batch is discarded,
    // including any changes that had applied.
    store.undo_to(0);
    graph.rollback(checkpoint);
    held = std::move(held_before);
    return std::unexpected(std::move(applied.error()));
  }
  // Success keeps the store's changes and drops the undo record.
  store.forget_undo();
  report.applied = report.applied_hashes.size();
  sort_unique(report.objects);
  // Counts every change still held, including ones held from earlier batches.
  report.queued = held.size();
  return report;
}

}  // namespace crdt
