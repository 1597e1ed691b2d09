/*
 * Routes the public Document calls to its Impl. A write collects operations in `pending` until
 * `commit` turns them into one change in the causal graph. Each history read first calls
 * `history()`, which decodes a history that a trusting load kept as bytes. A change's tail over
 * 4096 bytes may be stored packed, and `canonical_tail` unpacks it when its bytes are needed.
 * `incremental_mark` counts the graph changes already written by a save or an increment, so
 * `save_incremental` sends only the ones after it.
 */
#include "runtime/crdt/document.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <numeric>

#include "runtime/crdt/internal/compact_ops.h"
#include "runtime/crdt/internal/decode_limits.h"
#include "runtime/crdt/internal/document_impl.h"

namespace crdt {

using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;

// The store gets the address of `rank`, the vector that `intern_actor` rewrites in place each time
// it adds an actor.
Document::Impl::Impl(ActorId actor) : self(std::move(actor)) { store.set_actor_ranks(&rank); }

std::optional<std::uint32_t> Document::Impl::find_actor(const ActorId& actor) const {
  auto it = actor_index.find(actor.bytes);
  if (it == actor_index.end()) return std::nullopt;
  return it->second;
}

// Indexes are given in order of first sight and never change, but ranks are recomputed in the
// iteration order of `actor_index`. For example, interning "b" and then "a" gives b index 0 and a
// index 1, and then ranks [1, 0]. An actor already known returns its index, even past kMaxActors.
Result<std::uint32_t> Document::Impl::intern_actor(const ActorId& actor) {
  if (auto found = find_actor(actor)) return *found;
  if (actors.size() >= internal::kMaxActors) return fail(ErrorCode::kInvalidArgument, "too many actors");
  const auto index = static_cast<std::uint32_t>(actors.size());
  actors.push_back(actor);
  actor_index.emplace(actor.bytes, index);
  // Op ids order by actor bytes, so ranks follow the byte order of all actors.
  rank.assign(actors.size(), 0);
  std::uint32_t r = 0;
  for (const auto& [bytes, i] : actor_index) rank[i] = r++;
  return index;
}

// Dependency hashes are sorted, so the result does not depend on the order in which the graph
// lists them.
ChangeInfo Document::Impl::info(std::uint32_t index) const {
  const auto& r = graph.record(index);
  ChangeInfo out;
  out.hash = r.hash;
  out.actor = actors[r.actor()];
  out.seq = r.seq;
  out.start_op = r.start_op();
  out.time = graph.time(index);
  out.op_count = r.op_count;
  for (auto d : graph.deps(index)) out.deps.push_back(graph.record(d).hash);
  std::ranges::sort(out.deps);
  out.message = graph.message(index);
  return out;
}

// Only the header: `actors` holds just the author, and operations are left out. Callers add a
// tail, as `change_bytes` does, or decode one into it, as `merge` does.
Change Document::Impl::change_header(std::uint32_t index) const {
  const auto& r = graph.record(index);
  Change c;
  c.actors.push_back(actors[r.actor()]);
  c.seq = r.seq;
  c.start_op = r.start_op();
  c.time = graph.time(index);
  c.message = graph.message(index);
  for (auto d : graph.deps(index)) c.deps.push_back(graph.record(d).hash);
  std::ranges::sort(c.deps);
  return c;
}

Bytes Document::Impl::change_bytes(std::uint32_t index) const {
  Bytes scratch;
  return encode_with_tail(change_header(index), canonical_tail(index, scratch));
}

// When the tail is packed, the view returned points into `scratch`, so the caller must keep
// `scratch` alive while it uses the view. `change_bytes` does this by holding it until
// `encode_with_tail` returns.
ByteView Document::Impl::canonical_tail(std::uint32_t index, Bytes& scratch) const {
  const auto details = graph.details(index);
  if (!details.packed) return details.tail;
  // Packed from a checked canonical tail by this document: it cannot fail to unpack unless
  // memory is damaged.
  if (!internal::unpack_tail(details.tail, graph.record(index).start_op(), scratch)) std::abort();
  return ByteView(scratch);
}

// Returns nullopt for tails under 4096 bytes, and otherwise whatever `pack_tail` returns.
std::optional<Bytes> pack_long_tail(ByteView tail, std::uint64_t start_op) {
  // Short tails (typing) are kept as they are; a paste's is packed to about a byte a character.
  constexpr std::size_t kPackFrom = 4096;
  if (tail.size() < kPackFrom) return std::nullopt;
  return internal::pack_tail(tail, start_op);
}

// The tail is the canonical bytes after the header. It is kept packed when that works, and copied
// as it is otherwise.
Incoming incoming_change(ByteView canonical, const ChangeHash& hash, Change change) {
  const auto tail = canonical.subspan(tail_offset(canonical));
  Incoming in{hash, std::move(change), {}, false};
  if (auto packed = pack_long_tail(tail, in.change.start_op)) {
    in.tail = std::move(*packed);
    in.packed = true;
  } else {
    in.tail.assign(tail.begin(), tail.end());
  }
  return in;
}

// Above the threshold the change is hashed without being encoded whole. The packed form is kept
// only when it is at most half the canonical tail: with a 10,000-byte tail, 5,000 packed bytes are
// kept, but 5,001 fall back to a full encode.
Incoming incoming_change(Change change) {
  // Typing is encoded whole, once; a paste (millions of operations) is hashed and packed a
  // piece at a time.
  constexpr std::uint64_t kPiecewiseFrom = 1024;
  if (change.op_count() < kPiecewiseFrom) {
    const Bytes bytes = encode_change(change);
    return incoming_change(bytes, hash_bytes(bytes), std::move(change));
  }
  Incoming in{internal::hash_change(change), std::move(change), {}, false};
  auto packed = internal::pack_change_tail(in.change);
  if (packed && packed->size() * 2 <= internal::tail_size(in.change)) {
    in.tail = std::move(*packed);
    in.packed = true;
    return in;
  }
  const Bytes bytes = encode_change(in.change);
  const auto tail = ByteView(bytes).subspan(tail_offset(bytes));
  in.tail.assign(tail.begin(), tail.end());
  return in;
}

void Document::Impl::add_to_history(const internal::NewChange& change, ByteView tail,
                                    std::span<const std::uint32_t> deps,
                                    const std::optional<std::string>& message, bool packed) {
  // A tail that is already packed goes through as it is, and only an unpacked one is offered to
  // `pack_long_tail`.
  if (!packed) {
    if (auto shorter = pack_long_tail(tail, change.start_op)) {
      graph.add(change, ByteView(*shorter), deps, message, true);
      return;
    }
  }
  graph.add(change, tail, deps, message, packed);
}

Document::Document() : Document(ActorId::random()) {}
Document::Document(ActorId actor) : impl_(std::make_unique<Impl>(std::move(actor))) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

const ActorId& Document::actor() const { return impl_->self; }
void Document::set_actor(ActorId actor) { impl_->self = std::move(actor); }

std::size_t Document::pending_ops() const { return impl_->pending_count; }

std::optional<ChangeHash> Document::commit(CommitOptions options) {
  auto& d = *impl_;
  // An empty transaction makes no change and leaves the clock unread.
  if (d.pending.empty()) return std::nullopt;
  const std::int64_t time =
      options.time ? *options.time
                   : std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  std::vector<ChangeHash> deps;
  // The new change depends on every current head, so it follows everything this document holds.
  std::vector<std::uint32_t> dep_indices = d.graph.heads();
  for (auto h : dep_indices) deps.push_back(d.graph.record(h).hash);
  // The sequence number continues the transaction's own actor, not `self`, because `set_actor`
  // does not move an open transaction.
  const std::uint64_t seq = d.graph.last_seq(d.pending_actor) + 1;
  const auto kept =
      incoming_change(localize(d.actors, d.pending_actor, seq, d.pending_start, time,
                               std::move(options.message), std::move(deps), std::move(d.pending)));
  const Change& change = kept.change;
  internal::NewChange record;
  record.hash = kept.hash;
  record.actor = d.pending_actor;
  record.seq = static_cast<std::uint32_t>(seq);
  record.start_op = change.start_op;
  record.op_count = static_cast<std::uint32_t>(d.pending_count);
  record.time = time;
  // Kept as `incoming_change` left it: packing was already tried there.
  d.graph.add(record, ByteView(kept.tail), dep_indices, change.message, kept.packed);
  // `pending` was moved into `localize`, so it is cleared to leave it in a known empty state for
  // the next transaction.
  d.pending.clear();
  d.pending_count = 0;
  // After this, `rollback` can no longer undo the operations that were just committed.
  d.store.forget_undo();
  return record.hash;
}

void Document::rollback() {
  // Undoing to 0 takes the store back to where the open transaction began.
  impl_->store.undo_to(0);
  impl_->pending.clear();
  impl_->pending_count = 0;
}

std::vector<ChangeHash> Document::heads() const {
  if (impl_->undecoded) return impl_->undecoded->heads;  // sorted when loaded
  std::vector<ChangeHash> out;
  for (auto i : impl_->graph.heads()) out.push_back(impl_->graph.record(i).hash);
  std::ranges::sort(out);
  return out;
}

std::vector<ChangeInfo> Document::changes() const {
  (void)impl_->history();  // a history that does not decode reads as none
  std::vector<ChangeInfo> out;
  out.reserve(impl_->graph.size());
  for (std::uint32_t i = 0; i < impl_->graph.size(); ++i) out.push_back(impl_->info(i));
  return out;
}

std::optional<ChangeInfo> Document::change_by_hash(const ChangeHash& hash) const {
  (void)impl_->history();
  auto index = impl_->graph.find(hash);
  if (!index) return std::nullopt;
  return impl_->info(*index);
}

namespace {

// Heads the graph does not know are skipped, so with no known heads every change is returned, in
// index order.
std::vector<std::uint32_t> not_ancestors(const internal::CausalGraph& graph,
                                         std::span<const ChangeHash> heads) {
  std::vector<std::uint32_t> from;
  for (const auto& h : heads) {
    if (auto i = graph.find(h)) from.push_back(*i);
  }
  const auto seen = graph.ancestors(from);
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < graph.size(); ++i) {
    if (!seen[i]) out.push_back(i);
  }
  return out;
}

}  // namespace

std::vector<ChangeInfo> Document::changes_since(std::span<const ChangeHash> heads) const {
  (void)impl_->history();
  std::vector<ChangeInfo> out;
  for (auto i : not_ancestors(impl_->graph, heads)) out.push_back(impl_->info(i));
  return out;
}

Bytes Document::save_since(std::span<const ChangeHash> heads) const {
  (void)impl_->history();
  Bytes out;
  for (auto i : not_ancestors(impl_->graph, heads)) append_chunk(out, impl_->change_bytes(i));
  return out;
}

Bytes Document::save_between(std::span<const ChangeHash> from,
                             std::span<const ChangeHash> to) const {
  (void)impl_->history();
  const auto& graph = impl_->graph;
  const auto indexes = [&](std::span<const ChangeHash> hashes) {
    std::vector<std::uint32_t> out;
    for (const auto& h : hashes) {
      if (auto i = graph.find(h)) out.push_back(*i);
    }
    return out;
  };
  // Both are ancestor bitmaps, and a change is sent when `to` reaches it and `from` does not.
  const auto before = graph.ancestors(indexes(from));
  const auto upto = graph.ancestors(indexes(to));
  Bytes out;
  for (std::uint32_t i = 0; i < graph.size(); ++i) {
    if (upto[i] && !before[i]) append_chunk(out, impl_->change_bytes(i));
  }
  return out;
}

std::vector<ChangeHash> Document::missing_deps(std::span<const ChangeHash> heads) const {
  (void)impl_->history();
  const auto& d = *impl_;
  std::vector<ChangeHash> out;
  // Held changes are scanned linearly for each lookup, so a dependency that is itself waiting in
  // the queue is not reported as missing.
  const auto held = [&](const ChangeHash& h) {
    return std::ranges::any_of(d.held, [&](const Incoming& in) { return in.hash == h; });
  };
  for (const auto& in : d.held) {
    for (const auto& dep : in.change.deps) {
      if (!d.graph.find(dep) && !held(dep)) out.push_back(dep);
    }
  }
  for (const auto& h : heads) {
    if (!d.graph.find(h)) out.push_back(h);
  }
  // One hash can be missing for several held changes, so the list is sorted and then duplicates
  // are removed.
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Bytes Document::save() {
  // The saved bytes are returned as they are, and no re-encode happens.
  if (impl_->undecoded) {
    // Nothing changed since the load: anything that changes the document decodes the history.
    impl_->incremental_mark = impl_->undecoded->changes;
    return impl_->undecoded->save;
  }
  impl_->incremental_mark = impl_->graph.size();
  return encode_document(*impl_);
}

Bytes Document::save_incremental(IncrementForm form) {
  auto& d = *impl_;
  // If the history does not decode, the result is empty and the mark stays where it was.
  if (!d.history()) return {};
  Bytes out;
  for (auto i = d.incremental_mark; i < d.graph.size(); ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    if (form == IncrementForm::kCompact) {
      append_compact_chunk(out, d, index);
    } else {
      append_chunk(out, d.change_bytes(index));
    }
  }
  d.incremental_mark = d.graph.size();
  return out;
}

void Document::skip_incremental() {
  auto& d = *impl_;
  d.incremental_mark = d.undecoded ? d.undecoded->changes : d.graph.size();
}

Result<Document> Document::load(ByteView bytes, SavedState state) {
  return internal::without_throwing("loading a document", [&]() -> Result<Document> {
    Document doc;
    // A whole save takes the `load_saved` path. Anything else is read as chunks applied to an
    // empty document.
    if (is_document_save(bytes)) {
      KELP_TRY(doc.impl_->load_saved(bytes, state));
      return doc;
    }
    KELP_TRY(doc.load_incremental(bytes));
    // Starting from an empty document, a held change can never be completed, so the load is
    // refused.
    if (!doc.impl_->held.empty()) {
      return fail(ErrorCode::kMalformed, "the document lacks changes that its changes depend on");
    }
    return doc;
  });
}

Result<ApplyReport> Document::load_incremental(ByteView bytes) {
  // A failure while applying undoes the batch inside `apply_batch`; one before leaves nothing.
  return internal::without_throwing("loading changes", [&]() -> Result<ApplyReport> {
    KELP_TRY(impl_->history());
    KELP_ASSIGN_OR_RETURN(auto incoming, decode_chunks(*impl_, bytes));
    return impl_->apply_batch(std::move(incoming));
  });
}

namespace {

ChangeInfo info_of(const Incoming& in) {
  const auto& c = in.change;
  return ChangeInfo{in.hash, c.actors[0], c.seq,  c.start_op,
                    c.time,  c.message,   c.deps, static_cast<std::size_t>(c.op_count())};
}

}  // namespace

// It only decodes, so this document stays unchanged. `decode_chunks` still reads `*impl_` to
// resolve compact changes.
Result<std::vector<ChangeInfo>> Document::changes_in(ByteView bytes) const {
  return internal::without_throwing("reading changes", [&]() -> Result<std::vector<ChangeInfo>> {
    KELP_TRY(impl_->history());
    KELP_ASSIGN_OR_RETURN(auto incoming, decode_chunks(*impl_, bytes));
    std::vector<ChangeInfo> out;
    out.reserve(incoming.size());
    for (const auto& in : incoming) out.push_back(info_of(in));
    return out;
  });
}

Result<void> Document::verify() const {
  // This check runs first because `encode_document` would otherwise skip operations that are not
  // yet committed.
  if (!impl_->pending.empty()) {
    return fail(ErrorCode::kConflict, "commit or roll back the open transaction first");
  }
  return internal::without_throwing("verifying a document", [&]() -> Result<void> {
    KELP_TRY(impl_->history());
    // The history is encoded fresh and replayed with kVerify into a throwaway Impl, whose error
    // becomes the result.
    const auto saved = encode_document(*impl_);
    Impl replayed(impl_->self);
    return replayed.load_saved(ByteView(saved), SavedState::kVerify);
  });
}

Result<ApplyReport> Document::merge(const Document& other) {
  KELP_TRY(impl_->history());
  KELP_TRY(other.impl_->history());
  const auto& theirs = *other.impl_;
  // Changes this document already has are skipped by hash. All the others go into `apply_batch`
  // together, so a failure applies none of them.
  std::vector<Incoming> incoming;
  for (std::uint32_t i = 0; i < theirs.graph.size(); ++i) {
    const auto& r = theirs.graph.record(i);
    if (impl_->graph.find(r.hash)) continue;
    Change change = theirs.change_header(i);
    // Their tail as they hold it: packed stays packed, and is read as it is.
    const auto held = theirs.graph.details(i);
    // The tail is decoded only to fill the change's operations. The bytes and the packed flag are
    // then passed on, so they are not packed again.
    KELP_TRY(held.packed ? internal::without_throwing(
                               "decoding a change",
                               [&] { return internal::decode_packed_tail(held.tail, change); })
                         : decode_tail(held.tail, change));
    incoming.push_back(Incoming{r.hash, std::move(change), Bytes(held.tail.begin(), held.tail.end()),
                                held.packed});
  }
  return impl_->apply_batch(std::move(incoming));
}

}  // namespace crdt
