// Compact increments: a change framed for a peer that already holds what the change refers to.
// Instead of 32-byte dependency hashes and the author's id, the change names the changes it
// refers to by the first 8 bytes of their hashes; the receiver finds them in its history (or
// earlier in the same increment), takes the author, sequence number, time base and first counter
// from them, rebuilds the canonical bytes and checks them against 4 bytes of the sender's hash.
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

// Header flags. The numbers reach peers and must not change.
constexpr std::uint8_t kHasMessage = 1;
constexpr std::uint8_t kHasPrevious = 2;   // refers to the author's previous change
constexpr std::uint8_t kPreviousIsDep = 4;  // ... which is also a dependency
constexpr std::uint8_t kStartOpGiven = 8;   // else one past the greatest counter referred to
constexpr std::uint8_t kHasTables = 16;     // other dependencies or other actors follow
constexpr std::uint8_t kKnownFlags = 31;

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
  if (!std::ranges::all_of(refs, distinct)) return std::nullopt;

  std::uint64_t implied_start = 1;
  for (auto ref : refs) implied_start = std::max(implied_start, graph.record(ref).max_op() + 1);
  const bool prev_is_dep = prev && std::ranges::find(deps, *prev) != deps.end();
  std::uint8_t flags = c.message ? kHasMessage : 0;
  if (prev) flags |= kHasPrevious;
  if (prev_is_dep) flags |= kPreviousIsDep;
  if (refs.empty() || c.start_op != implied_start) flags |= kStartOpGiven;
  if (refs.size() > (prev ? 1u : 0u) || c.actors.size() > 1) flags |= kHasTables;

  Writer w;
  w.u8(flags);
  if (prev) {
    write_prefix(w, graph.record(*prev).hash);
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
  if (!internal::write_compact_ops(tail, c.start_op, c.actors.size(), w)) return std::nullopt;
  for (std::size_t i = 0; i < kCheckBytes; ++i) w.u8(record.hash.bytes[i]);
  return w.take();
}

}  // namespace

void append_compact_chunk(Bytes& out, const Document::Impl& d, std::uint32_t index) {
  const auto body = compact_body(d, index);
  if (!body) return append_chunk(out, d.change_bytes(index));
  Writer w;
  w.u8(kCompactMagic[0]);
  w.u8(kCompactMagic[1]);
  w.uleb(body->size());
  w.raw(ByteView(*body));
  const auto framed = w.take();
  out.insert(out.end(), framed.begin(), framed.end());
}

bool is_compact_chunk(ByteView magic) {
  return magic.size() == 2 && magic[0] == kCompactMagic[0] && magic[1] == kCompactMagic[1];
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

namespace {

Result<Referred> resolve(const Document::Impl& d, const CompactContext& context, ByteView first8) {
  std::optional<Referred> found;
  std::uint32_t index = 0;
  switch (d.graph.find_prefix(first8, index)) {
    case internal::CausalGraph::PrefixMatch::kSeveral:
      return fail(ErrorCode::kNotFound, "a compact change refers to a change this document cannot "
                                        "tell apart from another");
    case internal::CausalGraph::PrefixMatch::kOne: {
      const auto& record = d.graph.record(index);
      found = Referred{record.hash, &d.actors[record.actor()], record.seq, record.max_op(),
                       d.graph.time(index)};
      break;
    }
    case internal::CausalGraph::PrefixMatch::kNone: break;
  }
  if (const Incoming* in = context.find(first8); in) {
    if (found && found->hash != in->hash) {
      return fail(ErrorCode::kNotFound, "a compact change refers to a change this document "
                                        "cannot tell apart from another");
    }
    found = Referred{in->hash, &in->change.actors[0], in->change.seq, context.max_op(*in),
                     in->change.time};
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

Result<Incoming> read_compact_body(const Document::Impl& d, const CompactContext& context,
                                   ByteView body) {
  Reader r(body);
  KELP_ASSIGN_OR_RETURN(auto flags, r.u8());
  if ((flags & ~kKnownFlags) != 0) return fail(ErrorCode::kMalformed, "unknown compact change flags");
  const bool has_prev = (flags & kHasPrevious) != 0;
  if (!has_prev && (flags & kPreviousIsDep)) {
    return fail(ErrorCode::kMalformed, "a compact change depends on a previous change it lacks");
  }
  Change c;
  std::vector<Referred> refs;
  if (has_prev) {
    KELP_ASSIGN_OR_RETURN(auto prev, read_reference(r, d, context));
    if (prev.seq >= kMaxSeq) return fail(ErrorCode::kMalformed, "sequence number overflow");
    c.actors.push_back(*prev.author);
    c.seq = prev.seq + 1;
    KELP_ASSIGN_OR_RETURN(auto delta, r.sleb());
    c.time = wrapping_add(prev.time, delta);
    refs.push_back(prev);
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
  for (std::size_t k = has_prev && !(flags & kPreviousIsDep) ? 1 : 0; k < refs.size(); ++k) {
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
  KELP_TRY(internal::read_compact_ops(r, c));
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

}  // namespace

Result<Incoming> read_compact_chunk(const Document::Impl& d, const CompactContext& context,
                                    Reader& r) {
  KELP_ASSIGN_OR_RETURN(auto len, r.uleb_max(kMaxChangeBytes));
  KELP_ASSIGN_OR_RETURN(auto body, r.raw(static_cast<std::size_t>(len)));
  return read_compact_body(d, context, body);
}

}  // namespace crdt
