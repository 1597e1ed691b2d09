// The current state of a document: its objects (maps, lists, texts) built from applied
// operations, with the indexes that reads and writes need, and an undo log so that a
// transaction or a batch of changes that fails half-way leaves no trace.
//
// Operations here carry document-level ids: `OpRef::actor` indexes the document's actor table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/crdt/change.h"
#include "runtime/crdt/internal/element_index.h"
#include "runtime/crdt/internal/element_table.h"
#include "runtime/crdt/internal/u64_map.h"
#include "runtime/crdt/sequence_tree.h"
#include "runtime/crdt/types.h"

namespace crdt::internal {

// (counter, actor) packed into one integer: counter in the high 40 bits.
inline std::uint64_t pack(std::uint64_t counter, std::uint32_t actor) {
  return (counter << 24) | actor;
}
inline std::uint64_t pack(OpRef ref) { return pack(ref.counter, ref.actor); }
inline std::uint64_t counter_of(std::uint64_t id) { return id >> 24; }
inline std::uint32_t actor_of(std::uint64_t id) { return static_cast<std::uint32_t>(id & 0xffffff); }
inline constexpr std::uint32_t kMaxActors = 1u << 24;

// One live value of a key or list element (a multi-value register keeps all concurrent ones).
struct LiveOp {
  std::uint64_t id = 0;
  ScalarValue value;
  std::uint32_t child = 0;  // object index + 1 when the value is an object
  std::int64_t increments = 0;  // summed increments of a counter
};

struct MarkOp {
  std::uint64_t id = 0;
  std::string name;
  ScalarValue value;
  std::uint32_t start = 0;  // element handle + 1; 0 = head
  std::uint32_t end = 0;    // element handle + 1; 0 = end
  std::uint8_t flags = 0;
};

struct SeqState {
  SequenceTree tree;
  ElementTable elems;                       // by handle
  std::vector<std::vector<LiveOp>> values;  // lists: by handle
  std::vector<MarkOp> marks;               // texts
};

struct Object {
  ObjType type = ObjType::kMap;
  std::uint64_t id = 0;
  std::map<std::string, std::vector<LiveOp>, std::less<>> entries;  // maps
  std::unique_ptr<SeqState> seq;                                    // lists and texts
};

class OpStore {
 public:
  OpStore();

  // Orders op ids: counter first, then the actors' bytes. `rank` gives each actor's place in
  // byte order and must be kept current by the owner.
  void set_actor_ranks(const std::vector<std::uint32_t>* rank) { rank_ = rank; }
  bool id_less(std::uint64_t a, std::uint64_t b) const;

  // Applies one operation with id `id`. Fails (kMalformed) for operations that name unknown
  // objects or elements or do not fit the object; the store is then unchanged.
  kelp::Result<void> apply(const Op& op, std::uint64_t id);

  // Undo log: a mark, and undoing everything after it.
  std::size_t undo_mark() const { return undo_.size(); }
  void undo_to(std::size_t mark);
  void forget_undo() { undo_.clear(); }
  // Loading a checked save needs no undo; turning the log off saves its memory and time.
  void set_undo_enabled(bool enabled) { undo_enabled_ = enabled; }

  // Lookups for reads and local writes.
  kelp::Result<std::uint32_t> object_index(ObjId obj) const;
  const Object& object(std::uint32_t index) const { return *objects_[index]; }
  std::size_t object_count() const { return objects_.size(); }
  ObjId obj_id_of(std::uint32_t index) const;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> element(std::uint64_t id) const;

  // --- Whole saves ---
  // The state as columns: every object, element, value and mark, written in an order that only
  // depends on the state (so equal states write equal bytes). Actor numbers are the document's.
  static constexpr std::size_t kStateColumns = 7;
  std::vector<Writer> write_state() const;
  // Builds the state of an empty store from columns that `write_state` wrote; `actors` maps
  // their actor numbers to the document's. Gives, by document actor, the greatest counter of
  // the ids it read. kMalformed for columns that do not describe a well-formed state (the store
  // is then to be dropped). Nothing checks that the state is what the document's history
  // builds: that is `Document::verify`'s job.
  kelp::Result<std::vector<std::uint64_t>> read_state(std::span<Reader> columns,
                                                      std::span<const std::uint32_t> actors);

 private:
  struct StateReader;
  void write_object_state(std::vector<Writer>& columns, std::uint32_t index) const;
  void write_register_state(Writer& shape, const std::vector<LiveOp>& live) const;
  kelp::Result<void> read_object_state(StateReader& in, std::uint32_t index);
  kelp::Result<void> read_seq_state(StateReader& in, std::uint32_t index);
  kelp::Result<void> read_marks_state(StateReader& in, std::uint32_t index);
  kelp::Result<void> read_register_state(StateReader& in, std::uint32_t parent,
                                         std::vector<LiveOp>& live);
  kelp::Result<std::uint32_t> made_child(StateReader& in, std::uint32_t parent, std::uint64_t id,
                                         std::uint8_t kind);
  // Adds the elements read from a state to the element index (`in_order`: each actor's came in
  // increasing counter order); kMalformed for two elements with one id.
  kelp::Result<void> index_state_elements(bool in_order);

  // One operation on the values of a map key or list element: the value it added and, as they
  // were, only the values it removed or counted into (its predecessors). An entry costs what the
  // operation carried, however many concurrent values the register holds.
  struct UndoRegister {
    std::uint32_t obj;
    std::string key;           // map keys
    std::uint32_t handle = 0;  // list elements
    std::uint64_t added = 0;   // id of the value added; 0 for none
    std::vector<LiveOp> before;
  };
  // The last `count` elements of the object (a run's insertions are one entry).
  struct UndoInsert {
    std::uint32_t obj;
    std::uint32_t count = 1;
  };
  // Elements `handle` to `handle + count - 1`, all of which were visible or not (`was`).
  struct UndoVisible {
    std::uint32_t obj;
    std::uint32_t handle;
    bool was;
    std::uint32_t count = 1;
  };
  struct UndoMakeObject {};
  struct UndoMark {
    std::uint32_t obj;
  };
  using Undo = std::variant<UndoRegister, UndoInsert, UndoVisible, UndoMakeObject, UndoMark>;

  kelp::Result<std::uint32_t> find_object(OpRef ref) const;
  kelp::Result<std::uint32_t> find_element(std::uint32_t obj, OpRef ref) const;
  kelp::Result<void> apply_map(std::uint32_t obj, const Op& op, std::uint64_t id);
  kelp::Result<void> apply_seq(std::uint32_t obj, const Op& op, std::uint64_t id);
  kelp::Result<void> insert_element(std::uint32_t obj, const Op& op, std::uint64_t id);
  // The operations of a run (`op.run` > 1), whose first id is `id`.
  kelp::Result<void> apply_run(std::uint32_t obj, const Op& op, std::uint64_t id);
  // Room for `n` more elements of a list or text.
  void make_room(std::uint32_t obj, std::size_t n);
  kelp::Result<void> add_mark(std::uint32_t obj, const Op& op, std::uint64_t id);
  kelp::Result<LiveOp> make_live(const Op& op, std::uint64_t id, ObjType parent_type);
  // Applies a put, delete or increment to the values of one register (`parent` is the type of
  // the object holding it); records in `undo` what it changed.
  kelp::Result<void> update_register(std::vector<LiveOp>& live, const Op& op, std::uint64_t id,
                                     ObjType parent, UndoRegister& undo);
  void restore_register(std::vector<LiveOp>& live, UndoRegister& undo);
  void undo_register(UndoRegister& entry);
  std::uint32_t make_object(ObjType type, std::uint64_t id);
  // Where a remote insertion goes: nothing for "right after its left origin", else a full
  // position.
  kelp::Result<std::optional<std::size_t>> integrate(const SeqState& seq,
                                                     std::optional<std::uint32_t> left,
                                                     std::optional<std::uint32_t> right,
                                                     std::uint64_t id) const;
  void undo_one(Undo& entry);
  void remember(Undo entry) {
    if (undo_enabled_ && !joined(entry)) undo_.push_back(std::move(entry));
  }
  // Adds `entry` to the last entry when both come from the run being applied and one entry
  // can undo both.
  bool joined(const Undo& entry);

  std::vector<std::unique_ptr<Object>> objects_;
  U64Map object_by_id_;   // op id -> object index
  ElementIndex elements_;
  std::vector<Undo> undo_;
  const std::vector<std::uint32_t>* rank_ = nullptr;
  bool undo_enabled_ = true;
  // Entries from here on come from the run being applied (SIZE_MAX: no run).
  std::size_t run_undo_start_ = SIZE_MAX;
};

}  // namespace crdt::internal
