// Compact increments, the writer: a change framed for a peer that already holds what the change
// refers to. Instead of 32-byte dependency hashes and the author's id, the change names the
// changes it refers to by their authors (a byte of the author's id hash and the low byte of the
// sequence number) or, when that could name another, by the first 8 bytes of their hashes; the
// receiver (document_compact_read.cc) rebuilds the canonical bytes and checks them against 4
// bytes of the sender's hash.
#include <algorithm>
#include <functional>
#include <span>

#include "runtime/crdt/document.h"
#include "runtime/crdt/internal/compact_format.h"
#include "runtime/crdt/internal/compact_ops.h"
#include "runtime/crdt/internal/document_impl.h"

namespace crdt {

using namespace internal::compact;

namespace {

// Byte by byte: g++ 12 mistakes an 8-byte append to a short vector for an overflow.
void write_prefix(Writer& w, const ChangeHash& hash) {
  for (std::size_t i = 0; i < kPrefixBytes; ++i) w.u8(hash.bytes[i]);
}

// Writes the reference to history change `change`: by its author, or by a prefix of its hash.
void write_reference(Writer& w, const Document::Impl& d, std::uint32_t change, bool by_author) {
  const auto& record = d.graph.record(change);
  if (!by_author) return write_prefix(w, record.hash);
  w.u8(d.actor_tag(record.actor()));
  w.u8(static_cast<std::uint8_t>(record.seq));
}

// What a receiver of a change will know of the elements it names (see `KnownElements`): the
// elements of the changes it holds or reads before this one, and of this one. The object and
// origins of an element never change, so what this document holds of an element of its
// history is what every replica holding the element knows.
class KnownToReceiver {
 public:
  KnownToReceiver(const Document::Impl& d, const std::vector<ActorId>& table) : d_(d) {
    for (const auto& actor : table) actors_.add(d.find_actor(actor));
  }

  internal::ElementFacts operator()(OpRef element) {
    if (element.is_null()) return {};
    const auto actor = actors_.doc_actor(element.actor);
    if (!actor) return {};
    // Only what the history holds: an open transaction's counters follow all of it.
    if (element.counter > d_.graph.max_op()) return {};
    const auto at = d_.store.element(internal::pack(element.counter, *actor));
    if (!at) return {};
    const auto& object = d_.store.object(at->first);
    const auto right = object.seq->elems[at->second].right;
    return {ref_of(object.id), right == 0 ? OpRef{} : ref_of(object.seq->elems[right - 1].id)};
  }

 private:
  // A document-level id as a ref of the change; nothing when its actor is not in the table.
  std::optional<OpRef> ref_of(std::uint64_t id) {
    const auto at = actors_.index_of(internal::actor_of(id));
    if (!at) return std::nullopt;
    return OpRef{internal::counter_of(id), *at};
  }

  const Document::Impl& d_;
  TableActors actors_;
};

// The compact body of history change `index`, or nothing when a change it refers to can be
// named neither by its author nor by a prefix of its own in this history (a receiver could not
// tell it apart either).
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
  // A change is named by its author when a receiver that holds no more than this document finds
  // it as the author's latest change with its low byte (an old change sent again is not), and
  // no other actor here shares the author's tag (a receiver would have to try both).
  const auto nameable_by_author = [&](std::uint32_t change) {
    const auto& named = graph.record(change);
    return graph.last_seq(named.actor()) - named.seq < kSeqWindow && d.tag_is_unique(named.actor());
  };
  const auto others = std::span(refs).subspan(prev ? 1 : 0);
  const bool prev_by_author = prev && nameable_by_author(*prev);
  const bool deps_by_author = !others.empty() && std::ranges::all_of(others, nameable_by_author);
  if ((prev && !prev_by_author && !distinct(*prev)) ||
      (!deps_by_author && !std::ranges::all_of(others, distinct))) {
    return std::nullopt;
  }

  std::uint64_t implied_start = 1;
  for (auto ref : refs) implied_start = std::max(implied_start, graph.record(ref).max_op() + 1);
  // The entries first: whether the actor table must be sent depends on what they leave out.
  KnownToReceiver known_to(d, c.actors);
  const internal::KnownElements known = std::ref(known_to);
  Writer entries;
  const auto table_implied = internal::write_compact_ops(tail, c.start_op, c.actors.size(), entries,
                                                         internal::EntryCount::kUntilDone, &known);
  if (!table_implied) return std::nullopt;

  const bool prev_is_dep = prev && std::ranges::find(deps, *prev) != deps.end();
  std::uint8_t flags = kEntriesUncounted | (c.message ? kHasMessage : 0);
  if (prev) flags |= kHasPrevious;
  if (prev_by_author) flags |= kPreviousByAuthor;
  if (deps_by_author) flags |= kDepsByAuthor;
  if (prev_is_dep) flags |= kPreviousIsDep;
  if (refs.empty() || c.start_op != implied_start) flags |= kStartOpGiven;
  if (refs.size() > (prev ? 1u : 0u) || (c.actors.size() > 1 && !*table_implied)) flags |= kHasTables;

  Writer w;
  w.u8(flags);
  if (prev) {
    write_reference(w, d, *prev, prev_by_author);
    w.sleb(wrapping_sub(c.time, graph.time(*prev)));
  } else {
    write_actor(w, c.actors[0]);
    w.uleb(c.seq);
    w.sleb(c.time);
  }
  if (flags & kStartOpGiven) w.uleb(c.start_op);
  if (c.message) w.str(*c.message);
  if (flags & kHasTables) {
    w.uleb(others.size());
    for (auto other : others) write_reference(w, d, other, deps_by_author);
    w.uleb(c.actors.size() - 1);
  }
  for (std::size_t a = 1; (flags & kHasTables) && a < c.actors.size(); ++a) {
    const auto actor = d.find_actor(c.actors[a]);
    const auto ref = !actor ? refs.end() : std::ranges::find_if(refs, [&](std::uint32_t r) {
      return graph.record(r).actor() == *actor;
    });
    // By tag or by a change of its own only when it wrote changes here: a receiver that holds
    // what this document held knows it then (the change may name an actor it has no op of).
    const auto first = actor ? graph.change_at(*actor, 1) : std::nullopt;
    if (ref != refs.end()) {
      w.uleb(actor_of_ref(true) + static_cast<std::uint64_t>(ref - refs.begin()));
    } else if (first && d.tag_is_unique(*actor)) {
      w.uleb(kActorByTag);
      w.u8(d.actor_tag(*actor));
    } else if (first && distinct(*first)) {
      w.uleb(kActorOfChange);
      write_prefix(w, graph.record(*first).hash);
    } else {
      w.uleb(kActorInFull);
      write_actor(w, c.actors[a]);
    }
  }
  w.raw(ByteView(entries.bytes()));
  for (std::size_t i = 0; i < kCheckBytes; ++i) w.u8(record.hash.bytes[i]);
  return w.take();
}

}  // namespace

void append_compact_chunk(Bytes& out, const Document::Impl& d, std::uint32_t index) {
  const auto body = compact_body(d, index);
  if (!body) return append_chunk(out, d.change_bytes(index));
  // The flags of a typed character are implied by the frame.
  const bool typing = (*body)[0] == kTypingFlags;
  const auto rest = ByteView(*body).subspan(typing ? 1 : 0);
  Writer w;
  w.u8(typing ? kTypingMagic : kShortMagic);
  w.uleb(rest.size());
  w.raw(rest);
  const auto framed = w.take();
  out.insert(out.end(), framed.begin(), framed.end());
}

CompactFrame compact_frame(ByteView bytes) {
  if (bytes.empty()) return CompactFrame::kNone;
  if (bytes[0] == kShortMagic) return CompactFrame::kShort;
  if (bytes[0] == kTypingMagic) return CompactFrame::kTyping;
  if (bytes.size() >= 2 && bytes[0] == kMagic[0] && bytes[1] == kMagic[1]) return CompactFrame::kLong;
  return CompactFrame::kNone;
}

std::uint8_t actor_tag_of(const ActorId& actor) { return hash_bytes(ByteView(actor.bytes)).bytes[0]; }

std::uint8_t Document::Impl::actor_tag(std::uint32_t index) const {
  while (actor_tags.size() <= index) {
    const auto next = static_cast<std::uint32_t>(actor_tags.size());
    actor_tags.push_back(actor_tag_of(actors[next]));
    actors_by_tag[actor_tags.back()].push_back(next);
  }
  return actor_tags[index];
}

const std::vector<std::uint32_t>& Document::Impl::actors_with_tag(std::uint8_t tag) const {
  if (!actors.empty()) (void)actor_tag(static_cast<std::uint32_t>(actors.size() - 1));
  return actors_by_tag[tag];
}

bool Document::Impl::tag_is_unique(std::uint32_t index) const {
  return actors_with_tag(actor_tag(index)).size() == 1;
}

}  // namespace crdt
