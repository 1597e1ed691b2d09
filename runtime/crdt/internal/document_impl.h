// The state behind `Document`, shared by the files that implement it.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "runtime/crdt/change.h"
#include "runtime/crdt/document.h"
#include "runtime/crdt/internal/causal_graph.h"
#include "runtime/crdt/internal/op_runs.h"
#include "runtime/crdt/internal/op_store.h"

namespace crdt {

// A decoded change on its way in: its hash, its operations, and the tail of its canonical
// bytes (see `tail_offset`), packed when it is long (see `pack_long_tail`) so that a paste on
// its way in is not held at a dozen bytes a character beside its operations.
struct Incoming {
  ChangeHash hash;
  Change change;
  Bytes tail;
  bool packed = false;
};

// A change whose canonical bytes are `canonical`, on its way in.
Incoming incoming_change(ByteView canonical, const ChangeHash& hash, Change change);
// A change built from parts (rebuilt from a compact increment, or committed here), hashed and
// its tail kept; a long one's canonical bytes are never held whole.
Incoming incoming_change(Change change);
// A tail of 4 KiB or more packed, when that halves it; nothing otherwise.
std::optional<Bytes> pack_long_tail(ByteView tail, std::uint64_t start_op);

struct Document::Impl {
  std::vector<ActorId> actors;
  std::map<Bytes, std::uint32_t> actor_index;
  std::vector<std::uint32_t> rank;  // by actor index: place in byte order
  ActorId self;

  internal::OpStore store;
  internal::CausalGraph graph;

  // The open transaction: operations with document-level refs, runs joined.
  std::vector<Op> pending;
  std::uint64_t pending_start = 0;
  std::uint64_t pending_count = 0;  // operations, runs counted out
  std::uint64_t pending_last = 0;   // counter of the first operation of pending.back()
  std::uint32_t pending_actor = 0;

  // Changes whose dependencies have not arrived.
  std::vector<Incoming> held;
  std::size_t incremental_mark = 0;

  // After a trusting load of a save that carries its state, the history stays in the save's
  // bytes until something needs it: `history()` then decodes it into `graph`, checking every
  // hash against the saved heads. Until then `heads` answers with the saved heads and `save`
  // with the bytes as they were.
  struct UndecodedHistory {
    Bytes save;
    std::vector<ChangeHash> heads;
    std::uint64_t changes = 0;
    // By actor, the greatest counter of the state's ids: the history must have made them.
    std::vector<std::uint64_t> state_counters;
  };
  std::optional<UndecodedHistory> undecoded;
  // Why the saved history did not decode; every later call that needs it fails with it.
  std::optional<kelp::Error> history_error;
  // The history in `graph`, decoded first if it is still in the save's bytes.
  kelp::Result<void> history();

  explicit Impl(ActorId actor);

  kelp::Result<std::uint32_t> intern_actor(const ActorId& actor);
  std::optional<std::uint32_t> find_actor(const ActorId& actor) const;

  // Local writes.
  kelp::Result<std::uint64_t> push_op(Op op);
  kelp::Result<std::uint32_t> object(ObjId obj, bool want_map) const;
  OpRef ref_of(std::uint64_t id) const;
  OpRef obj_ref(std::uint32_t index) const;


  // Remote changes.
  kelp::Result<ApplyReport> apply_batch(std::vector<Incoming> incoming);
  // Loads a whole save into this empty document without the checks a batch from peers needs
  // (the save's hash chain and heads vouch for the history). A saved state is taken as it is
  // (kTrust), or compared with what applying every change builds (kVerify); a save without one
  // is always replayed.
  kelp::Result<void> load_saved(ByteView bytes, SavedState state);
  // A byte of the hash of actor `index`'s id, by which a compact change names its author;
  // whether no other actor of this document has it; the actors that have a tag.
  std::uint8_t actor_tag(std::uint32_t index) const;
  bool tag_is_unique(std::uint32_t index) const;
  const std::vector<std::uint32_t>& actors_with_tag(std::uint8_t tag) const;
  // Filled as they are asked for.
  mutable std::vector<std::uint8_t> actor_tags;  // by actor index
  mutable std::array<std::vector<std::uint32_t>, 256> actors_by_tag;

  ChangeInfo info(std::uint32_t index) const;
  // The canonical bytes of a change of the history, rebuilt from its record and tail.
  Bytes change_bytes(std::uint32_t index) const;
  // The canonical tail of a change of the history: as it is held, or unpacked into `scratch`.
  ByteView canonical_tail(std::uint32_t index, Bytes& scratch) const;
  // Adds an applied change to the history, packing a long tail (`packed`: it is packed already).
  void add_to_history(const internal::NewChange& change, ByteView tail,
                      std::span<const std::uint32_t> deps, const std::optional<std::string>& message,
                      bool packed = false);
  // The header fields of a change of the history (no operations).
  Change change_header(std::uint32_t index) const;
};

// Turns operations with document-level refs (indexes into `actors`) into a change of `author`
// with its own actor table: the author, then other actors in order of first use.
// `table`, when given, receives the change's actor table as indexes into `actors`.
Change localize(const std::vector<ActorId>& actors, std::uint32_t author, std::uint64_t seq,
                std::uint64_t start_op, std::int64_t time, std::optional<std::string> message,
                std::vector<ChangeHash> deps, std::vector<Op> ops,
                std::vector<std::uint32_t>* table = nullptr);

// The same for a change whose header fields are set and whose operations carry
// document-level refs; rewrites them in place, reusing the storage of `change` and `table`.
void localize_in_place(const std::vector<ActorId>& actors, std::uint32_t author, Change& change,
                       std::vector<std::uint32_t>& table);

// Applies a change whose dependencies (`deps`, as history indexes) are present: its operations
// with ids from its author (`actors[0]`, document actor indexes for its table), then its
// record (`tail`: the tail of its canonical bytes, see `tail_offset`). Checks the Lamport order
// of its counters. Leaves the store's undo log to the caller.
kelp::Result<void> apply_resolved(Document::Impl& d, const Change& change, ByteView tail,
                                  const ChangeHash& hash, std::span<const std::uint32_t> deps,
                                  std::span<const std::uint32_t> actors, bool packed = false);
// The same without applying the operations (their effect is already in the store): checks the
// counters and adds the change's record to the history.
kelp::Result<void> record_resolved(Document::Impl& d, const Change& change, ByteView tail,
                                   const ChangeHash& hash, std::span<const std::uint32_t> deps,
                                   std::uint32_t author);

// One change of a whole save, as it is rebuilt.
struct SavedChange {
  const Change& change;
  ByteView bytes;
  ByteView tail;  // the end of `bytes` after the header
  const ChangeHash& hash;
  std::span<const std::uint32_t> deps;   // indexes of earlier changes of the save
  std::span<const std::uint32_t> actors;  // the change's actor table as save actor indexes
};

// Rebuilds the changes of a whole save in order, handing each to `sink`, and checks the saved
// heads. `actors` receives the save's actor table before the first change. `history`, when
// given, is the (first empty) history that `sink` adds each change to; the reader then takes
// the hashes of dependencies from it instead of keeping its own copy.
// `state`, when given, reads the columns of the saved state after the history checked out (a
// save of the first version has none, and `state` is then not called).
using StateSink = std::function<kelp::Result<void>(std::span<Reader> columns)>;
kelp::Result<void> read_document(ByteView bytes, std::vector<ActorId>& actors,
                                 const std::function<kelp::Result<void>(const SavedChange&)>& sink,
                                 const internal::CausalGraph* history = nullptr,
                                 const StateSink* state = nullptr);
// Whether a whole save carries the state beside the history.
bool has_saved_state(ByteView bytes);
// Reads only the state of a save that carries one, handing its columns to `state`; the history
// is stepped over, unchecked. Gives the saved heads and the number of changes.
struct SavedStateInfo {
  std::vector<ChangeHash> heads;
  std::uint64_t changes = 0;
};
kelp::Result<SavedStateInfo> read_document_state(ByteView bytes, std::vector<ActorId>& actors,
                                                 const StateSink& state);

// A change's bytes (and a compact change's) may not exceed this; larger chunks are malformed.
inline constexpr std::uint64_t kMaxChangeBytes = 256ull << 20;

// Splits incremental bytes (or a whole save) into decoded changes. Compact chunks are rebuilt
// against `doc`'s history and the chunks before them.
kelp::Result<std::vector<Incoming>> decode_chunks(const Document::Impl& doc, ByteView bytes);
// Frames one change's canonical bytes for `save_incremental`.
void append_chunk(Bytes& out, ByteView change);

// Frames history change `index` compactly, for a peer that holds what it refers to: the
// canonical frame instead when one of those changes cannot be named by a short prefix.
void append_compact_chunk(Bytes& out, const Document::Impl& doc, std::uint32_t index);
// How the compact chunk that `bytes` start with is framed (kNone: they do not start with one):
// by the two-byte magic of the first increments, by the one-byte magic, or by the one-byte
// magic of a change whose flags are those of a typed character and not written.
enum class CompactFrame : std::uint8_t { kNone, kLong, kShort, kTyping };
CompactFrame compact_frame(ByteView bytes);
inline std::size_t magic_size(CompactFrame frame) { return frame == CompactFrame::kLong ? 2 : 1; }
// The byte of `actor`'s id hash by which compact changes name it.
std::uint8_t actor_tag_of(const ActorId& actor);

// The changes of one increment decoded so far, by the first bytes of their hashes, for the
// compact chunks after them to refer to.
class CompactContext {
 public:
  explicit CompactContext(const std::vector<Incoming>& batch) : batch_(batch) {}
  // Takes in the batch's last change.
  void add_last();
  const Incoming* find(ByteView first8) const;
  bool ambiguous(ByteView first8) const;
  // The last counter of a change `find` gave, counted once when it was taken in: a change may
  // be referred to many times, and counting its operations walks all of them.
  std::uint64_t max_op(const Incoming& in) const {
    return max_ops_[static_cast<std::size_t>(&in - batch_.data())];
  }
  // By author: the greatest sequence number so far (0 when none), the change with a sequence
  // number, and the authors whose tag is `tag`.
  std::uint64_t last_seq(const ActorId& author) const;
  const Incoming* find(const ActorId& author, std::uint64_t seq) const;
  std::span<const ActorId* const> authors_with_tag(std::uint8_t tag) const;
  // The operation of a change so far that inserts the element with `author`'s counter
  // `counter`, and that change (whose actor table the operation's refs are in).
  struct Inserting {
    const Change* change;
    const Op* op;
  };
  std::optional<Inserting> inserting(const ActorId& author, std::uint64_t counter) const;

 private:
  // Indexes the authors of the changes taken in since the last call; most increments hold
  // one change and never ask.
  void index_authors() const;

  const std::vector<Incoming>& batch_;
  std::vector<std::uint64_t> max_ops_;  // by place in the batch
  std::unordered_map<std::uint64_t, std::size_t> by_prefix_;
  // By author: the place in the batch of the first change with each sequence number.
  mutable std::map<Bytes, std::map<std::uint64_t, std::size_t>> authors_;
  mutable std::map<std::uint8_t, std::vector<const ActorId*>> authors_by_tag_;
  // By author: the place in the batch of each change, by its first counter.
  mutable std::map<Bytes, std::map<std::uint64_t, std::size_t>> by_start_op_;
  // By place in the batch: where the change's operations start, once asked.
  mutable std::unordered_map<std::size_t, internal::OpStarts> op_starts_;
  mutable std::size_t authors_indexed_ = 0;
};

// Reads a compact chunk after its magic (length and body) and rebuilds its canonical change.
// kNotFound when a change it refers to is not in `doc` or `context`.
kelp::Result<Incoming> read_compact_chunk(const Document::Impl& doc, const CompactContext& context,
                                          Reader& r, CompactFrame frame);

// The whole-document format.
Bytes encode_document(const Document::Impl& doc);
bool is_document_save(ByteView bytes);
kelp::Result<std::vector<Incoming>> decode_document(ByteView bytes);
// A save's body (the column section, before compression) and back, for tools that reach the
// columns directly. `document_body` inflates under the same limits as `read_document` (kMalformed
// past them); `wrap_document_body` compresses a body under the given heads.
kelp::Result<Bytes> document_body(ByteView save);
Bytes wrap_document_body(ByteView body, std::span<const ChangeHash> heads);

}  // namespace crdt
