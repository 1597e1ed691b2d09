// The operations of a change in the compact form that increments carry between peers: the
// canonical operation encoding, except that references may count back from the operation that
// holds them (see `write_ref` in change.cc). The actor table and header travel separately.
#pragma once

#include <functional>
#include <optional>

#include "runtime/base/error.h"
#include "runtime/crdt/change.h"
#include "runtime/crdt/encoding.h"

namespace crdt::internal {

// Whether compact operations start with their number of entries, or run to the end of the
// bytes they are read from (whose length is known from elsewhere).
enum class EntryCount { kWritten, kUntilDone };

// What is known of an element a change's operations name (refs in the change's actor table):
// the object it belongs to and its right origin. An entry of a run leaves out what its reader
// will know: the object of the element it names, an insertion's right origin when it is its
// left origin's.
struct ElementFacts {
  std::optional<OpRef> obj;
  std::optional<OpRef> right_origin;
};
// The writer's side: what a reader of the change will know of an element (nothing of a null
// ref, and nothing that is not in the change's actor table).
using KnownElements = std::function<ElementFacts(OpRef element)>;
// The reader's side: the facts asked for (`object`, `right_origin`) of an element named by the
// change being read (whose operations so far are in it), or the error that refuses the change.
// An actor they name that the change's table lacks is added to it when the table is implied,
// else refused.
using ElementLookup = std::function<kelp::Result<ElementFacts>(OpRef element, bool object,
                                                               bool right_origin, Change& change)>;

// Reads the canonical operations at `canonical` (from their count on) of a change whose first
// counter is `start_op` and whose actor table has `actors` entries, and writes them compactly:
// `uleb nentries` (unless not `kWritten`) and the entries, each operation relative to its own
// counter, runs joined, leaving out what `known` says a reader will know. True when every
// other actor is first named by a ref left out, so that a reader finds the actor table as it
// reads the entries.
kelp::Result<bool> write_compact_ops(Reader& canonical, std::uint64_t start_op, std::size_t actors,
                                     Writer& w, EntryCount entry_count = EntryCount::kWritten,
                                     const KnownElements* known = nullptr);
// Reads them into `into`, whose start_op (at least 1) and actor table (or, when it is implied,
// its author) are set. What entries leave out comes from `lookup`; without one, an entry that
// leaves something out is malformed. Errors and allocation as `decode_change`.
kelp::Result<void> read_compact_ops(Reader& r, Change& into,
                                    EntryCount entry_count = EntryCount::kWritten,
                                    const ElementLookup* lookup = nullptr);
// A long change's tail (see `tail_offset`) packed for keeping in memory: its actor table as it
// is, then its operations in the compact form (a paste takes about a byte a character instead
// of a dozen). Nothing when that would not halve it, or when `tail` does not read.
std::optional<Bytes> pack_tail(ByteView tail, std::uint64_t start_op);
// The same from the change itself, its operations encoded and packed a piece at a time, so that
// a paste's canonical tail (a dozen bytes a character) is never held whole. Nothing when the
// operations do not pack.
std::optional<Bytes> pack_change_tail(const Change& change);
// The size of a change's canonical tail, and the hash of its canonical bytes, neither of which
// holds the bytes.
std::size_t tail_size(const Change& change);
ChangeHash hash_change(const Change& change);
// The canonical tail back from a packed one, into `out`.
kelp::Result<void> unpack_tail(ByteView packed, std::uint64_t start_op, Bytes& out);
// Reads a packed tail into `into`, whose author (`actors[0]`) and start_op are set, as
// `decode_tail` reads a canonical one.
kelp::Result<void> decode_packed_tail(ByteView packed, Change& into);
// Reads an actor id as changes carry it (length and bytes), under the same checks.
kelp::Result<void> read_actor_id(Reader& r, ActorId& out);
// What decoding the canonical bytes of a change rebuilt from parts would check beyond its
// operations: a sequence number, dependencies ascending without repeats, and an actor table
// of distinct actors in order of first use.
kelp::Result<void> check_rebuilt(const Change& change);

}  // namespace crdt::internal
