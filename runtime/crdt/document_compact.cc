// Compact increments: a change framed for a peer that already holds what the change refers to.
// Instead of 32-byte dependency hashes and the author's id, the change names its author's
// previous change by a byte of the author's id hash and the low byte of its sequence number,
// and other changes it refers to by the first 8 bytes of their hashes; the receiver finds them
// in its history (or earlier in the same increment), takes the author, sequence number, time
// base and first counter from them, rebuilds the canonical bytes and checks them against 4
// bytes of the sender's hash.
#include <algorithm>

#include "runtime/crdt/document.h"
#include "runtime/crdt/internal/compact_ops.h"
#include "runtime/crdt/internal/decode_limits.h"
#include "runtime/crdt/internal/document_impl.h"

namespace crdt {

using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;

namespace {

constexpr std::uint8_t kCompactMagic[2] = {'K', 'D'};
// What the writer frames a compact change with: one byte instead of two in a frame that is a
// fifth of a typed character's increment.
constexpr std::uint8_t kShortCompactMagic = 'k';

// Header flags. The numbers reach peers and must not change.
constexpr std::uint8_t kHasMessage = 1;
constexpr std::uint8_t kHasPrevious = 2;   // refers to the author's previous change
constexpr std::uint8_t kPreviousIsDep = 4;  // ... which is also a dependency
constexpr std::uint8_t kStartOpGiven = 8;   // else one past the greatest counter referred to
constexpr std::uint8_t kHasTables = 16;     // other dependencies or other actors follow
// The previous change is named by its author's tag (see `Document::Impl::actor_tag`) and the
// low byte of its sequence number rather than by a hash prefix.
constexpr std::uint8_t kPreviousByAuthor = 32;
constexpr std::uint8_t kEntriesUncounted = 64;  // the entries run up to the check bytes
constexpr std::uint8_t kKnownFlags = 127;

// How another actor of the change is named.
constexpr std::uint64_t kActorInFull = 0;
constexpr std::uint64_t kActorOfChange = 1;  // the author of the change named next
constexpr std::uint64_t kActorOfRef = 2;     // + k: the author of reference k

constexpr std::size_t kPrefixBytes = 8;
constexpr std::size_t kCheckBytes = 4;

ByteView prefix_of(const ChangeHash& hash) { return ByteView(hash.bytes.data(), kPrefixBytes); }

std::uint64_t prefix_key(ByteView first8) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < kPrefixBytes; ++i) key = (key << 8) | first8[i];
  return key;
}

// Time travels as the wrapping difference from a base: no overflow whatever peers send.
std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// What a reference resolves to.
struct Referred {
  ChangeHash hash;
  const ActorId* author = nullptr;  // in the document or the batch, which outlive the decoding
  std::uint64_t seq = 0;
  std::uint64_t max_op = 0;
  std::int64_t time = 0;
};

// Byte by byte: g++ 12 mistakes an 8-byte append to a short vector for an overflow.
void write_prefix(Writer& w, const ChangeHash& hash) {
  for (std::size_t i = 0; i < kPrefixBytes; ++i) w.u8(hash.bytes[i]);
}

void write_actor(Writer& w, const ActorId& actor) {
  w.uleb(actor.bytes.size());
  w.raw(ByteView(actor.bytes));
}

Result<ActorId> read_actor(Reader& r) {
  KELP_ASSIGN_OR_RETURN(auto len, r.uleb_max(kMaxActorBytes));
  if (len == 0) return fail(ErrorCode::kMalformed, "empty actor id");
  KELP_ASSIGN_OR_RETURN(auto view, r.raw(static_cast<std::size_t>(len)));
  return ActorId{Bytes(view.begin(), view.end())};
}

// The compact body of history change `index`, or nothing when a change it refers to does not
// have a prefix of its own in this history (a receiver could not tell it apart either).
std::optional<Bytes> compact_body(const Document::Impl& d, std::uint32_t index) {
  const auto& graph = d.graph;
  const auto& record = graph.record(index);
  Change c = d.change_header(index);
  // The tail: the other actors, then the operations, which are transcoded as they are read.
  Bytes scratch;
  Reader tail(d.canonical_tail(index, scratch));
  const auto nactors = tail.count(1);
  if (!nactors) return std::nullopt;
  for (std::uint64_t a = 0; a < *nactors; ++a) {
    auto actor = read_actor(tail);
    if (!actor) return std::nullopt;
    c.actors.push_back(std::move(*actor));
  }

  const auto prev = record.seq > 1 ? graph.change_at(record.actor(), record.seq - 1) : std::nullopt;
  const auto deps = graph.deps(index);
  std::vector<std::uint32_t> refs;
  if (prev) refs.push_back(*prev);
  for (auto dep : deps) {
    if (dep != prev) refs.push_back(dep);
  }
  std::uint32_t found = 0;
  const auto distinct = [&](std::uint32_t change) {
    return graph.find_prefix(prefix_of(graph.record(change).hash), found) ==
           internal::CausalGraph::PrefixMatch::kOne;
  };
  // The previous change is named by its author; every other by a prefix of its hash.
  if (!std::all_of(refs.begin() + (prev ? 1 : 0), refs.end(), distinct)) return std::nullopt;

  std::uint64_t implied_start = 1;
  for (auto ref : refs) implied_start = std::max(implied_start, graph.record(ref).max_op() + 1);
  const bool prev_is_dep = prev && std::ranges::find(deps, *prev) != deps.end();
  std::uint8_t flags = kEntriesUncounted | (c.message ? kHasMessage : 0);
  if (prev) flags |= kHasPrevious | kPreviousByAuthor;
  if (prev_is_dep) flags |= kPreviousIsDep;
  if (refs.empty() || c.start_op != implied_start) flags |= kStartOpGiven;
  if (refs.size() > (prev ? 1u : 0u) || c.actors.size() > 1) flags |= kHasTables;

  Writer w;
  w.u8(flags);
  if (prev) {
    w.u8(d.actor_tag(record.actor()));
    w.u8(static_cast<std::uint8_t>(record.seq - 1));
    w.sleb(wrapping_sub(c.time, graph.time(*prev)));
  } else {
    write_actor(w, c.actors[0]);
    w.uleb(c.seq);
    w.sleb(c.time);
  }
  if (flags & kStartOpGiven) w.uleb(c.start_op);
  if (c.message) w.str(*c.message);
  if (flags & kHasTables) {
    w.uleb(refs.size() - (prev ? 1 : 0));
    for (std::size_t k = prev ? 1 : 0; k < refs.size(); ++k) write_prefix(w, graph.record(refs[k]).hash);
    w.uleb(c.actors.size() - 1);
  }
  for (std::size_t a = 1; a < c.actors.size(); ++a) {
    const auto actor = d.find_actor(c.actors[a]);
    const auto ref = !actor ? refs.end() : std::ranges::find_if(refs, [&](std::uint32_t r) {
      return graph.record(r).actor() == *actor;
    });
    const auto first = actor ? graph.change_at(*actor, 1) : std::nullopt;
    if (ref != refs.end()) {
      w.uleb(kActorOfRef + static_cast<std::uint64_t>(ref - refs.begin()));
    } else if (first && distinct(*first)) {
      w.uleb(kActorOfChange);
      write_prefix(w, graph.record(*first).hash);
    } else {
      w.uleb(kActorInFull);
      write_actor(w, c.actors[a]);
    }
  }
  if (!internal::write_compact_ops(tail, c.start_op, c.actors.size(), w,
                                   internal::EntryCount::kUntilDone)) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kCheckBytes; ++i) w.u8(record.hash.bytes[i]);
  return w.take();
}

}  // namespace

void append_compact_chunk(Bytes& out, const Document::Impl& d, std::uint32_t index) {
  const auto body = compact_body(d, index);
  if (!body) return append_chunk(out, d.change_bytes(index));
  Writer w;
  w.u8(kShortCompactMagic);
  w.uleb(body->size());
  w.raw(ByteView(*body));
  const auto framed = w.take();
  out.insert(out.end(), framed.begin(), framed.end());
}

std::size_t compact_magic_size(ByteView bytes) {
  if (!bytes.empty() && bytes[0] == kShortCompactMagic) return 1;
  if (bytes.size() >= 2 && bytes[0] == kCompactMagic[0] && bytes[1] == kCompactMagic[1]) return 2;
  return 0;
}

void CompactContext::add_last() {
  const auto last = batch_.size() - 1;
  max_ops_.push_back(batch_[last].change.max_op());
  const auto& hash = batch_[last].hash;
  const auto [it, fresh] = by_prefix_.emplace(prefix_key(prefix_of(hash)), last);
  if (!fresh && it->second != kSeveral && batch_[it->second].hash != hash) it->second = kSeveral;
}

const Incoming* CompactContext::find(ByteView first8) const {
  const auto it = by_prefix_.find(prefix_key(first8));
  return it == by_prefix_.end() || it->second == kSeveral ? nullptr : &batch_[it->second];
}

bool CompactContext::ambiguous(ByteView first8) const {
  const auto it = by_prefix_.find(prefix_key(first8));
  return it != by_prefix_.end() && it->second == kSeveral;
}

void CompactContext::index_authors() const {
  for (; authors_indexed_ < batch_.size(); ++authors_indexed_) {
    const auto& author = batch_[authors_indexed_].change.actors[0];
    auto [it, fresh] = authors_.try_emplace(author.bytes);
    if (fresh) it->second.tag = actor_tag_of(author);
    it->second.by_seq.emplace(batch_[authors_indexed_].change.seq, authors_indexed_);
  }
}

std::uint64_t CompactContext::last_seq(const ActorId& author) const {
  if (batch_.empty()) return 0;
  index_authors();
  const auto it = authors_.find(author.bytes);
  return it == authors_.end() ? 0 : it->second.by_seq.rbegin()->first;
}

const Incoming* CompactContext::find(const ActorId& author, std::uint64_t seq) const {
  if (batch_.empty()) return nullptr;
  index_authors();
  const auto it = authors_.find(author.bytes);
  if (it == authors_.end()) return nullptr;
  const auto at = it->second.by_seq.find(seq);
  return at == it->second.by_seq.end() ? nullptr : &batch_[at->second];
}

std::uint8_t actor_tag_of(const ActorId& actor) { return hash_bytes(ByteView(actor.bytes)).bytes[0]; }

std::uint8_t Document::Impl::actor_tag(std::uint32_t index) const {
  while (actor_tags.size() <= index) actor_tags.push_back(actor_tag_of(actors[actor_tags.size()]));
  return actor_tags[index];
}

namespace {

Referred referred(const Document::Impl& d, std::uint32_t index) {
  const auto& record = d.graph.record(index);
  return Referred{record.hash, &d.actors[record.actor()], record.seq, record.max_op(),
                  d.graph.time(index)};
}

Referred referred(const CompactContext& context, const Incoming& in) {
  return Referred{in.hash, &in.change.actors[0], in.change.seq, context.max_op(in), in.change.time};
}

Result<Referred> resolve(const Document::Impl& d, const CompactContext& context, ByteView first8) {
  std::optional<Referred> found;
  std::uint32_t index = 0;
  switch (d.graph.find_prefix(first8, index)) {
    case internal::CausalGraph::PrefixMatch::kSeveral:
      return fail(ErrorCode::kNotFound, "a compact change refers to a change this document cannot "
                                        "tell apart from another");
    case internal::CausalGraph::PrefixMatch::kOne: found = referred(d, index); break;
    case internal::CausalGraph::PrefixMatch::kNone: break;
  }
  if (const Incoming* in = context.find(first8); in) {
    if (found && found->hash != in->hash) {
      return fail(ErrorCode::kNotFound, "a compact change refers to a change this document "
                                        "cannot tell apart from another");
    }
    found = referred(context, *in);
  } else if (context.ambiguous(first8)) {
    return fail(ErrorCode::kNotFound,
                "a compact change refers to a change this document cannot tell apart from another");
  }
  if (!found) {
    return fail(ErrorCode::kNotFound,
                "a compact change refers to a change this document does not hold");
  }
  return *found;
}

Result<Referred> read_reference(Reader& r, const Document::Impl& d, const CompactContext& context) {
  KELP_ASSIGN_OR_RETURN(auto first8, r.raw(kPrefixBytes));
  return resolve(d, context, first8);
}

// The latest change of `author` (held in `d` as `actor`, when it is) whose sequence number
// ends in the byte `low`: the previous change a compact change names by its author.
std::optional<Referred> previous_of(const Document::Impl& d, const CompactContext& context,
                                    const ActorId& author, std::optional<std::uint32_t> actor,
                                    std::uint8_t low) {
  const std::uint64_t latest =
      std::max<std::uint64_t>(actor ? d.graph.last_seq(*actor) : 0, context.last_seq(author));
  const std::uint64_t back = (latest - low) & 0xff;
  if (back >= latest) return std::nullopt;
  const std::uint64_t seq = latest - back;
  if (const Incoming* in = context.find(author, seq)) return referred(context, *in);
  const auto index = actor ? d.graph.change_at(*actor, static_cast<std::uint32_t>(seq)) : std::nullopt;
  if (!index) return std::nullopt;
  return referred(d, *index);
}

// Every change that a compact change naming its previous change by `tag` and `low` may follow:
// one per author with that tag, in this document or earlier in the increment.
std::vector<Referred> previous_candidates(const Document::Impl& d, const CompactContext& context,
                                          std::uint8_t tag, std::uint8_t low) {
  std::vector<Referred> out;
  for (std::uint32_t a = 0; a < d.actors.size(); ++a) {
    if (d.actor_tag(a) != tag) continue;
    if (auto prev = previous_of(d, context, d.actors[a], a, low)) out.push_back(*prev);
  }
  context.for_each_author(tag, [&](const ActorId& author) {
    if (d.find_actor(author)) return;  // counted above
    if (auto prev = previous_of(d, context, author, std::nullopt, low)) out.push_back(*prev);
  });
  return out;
}

// Rebuilds a compact change from `r` (after its flags and its previous change, `prev`, when it
// has one).
Result<Incoming> rebuild(const Document::Impl& d, const CompactContext& context,
                         std::uint8_t flags, const Referred* prev, Reader& r) {
  Change c;
  std::vector<Referred> refs;
  if (prev) {
    if (prev->seq >= kMaxSeq) return fail(ErrorCode::kMalformed, "sequence number overflow");
    c.actors.push_back(*prev->author);
    c.seq = prev->seq + 1;
    KELP_ASSIGN_OR_RETURN(auto delta, r.sleb());
    c.time = wrapping_add(prev->time, delta);
    refs.push_back(*prev);
  } else {
    KELP_ASSIGN_OR_RETURN(auto author, read_actor(r));
    c.actors.push_back(std::move(author));
    KELP_ASSIGN_OR_RETURN(c.seq, r.uleb_max(kMaxSeq));
    KELP_ASSIGN_OR_RETURN(c.time, r.sleb());
  }
  if (flags & kStartOpGiven) { KELP_ASSIGN_OR_RETURN(c.start_op, r.uleb_max(kMaxCounter)); }
  if (flags & kHasMessage) { KELP_ASSIGN_OR_RETURN(c.message, r.str(r.remaining())); }
  std::uint64_t ndeps = 0;
  if (flags & kHasTables) { KELP_ASSIGN_OR_RETURN(ndeps, r.count(kPrefixBytes)); }
  for (std::uint64_t k = 0; k < ndeps; ++k) {
    KELP_ASSIGN_OR_RETURN(auto dep, read_reference(r, d, context));
    refs.push_back(dep);
  }
  for (std::size_t k = prev && !(flags & kPreviousIsDep) ? 1 : 0; k < refs.size(); ++k) {
    c.deps.push_back(refs[k].hash);
  }
  std::ranges::sort(c.deps);
  if (!(flags & kStartOpGiven)) {
    if (refs.empty()) return fail(ErrorCode::kMalformed, "a compact change without a first counter");
    for (const auto& ref : refs) c.start_op = std::max(c.start_op, ref.max_op + 1);
  }

  std::uint64_t nactors = 0;
  if (flags & kHasTables) { KELP_ASSIGN_OR_RETURN(nactors, r.count(1)); }
  for (std::uint64_t a = 0; a < nactors; ++a) {
    KELP_ASSIGN_OR_RETURN(auto how, r.uleb_max(kActorOfRef + refs.size()));
    if (how == kActorInFull) {
      KELP_ASSIGN_OR_RETURN(auto actor, read_actor(r));
      c.actors.push_back(std::move(actor));
    } else if (how == kActorOfChange) {
      KELP_ASSIGN_OR_RETURN(auto named, read_reference(r, d, context));
      c.actors.push_back(*named.author);
    } else if (how - kActorOfRef < refs.size()) {
      c.actors.push_back(*refs[how - kActorOfRef].author);
    } else {
      return fail(ErrorCode::kMalformed, "an actor names a reference the change does not make");
    }
  }
  if (c.start_op == 0) return fail(ErrorCode::kMalformed, "operation counters start at 1");
  if (flags & kEntriesUncounted) {
    if (r.remaining() < kCheckBytes) return fail(ErrorCode::kMalformed, "truncated");
    KELP_ASSIGN_OR_RETURN(auto entries, r.raw(r.remaining() - kCheckBytes));
    Reader entry_reader(entries);
    KELP_TRY(internal::read_compact_ops(entry_reader, c, internal::EntryCount::kUntilDone));
  } else {
    KELP_TRY(internal::read_compact_ops(r, c));
  }
  KELP_ASSIGN_OR_RETURN(auto check, r.raw(kCheckBytes));
  if (!r.done()) return fail(ErrorCode::kMalformed, "trailing bytes after a compact change");

  // The rebuilt change must be canonical in every respect (its operations were read by the
  // canonical rules), and the one the sender hashed.
  Bytes bytes = encode_change(c);
  const auto hash = hash_bytes(bytes);
  if (!std::equal(check.begin(), check.end(), hash.bytes.begin())) {
    return fail(ErrorCode::kMalformed,
                "a compact change does not rebuild to the change its sender sent");
  }
  KELP_TRY(internal::check_rebuilt(c));
  return incoming_change(bytes, hash, std::move(c));
}

// A compact change that names its previous change by its author: rebuilt after each change
// that may be meant, and taken after the one whose hash the check bytes confirm. A change
// rebuilt after another than the one meant may fail any check on the way, so when none
// rebuilds, this document is taken to lack the author's previous change (or to hold a later
// one of the same low byte and not the one meant): kNotFound, as for a prefix it does not hold.
Result<Incoming> rebuild_after_author(const Document::Impl& d, const CompactContext& context,
                                      std::uint8_t flags, Reader& r) {
  KELP_ASSIGN_OR_RETURN(auto tag, r.u8());
  KELP_ASSIGN_OR_RETURN(auto low, r.u8());
  std::optional<Incoming> taken;
  for (const auto& prev : previous_candidates(d, context, tag, low)) {
    Reader rest = r;
    auto in = rebuild(d, context, flags, &prev, rest);
    if (!in) continue;
    if (taken) {
      return fail(ErrorCode::kNotFound, "a compact change follows two changes this document "
                                        "cannot tell apart");
    }
    taken = std::move(*in);
  }
  if (taken) return std::move(*taken);
  return fail(ErrorCode::kNotFound,
              "a compact change follows a change of its author that this document does not hold");
}

Result<Incoming> read_compact_body(const Document::Impl& d, const CompactContext& context,
                                   ByteView body) {
  Reader r(body);
  KELP_ASSIGN_OR_RETURN(auto flags, r.u8());
  if ((flags & ~kKnownFlags) != 0) return fail(ErrorCode::kMalformed, "unknown compact change flags");
  const bool has_prev = (flags & kHasPrevious) != 0;
  if (!has_prev && (flags & (kPreviousIsDep | kPreviousByAuthor))) {
    return fail(ErrorCode::kMalformed, "a compact change depends on a previous change it lacks");
  }
  if (flags & kPreviousByAuthor) return rebuild_after_author(d, context, flags, r);
  if (!has_prev) return rebuild(d, context, flags, nullptr, r);
  KELP_ASSIGN_OR_RETURN(auto prev, read_reference(r, d, context));
  return rebuild(d, context, flags, &prev, r);
}

}  // namespace

Result<Incoming> read_compact_chunk(const Document::Impl& d, const CompactContext& context,
                                    Reader& r) {
  KELP_ASSIGN_OR_RETURN(auto len, r.uleb_max(kMaxChangeBytes));
  KELP_ASSIGN_OR_RETURN(auto body, r.raw(static_cast<std::size_t>(len)));
  return read_compact_body(d, context, body);
}

}  // namespace crdt
