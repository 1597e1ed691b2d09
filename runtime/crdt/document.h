// A CRDT document: a JSON-like tree of maps, lists and texts (with marks and counters) whose
// history is a causal graph of changes. Any two documents that hold the same changes read the
// same, whatever order the changes arrived in.
//
// Writing: every write adds an operation to the open transaction, which reads already see;
// `commit` closes it as one change, `rollback` discards it. Remote changes (`load_incremental`,
// `merge`) are refused with kConflict while a transaction is open.
//
// Persistence: `save` writes the whole document compactly, its state beside its history;
// `save_incremental` the changes added since the last save or increment (see `IncrementForm`);
// `load` and `load_incremental` take any of these. A trusting `load` (see `SavedState`) builds
// the document from the saved state and keeps the history in the save's bytes until something
// needs it (a change, a write, a merge, an increment): it is then decoded and checked, and
// should it not match the saved heads, every call that can fail says so from then on, while
// the history reads (`changes`, `change_by_hash`, `changes_since`, `save_since`) find nothing.
// Loading never
// throws: bytes that declare more than they back, past the limits in DESIGN.md, are kMalformed
// before anything is allocated for them, and so is running out of memory regardless.
//
// One document, one history: a document has exactly one root change (the one without
// dependencies). Changes that would give it a second root, or that reuse an actor's sequence
// number with different content, are refused (kConflict) and nothing is applied.
//
// Indexes into lists and texts count visible elements; text indexes count Unicode scalar
// values. Errors: kNotFound for an unknown object, kInvalidArgument for a write that does not
// fit the object or an index out of range, kMalformed for bytes that do not decode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/crdt/encoding.h"
#include "runtime/crdt/types.h"

namespace crdt {

struct CommitOptions {
  std::optional<std::string> message;
  std::optional<std::int64_t> time;  // milliseconds since the epoch; the clock when absent
};

// What `load_incremental` and `merge` did.
struct ApplyReport {
  std::size_t applied = 0;  // changes applied now (including queued ones that became ready)
  std::size_t queued = 0;   // changes held until their dependencies arrive
  std::vector<ChangeHash> applied_hashes;
  // The objects the applied changes' operations wrote to, each once, in no particular order.
  // Readers that keep a view of a document use it to refresh only what moved.
  std::vector<ObjId> objects;
};

// How `save_incremental` frames changes. Compact changes name what they refer to (their
// author's previous change and their dependencies by author and sequence number, or by short
// hash prefixes), which only a document that holds those changes can resolve: a typed
// character takes about 17 bytes. Use the canonical form for a receiver that may not hold them yet (it
// keeps such changes until their dependencies arrive, where a compact change is refused with
// kNotFound).
enum class IncrementForm { kCompact, kCanonical };

// How `Document::load` takes the state that a whole save carries beside its history.
// Trusted, the state is used as it is and the history is decoded (every change's hash checked
// against the saved heads) only when first needed: the load takes a fraction of the time and
// memory, and is right as long as the save was written by this library from a sound document.
// Verified, the history is decoded and checked at once, every change is applied, and the
// result must equal the saved state byte for byte (kMalformed otherwise): what a replica that
// must read exactly what its peers read does with bytes from a peer. Saves without a state
// (the first format) are always loaded as verified.
enum class SavedState { kTrust, kVerify };

class Document {
 public:
  // An empty document with a random actor.
  Document();
  explicit Document(ActorId actor);
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  const ActorId& actor() const;
  // Changes the actor of later changes. Commits nothing; the open transaction keeps its actor.
  void set_actor(ActorId actor);

  // --- Reads (they see the open transaction) ---
  kelp::Result<ObjType> object_type(ObjId obj) const;
  // The winning value of a key or index (the greatest operation id), if any.
  kelp::Result<std::optional<Value>> get(ObjId map, std::string_view key) const;
  kelp::Result<std::optional<Value>> get(ObjId list, std::size_t index) const;
  // Every concurrent value, in operation-id order (the same on every replica).
  kelp::Result<std::vector<Value>> get_all(ObjId map, std::string_view key) const;
  kelp::Result<std::vector<Value>> get_all(ObjId list, std::size_t index) const;
  // Keys in ascending byte order.
  kelp::Result<std::vector<std::string>> keys(ObjId map) const;
  // Keys of a map, elements of a list, characters of a text.
  kelp::Result<std::size_t> length(ObjId obj) const;
  kelp::Result<std::vector<Value>> list_items(ObjId list) const;
  kelp::Result<std::string> text(ObjId text) const;
  // Marks over visible characters, ordered by start, then name.
  kelp::Result<std::vector<Mark>> marks(ObjId text) const;
  // The actors who inserted the visible characters [start, end), in byte order.
  kelp::Result<std::vector<ActorId>> attribution(ObjId text, std::size_t start,
                                                 std::size_t end) const;
  // The actors who wrote the live values of a map key (one per concurrent value), in byte order;
  // empty when the key holds nothing.
  kelp::Result<std::vector<ActorId>> writers(ObjId map, std::string_view key) const;

  // --- Writes (each adds to the open transaction) ---
  kelp::Result<void> put(ObjId map, std::string_view key, ScalarValue value);
  kelp::Result<ObjId> put_object(ObjId map, std::string_view key, ObjType type);
  // The object of `type` the map's key holds (its winning value), or a new one put there when
  // the key holds no such object.
  kelp::Result<ObjId> ensure_object(ObjId map, std::string_view key, ObjType type);
  kelp::Result<void> put(ObjId list, std::size_t index, ScalarValue value);
  kelp::Result<ObjId> put_object(ObjId list, std::size_t index, ObjType type);
  kelp::Result<void> insert(ObjId list, std::size_t index, ScalarValue value);
  kelp::Result<ObjId> insert_object(ObjId list, std::size_t index, ObjType type);
  kelp::Result<void> delete_key(ObjId map, std::string_view key);
  kelp::Result<void> delete_index(ObjId seq, std::size_t index);
  kelp::Result<void> splice(ObjId list, std::size_t index, std::size_t del,
                            std::span<const ScalarValue> values);
  kelp::Result<void> splice_text(ObjId text, std::size_t index, std::size_t del,
                                 std::string_view insert);
  kelp::Result<void> mark(ObjId text, std::size_t start, std::size_t end, std::string_view name,
                          ScalarValue value, ExpandMark expand);
  kelp::Result<void> unmark(ObjId text, std::size_t start, std::size_t end, std::string_view name,
                            ExpandMark expand);
  kelp::Result<void> increment(ObjId map, std::string_view key, std::int64_t by);
  kelp::Result<void> increment(ObjId list, std::size_t index, std::int64_t by);

  // --- Transactions ---
  std::size_t pending_ops() const;
  // Closes the open transaction as one change; nothing when it is empty.
  std::optional<ChangeHash> commit(CommitOptions options = {});
  void rollback();

  // --- History ---
  std::vector<ChangeHash> heads() const;
  // Every change, in a causal order (each after its dependencies).
  std::vector<ChangeInfo> changes() const;
  std::optional<ChangeInfo> change_by_hash(const ChangeHash& hash) const;
  // The changes that are not ancestors of `heads` (unknown heads are ignored), in causal order.
  std::vector<ChangeInfo> changes_since(std::span<const ChangeHash> heads) const;
  // The same changes as bytes that `load_incremental` takes.
  Bytes save_since(std::span<const ChangeHash> heads) const;
  // The changes that are ancestors of `to` (each of `to` included) and not of `from`, as bytes
  // that `load_incremental` takes, in causal order; unknown hashes are ignored. Loaded into an
  // empty document, `save_between({}, heads)` gives the document as it was at `heads`.
  Bytes save_between(std::span<const ChangeHash> from, std::span<const ChangeHash> to) const;
  // Hashes needed before the given heads and the held changes can be applied: heads not
  // present, and missing dependencies of held changes.
  std::vector<ChangeHash> missing_deps(std::span<const ChangeHash> heads) const;

  // --- Persistence and sync ---
  Bytes save();
  Bytes save_incremental(IncrementForm form = IncrementForm::kCompact);
  // Moves the increment mark as `save_incremental` does, without encoding the changes: for a
  // replica that has taken changes in and has nothing of them to send on.
  void skip_incremental();
  static kelp::Result<Document> load(ByteView bytes, SavedState state = SavedState::kTrust);
  kelp::Result<ApplyReport> load_incremental(ByteView bytes);
  // The changes `bytes` hold (a save or an increment, anything `load_incremental` takes), read
  // as `load_incremental` reads them and applied to nothing: each one's hash, author, sequence
  // number, start op, time, message, dependencies and operation count, in the order the bytes
  // hold them. A compact change names its author through changes it refers to, so it is rebuilt
  // from this document's history (and the changes before it in the bytes). Bounded like
  // `load_incremental`: kMalformed for bytes that do not decode, kNotFound for a compact change
  // that names what this document does not hold, the history's error after a trusting load
  // whose saved history does not decode.
  kelp::Result<std::vector<ChangeInfo>> changes_in(ByteView bytes) const;
  kelp::Result<ApplyReport> merge(const Document& other);
  // Checks that the document's state is what its history builds, by applying every change of
  // the history to an empty document and comparing the two (after a trusting `load`, say).
  // kMalformed "the saved state disagrees with the saved history" when they differ; kConflict
  // while a transaction is open.
  kelp::Result<void> verify() const;

  // The state behind the document; opaque outside the library.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace crdt
