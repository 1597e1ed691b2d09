// Compact increments, the reader: rebuilds a compact change (see document_compact.cc) to its
// canonical bytes from the changes it names, held in the document or earlier in the increment,
// and takes it only when its hash starts with the check bytes sent.
#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <functional>
#include <map>
#include <span>

#include "runtime/crdt/document.h"
#include "runtime/crdt/internal/compact_format.h"
#include "runtime/crdt/internal/compact_ops.h"
#include "runtime/crdt/internal/document_impl.h"

namespace crdt {

using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;
using namespace internal::compact;

namespace {

// A change may mean more than one combination of the changes it names by their authors (two
// authors sharing a tag); past this many, it is refused as one this document cannot tell apart.
constexpr std::size_t kMaxCombinations = 16;

// What a reference resolves to.
struct Referred {
  ChangeHash hash;
  const ActorId* author = nullptr;  // in the document or the batch, which outlive the decoding
  std::uint64_t seq = 0;
  std::uint64_t max_op = 0;
  std::int64_t time = 0;
};

// What a name may mean: nearly always one thing, so held without a heap allocation.
template <typename T>
using Few = boost::container::small_vector<T, 2>;

// An actor a tag may mean, with its index in the document when it has one.
struct TaggedActor {
  const ActorId* id = nullptr;
  std::optional<std::uint32_t> index;
};

// A reference as it was sent: a hash prefix, or (no prefix) an author's tag and the low byte of
// a sequence number.
struct Name {
  ByteView prefix;
  std::uint8_t tag = 0;
  std::uint8_t low = 0;
};

// Another actor of the change as it was sent.
struct ActorName {
  enum class How { kInFull, kOfChange, kByTag, kOfRef } how = How::kInFull;
  ActorId actor;         // in full
  ByteView prefix;       // of a change it wrote
  std::uint8_t tag = 0;  // by tag
  std::size_t ref = 0;   // the author of reference `ref`
};

// A compact change as read, before what it names is resolved.
struct Parsed {
  std::uint8_t flags = 0;
  std::optional<Name> prev;
  ActorId author;  // without a previous change
  std::uint64_t seq = 0;
  std::int64_t time = 0;  // with a previous change, the difference from its time
  std::uint64_t start_op = 0;
  std::optional<std::string> message;
  std::vector<Name> deps;
  std::vector<ActorName> actors;
  ByteView rest;  // the entries and the check bytes
};

Result<Name> read_name(Reader& r, bool by_author) {
  Name name;
  if (!by_author) {
    KELP_ASSIGN_OR_RETURN(name.prefix, r.raw(kPrefixBytes));
    return name;
  }
  KELP_ASSIGN_OR_RETURN(name.tag, r.u8());
  KELP_ASSIGN_OR_RETURN(name.low, r.u8());
  return name;
}

Result<ActorName> read_actor_name(Reader& r, bool by_tag, std::uint64_t refs) {
  ActorName named;
  const std::uint64_t first_ref = actor_of_ref(by_tag);
  KELP_ASSIGN_OR_RETURN(auto how, r.uleb_max(first_ref + refs));
  if (how == kActorInFull) {
    named.how = ActorName::How::kInFull;
    KELP_ASSIGN_OR_RETURN(named.actor, read_actor(r));
  } else if (how == kActorOfChange) {
    named.how = ActorName::How::kOfChange;
    KELP_ASSIGN_OR_RETURN(named.prefix, r.raw(kPrefixBytes));
  } else if (by_tag && how == kActorByTag) {
    named.how = ActorName::How::kByTag;
    KELP_ASSIGN_OR_RETURN(named.tag, r.u8());
  } else if (how - first_ref < refs) {
    named.how = ActorName::How::kOfRef;
    named.ref = static_cast<std::size_t>(how - first_ref);
  } else {
    return fail(ErrorCode::kMalformed, "an actor names a reference the change does not make");
  }
  return named;
}

Result<Parsed> parse(ByteView body, CompactFrame frame) {
  Reader r(body);
  Parsed p;
  if (frame == CompactFrame::kTyping) {
    p.flags = kTypingFlags;
  } else {
    KELP_ASSIGN_OR_RETURN(p.flags, r.u8());
  }
  const bool has_prev = (p.flags & kHasPrevious) != 0;
  if (!has_prev && (p.flags & (kPreviousIsDep | kPreviousByAuthor))) {
    return fail(ErrorCode::kMalformed, "a compact change depends on a previous change it lacks");
  }
  if (has_prev) {
    KELP_ASSIGN_OR_RETURN(p.prev, read_name(r, (p.flags & kPreviousByAuthor) != 0));
    KELP_ASSIGN_OR_RETURN(p.time, r.sleb());
  } else {
    KELP_ASSIGN_OR_RETURN(p.author, read_actor(r));
    KELP_ASSIGN_OR_RETURN(p.seq, r.uleb_max(kMaxSeq));
    KELP_ASSIGN_OR_RETURN(p.time, r.sleb());
  }
  if (p.flags & kStartOpGiven) { KELP_ASSIGN_OR_RETURN(p.start_op, r.uleb_max(kMaxCounter)); }
  if (p.flags & kHasMessage) { KELP_ASSIGN_OR_RETURN(p.message, r.str(r.remaining())); }
  if (p.flags & kHasTables) {
    const bool by_author = (p.flags & kDepsByAuthor) != 0;
    KELP_ASSIGN_OR_RETURN(auto ndeps, r.count(by_author ? 2 : kPrefixBytes));
    for (std::uint64_t k = 0; k < ndeps; ++k) {
      KELP_ASSIGN_OR_RETURN(auto dep, read_name(r, by_author));
      p.deps.push_back(dep);
    }
    const std::uint64_t refs = p.deps.size() + (has_prev ? 1 : 0);
    KELP_ASSIGN_OR_RETURN(auto nactors, r.count(1));
    for (std::uint64_t a = 0; a < nactors; ++a) {
      KELP_ASSIGN_OR_RETURN(auto named, read_actor_name(r, frame != CompactFrame::kLong, refs));
      p.actors.push_back(std::move(named));
    }
  }
  KELP_ASSIGN_OR_RETURN(p.rest, r.raw(r.remaining()));
  return p;
}

Referred referred(const Document::Impl& d, std::uint32_t index) {
  const auto& record = d.graph.record(index);
  return Referred{record.hash, &d.actors[record.actor()], record.seq, record.max_op(),
                  d.graph.time(index)};
}

Referred referred(const CompactContext& context, const Incoming& in) {
  return Referred{in.hash, &in.change.actors[0], in.change.seq, context.max_op(in), in.change.time};
}

// The one change held whose hash starts with `first8`.
Result<Referred> resolve(const Document::Impl& d, const CompactContext& context, ByteView first8) {
  const auto ambiguous = [] {
    return fail(ErrorCode::kNotFound,
                "a compact change refers to a change this document cannot tell apart from another");
  };
  std::optional<Referred> found;
  std::uint32_t index = 0;
  switch (d.graph.find_prefix(first8, index)) {
    case internal::CausalGraph::PrefixMatch::kSeveral: return ambiguous();
    case internal::CausalGraph::PrefixMatch::kOne: found = referred(d, index); break;
    case internal::CausalGraph::PrefixMatch::kNone: break;
  }
  if (const Incoming* in = context.find(first8); in) {
    if (found && found->hash != in->hash) return ambiguous();
    found = referred(context, *in);
  } else if (context.ambiguous(first8)) {
    return ambiguous();
  }
  if (!found) {
    return fail(ErrorCode::kNotFound,
                "a compact change refers to a change this document does not hold");
  }
  return *found;
}

// The latest change of `author` (held in `d` as `actor`, when it is) whose sequence number
// ends in the byte `low`.
std::optional<Referred> latest_with_low_byte(const Document::Impl& d, const CompactContext& context,
                                             const ActorId& author,
                                             std::optional<std::uint32_t> actor, std::uint8_t low) {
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

// Every actor a tag may mean: those of this document with it, and authors with it earlier in
// the increment. More than a change may combine is refused at once, which also bounds the work
// for a tag shared by very many actors.
Result<void> actors_with_tag(const Document::Impl& d, const CompactContext& context,
                             std::uint8_t tag, Few<TaggedActor>& out) {
  const auto& held = d.actors_with_tag(tag);
  const auto earlier = context.authors_with_tag(tag);
  if (held.size() + earlier.size() > kMaxCombinations) {
    return fail(ErrorCode::kNotFound,
                "a compact change names an actor by a tag this document holds too many actors with");
  }
  for (const auto a : held) out.push_back({&d.actors[a], a});
  for (const ActorId* author : earlier) {
    if (!d.find_actor(*author)) out.push_back({author, std::nullopt});
  }
  return {};
}

// Every change `name` may mean: by prefix, the one change held with it; by author, one per
// author with the tag.
Result<void> meanings(const Document::Impl& d, const CompactContext& context, const Name& name,
                      Few<Referred>& out) {
  if (!name.prefix.empty()) {
    KELP_ASSIGN_OR_RETURN(auto one, resolve(d, context, name.prefix));
    out.push_back(one);
    return {};
  }
  Few<TaggedActor> authors;
  KELP_TRY(actors_with_tag(d, context, name.tag, authors));
  for (const auto& author : authors) {
    if (auto change = latest_with_low_byte(d, context, *author.id, author.index, name.low)) {
      out.push_back(*change);
    }
  }
  return {};
}

// What the entries of a change being rebuilt leave out (see `ElementLookup`), found in the
// operations it has so far, in what this document holds, or in the changes of the increment
// before it.
class ElementsNamed {
 public:
  ElementsNamed(const Document::Impl& d, const CompactContext& context, bool table_implied)
      : d_(d), context_(context), table_implied_(table_implied) {}

  Result<internal::ElementFacts> operator()(OpRef element, bool object, bool right_origin, Change& c) {
    if (element.actor == 0 && element.counter >= c.start_op) return inserted_here(element, c);
    const auto actor = doc_actor(element.actor, c);
    const auto at = actor ? d_.store.element(internal::pack(element.counter, *actor)) : std::nullopt;
    if (!at) return in_increment(element, object, right_origin, c);
    const auto& object_of = d_.store.object(at->first);
    const auto right = object_of.seq->elems[at->second].right;
    // Asked for only: an actor is added to an implied table where the writer left it out.
    internal::ElementFacts facts;
    if (object) { KELP_ASSIGN_OR_RETURN(facts.obj, ref_of(object_of.id, c)); }
    if (right_origin) {
      if (right == 0) {
        facts.right_origin = OpRef{};
      } else {
        KELP_ASSIGN_OR_RETURN(facts.right_origin, ref_of(object_of.seq->elems[right - 1].id, c));
      }
    }
    return facts;
  }

 private:
  // An element that an earlier operation of the change inserts: the object and right origin
  // of that operation (a run's elements share them).
  Result<internal::ElementFacts> inserted_here(OpRef element, const Change& c) {
    starts_.extend(c.ops, c.start_op);
    const auto k = starts_.insertion_at(c.ops, element.counter);
    if (!k) return fail(ErrorCode::kMalformed, "a compact change names an element it does not insert");
    return internal::ElementFacts{c.ops[*k].obj, c.ops[*k].origin_right};
  }

  // An element an earlier change of the increment inserts.
  Result<internal::ElementFacts> in_increment(OpRef element, bool object, bool right_origin, Change& c) {
    const auto found = context_.inserting(c.actors[element.actor], element.counter);
    if (!found) {
      return fail(ErrorCode::kNotFound, "a compact change names an element this document does not hold");
    }
    const auto& [change, op] = *found;
    // The inserting change's refs, in its own table (checked when it was read).
    const auto ref_in_change = [&](OpRef ref) -> Result<OpRef> {
      if (ref.is_null()) return OpRef{};
      return ref_of_actor(ref.counter, change->actors[ref.actor], c);
    };
    internal::ElementFacts facts;
    if (object) { KELP_ASSIGN_OR_RETURN(facts.obj, ref_in_change(op->obj)); }
    if (right_origin) { KELP_ASSIGN_OR_RETURN(facts.right_origin, ref_in_change(op->origin_right)); }
    return facts;
  }

  // A ref of the change to an actor's counter (an actor only the increment knows).
  Result<OpRef> ref_of_actor(std::uint64_t counter, const ActorId& actor, Change& c) {
    if (const auto doc_index = d_.find_actor(actor)) return ref_of(internal::pack(counter, *doc_index), c);
    index_table(c);
    for (; only_here_indexed_ < c.actors.size(); ++only_here_indexed_) {
      if (!actors_.doc_actor(only_here_indexed_)) {
        only_here_.emplace(c.actors[only_here_indexed_].bytes, static_cast<std::uint32_t>(only_here_indexed_));
      }
    }
    if (const auto found = only_here_.find(actor.bytes); found != only_here_.end()) {
      return OpRef{counter, found->second};
    }
    KELP_ASSIGN_OR_RETURN(auto index, add_to_table(actor, std::nullopt, c));
    return OpRef{counter, index};
  }

  // A document-level id as a ref of the change.
  Result<OpRef> ref_of(std::uint64_t id, Change& c) {
    index_table(c);
    const auto actor = internal::actor_of(id);
    auto index = actors_.index_of(actor);
    if (!index) { KELP_ASSIGN_OR_RETURN(index, add_to_table(d_.actors[actor], actor, c)); }
    return OpRef{internal::counter_of(id), *index};
  }

  // An actor the change's table lacks: added to an implied table, refused by one sent.
  Result<std::uint32_t> add_to_table(const ActorId& actor, std::optional<std::uint32_t> doc_index,
                                     Change& c) {
    if (!table_implied_) return fail(ErrorCode::kMalformed, "a compact change names an actor its table lacks");
    c.actors.push_back(actor);
    actors_.add(doc_index);
    return static_cast<std::uint32_t>(c.actors.size() - 1);
  }

  // Looks up in the document the actors of the table not looked up yet.
  void index_table(const Change& c) {
    while (actors_.size() < c.actors.size()) actors_.add(d_.find_actor(c.actors[actors_.size()]));
  }

  // The document's index of the change's actor `index`.
  std::optional<std::uint32_t> doc_actor(std::uint32_t index, const Change& c) {
    index_table(c);
    return actors_.doc_actor(index);
  }

  const Document::Impl& d_;
  const CompactContext& context_;
  bool table_implied_;
  internal::OpStarts starts_;  // where the change's operations so far start
  TableActors actors_;
  // The table's actors this document does not know, by id; the first `only_here_indexed_`
  // places of the table are in it.
  std::map<Bytes, std::uint32_t> only_here_;
  std::size_t only_here_indexed_ = 0;
};

// Rebuilds the change `p` stands for when its names mean `refs` (the previous change first,
// when it has one, then the other dependencies) and its actors named by tag mean `tagged`.
Result<Incoming> rebuild(const Document::Impl& d, const CompactContext& context, const Parsed& p,
                         std::span<const Referred> refs, std::span<const ActorId* const> tagged) {
  Change c;
  if (p.prev) {
    const auto& prev = refs[0];
    if (prev.seq >= kMaxSeq) return fail(ErrorCode::kMalformed, "sequence number overflow");
    c.actors.push_back(*prev.author);
    c.seq = prev.seq + 1;
    c.time = wrapping_add(prev.time, p.time);
  } else {
    c.actors.push_back(p.author);
    c.seq = p.seq;
    c.time = p.time;
  }
  c.message = p.message;
  for (std::size_t k = p.prev && !(p.flags & kPreviousIsDep) ? 1 : 0; k < refs.size(); ++k) {
    c.deps.push_back(refs[k].hash);
  }
  std::ranges::sort(c.deps);
  if (p.flags & kStartOpGiven) {
    c.start_op = p.start_op;
  } else {
    if (refs.empty()) return fail(ErrorCode::kMalformed, "a compact change without a first counter");
    for (const auto& ref : refs) c.start_op = std::max(c.start_op, ref.max_op + 1);
  }
  if (c.start_op == 0) return fail(ErrorCode::kMalformed, "operation counters start at 1");
  std::size_t next_tagged = 0;
  for (const auto& named : p.actors) {
    switch (named.how) {
      case ActorName::How::kInFull: c.actors.push_back(named.actor); break;
      case ActorName::How::kOfChange: {
        KELP_ASSIGN_OR_RETURN(auto change, resolve(d, context, named.prefix));
        c.actors.push_back(*change.author);
        break;
      }
      case ActorName::How::kByTag: c.actors.push_back(*tagged[next_tagged++]); break;
      case ActorName::How::kOfRef: c.actors.push_back(*refs[named.ref].author); break;
    }
  }

  ElementsNamed named(d, context, (p.flags & kHasTables) == 0);
  const internal::ElementLookup lookup = std::ref(named);
  Reader r(p.rest);
  if (p.flags & kEntriesUncounted) {
    if (r.remaining() < kCheckBytes) return fail(ErrorCode::kMalformed, "truncated");
    KELP_ASSIGN_OR_RETURN(auto entries, r.raw(r.remaining() - kCheckBytes));
    Reader entry_reader(entries);
    KELP_TRY(internal::read_compact_ops(entry_reader, c, internal::EntryCount::kUntilDone, &lookup));
  } else {
    KELP_TRY(internal::read_compact_ops(r, c, internal::EntryCount::kWritten, &lookup));
  }
  KELP_ASSIGN_OR_RETURN(auto check, r.raw(kCheckBytes));
  if (!r.done()) return fail(ErrorCode::kMalformed, "trailing bytes after a compact change");

  // The rebuilt change must be canonical in every respect (its operations were read by the
  // canonical rules), and the one the sender hashed.
  auto in = incoming_change(std::move(c));
  if (!std::equal(check.begin(), check.end(), in.hash.bytes.begin())) {
    return fail(ErrorCode::kMalformed,
                "a compact change does not rebuild to the change its sender sent");
  }
  KELP_TRY(internal::check_rebuilt(in.change));
  return in;
}

// What the names of a compact change may mean: for each reference, the changes; for each actor
// named by tag, the actors.
struct Meanings {
  Few<Few<Referred>> refs;
  Few<Few<TaggedActor>> tagged;
  bool several_possible = false;  // something is named by author or tag
};

Result<void> meanings_of(const Document::Impl& d, const CompactContext& context, const Parsed& p,
                         Meanings& m) {
  const auto add_ref = [&](const Name& name) -> Result<void> {
    m.several_possible = m.several_possible || name.prefix.empty();
    return meanings(d, context, name, m.refs.emplace_back());
  };
  if (p.prev) KELP_TRY(add_ref(*p.prev));
  for (const auto& dep : p.deps) KELP_TRY(add_ref(dep));
  for (const auto& named : p.actors) {
    if (named.how != ActorName::How::kByTag) continue;
    m.several_possible = true;
    KELP_TRY(actors_with_tag(d, context, named.tag, m.tagged.emplace_back()));
  }
  return {};
}

// Rebuilds after every combination of what the names may mean and takes the one change whose
// hash the check bytes confirm. A change rebuilt after other changes than the ones meant may
// fail any check on the way, so when none rebuilds, this document is taken to lack what the
// change names (or to hold a later change of an author with the same low byte and not the one
// meant): kNotFound, as for a prefix it does not hold.
Result<Incoming> rebuild_any(const Document::Impl& d, const CompactContext& context,
                             const Parsed& p, const Meanings& m) {
  Few<std::size_t> sizes;
  for (const auto& changes : m.refs) sizes.push_back(changes.size());
  for (const auto& actors : m.tagged) sizes.push_back(actors.size());
  std::size_t combinations = 1;
  for (const auto size : sizes) {
    if (size == 0) {
      return fail(ErrorCode::kNotFound,
                  "a compact change names a change or an actor that this document does not hold");
    }
    combinations *= size;
    if (combinations > kMaxCombinations) {
      return fail(ErrorCode::kNotFound,
                  "a compact change names changes this document cannot tell apart from others");
    }
  }
  std::optional<Incoming> taken;
  Few<Referred> refs(m.refs.size());
  Few<const ActorId*> tagged(m.tagged.size());
  for (std::size_t n = 0; n < combinations; ++n) {
    std::size_t rest = n;
    const auto pick = [&](std::size_t size) {
      const auto k = rest % size;
      rest /= size;
      return k;
    };
    for (std::size_t k = 0; k < refs.size(); ++k) refs[k] = m.refs[k][pick(m.refs[k].size())];
    for (std::size_t k = 0; k < tagged.size(); ++k) {
      tagged[k] = m.tagged[k][pick(m.tagged[k].size())].id;
    }
    auto in = rebuild(d, context, p, refs, tagged);
    if (!in) continue;
    if (taken) {
      return fail(ErrorCode::kNotFound,
                  "a compact change names changes this document cannot tell apart from others");
    }
    taken = std::move(*in);
  }
  if (taken) return std::move(*taken);
  return fail(ErrorCode::kNotFound,
              "a compact change names a change of its author that this document does not hold");
}

Result<Incoming> read_compact_body(const Document::Impl& d, const CompactContext& context,
                                   ByteView body, CompactFrame frame) {
  KELP_ASSIGN_OR_RETURN(auto p, parse(body, frame));
  Meanings m;
  KELP_TRY(meanings_of(d, context, p, m));
  if (m.several_possible) return rebuild_any(d, context, p, m);
  // Named by prefixes only: one meaning, and the change rebuilds after it or is refused for
  // what it is.
  Few<Referred> refs;
  for (const auto& changes : m.refs) refs.push_back(changes[0]);
  return rebuild(d, context, p, refs, {});
}

}  // namespace

Result<Incoming> read_compact_chunk(const Document::Impl& d, const CompactContext& context,
                                    Reader& r, CompactFrame frame) {
  KELP_ASSIGN_OR_RETURN(auto len, r.uleb_max(kMaxChangeBytes));
  KELP_ASSIGN_OR_RETURN(auto body, r.raw(static_cast<std::size_t>(len)));
  return read_compact_body(d, context, body, frame);
}

}  // namespace crdt
