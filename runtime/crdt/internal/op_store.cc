/*
 * Applies operations to a document's objects and records each change so that it can be taken back.
 * `apply` finds the target object (the root map, made first, is index 0). Map operations then
 * update the multi-value register of a key, while list and text operations insert elements placed
 * by `integrate`, hide them, update list values or add marks; a run is expanded and applied one
 * operation at a time. Changes go through `remember` into `undo_`, and `undo_one` depends on
 * entries being undone newest first, since insertions, new objects and marks are taken back by
 * popping the last one.
 */
#include "runtime/crdt/internal/op_store.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "runtime/crdt/internal/grow.h"
#include "runtime/crdt/internal/op_runs.h"
#include "runtime/crdt/internal/utf8.h"

namespace crdt::internal {

using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;

namespace {

std::unexpected<kelp::Error> malformed(std::string message) {
  return fail(ErrorCode::kMalformed, std::move(message));
}

bool in_pred(const Op& op, std::uint64_t id) {
  return std::ranges::any_of(op.pred, [&](OpRef p) { return pack(p) == id; });
}

ObjType type_made_by(OpAction action) {
  switch (action) {
    case OpAction::kMakeList: return ObjType::kList;
    case OpAction::kMakeText: return ObjType::kText;
    default: return ObjType::kMap;
  }
}

// Wrapping addition: counters from peers may overflow, and overflow must not be undefined.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

}  // namespace

// The root map has no entry in `object_by_id_`; lookups of the root or of a null ref return index
// 0 directly.
OpStore::OpStore() {
  auto root = std::make_unique<Object>();
  root->type = ObjType::kMap;
  objects_.push_back(std::move(root));
}

// Equal counters fall back to the actors' byte ranks, so `rank_` must be set before any ids are
// compared; an id is never less than itself.
bool OpStore::id_less(std::uint64_t a, std::uint64_t b) const {
  const auto ca = counter_of(a), cb = counter_of(b);
  if (ca != cb) return ca < cb;
  return (*rank_)[actor_of(a)] < (*rank_)[actor_of(b)];
}

// An id with no object gives kNotFound here, whereas `find_object` reports the same case as
// kMalformed.
Result<std::uint32_t> OpStore::object_index(ObjId obj) const {
  if (obj.is_root()) return 0u;
  auto found = object_by_id_.find(pack(obj.counter, obj.actor));
  if (!found) return fail(ErrorCode::kNotFound, "no such object");
  return static_cast<std::uint32_t>(*found);
}

ObjId OpStore::obj_id_of(std::uint32_t index) const {
  const auto id = objects_[index]->id;
  return ObjId{counter_of(id), actor_of(id)};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> OpStore::element(std::uint64_t id) const {
  auto found = elements_.find(actor_of(id), counter_of(id));
  if (!found) return std::nullopt;
  return std::pair{found->obj, found->handle};
}

Result<std::uint32_t> OpStore::find_object(OpRef ref) const {
  if (ref.is_null()) return 0u;
  auto found = object_by_id_.find(pack(ref));
  if (!found) return fail(ErrorCode::kMalformed, "operation on an unknown object");
  return static_cast<std::uint32_t>(*found);
}

// An element that exists but belongs to another object counts as unknown, so an operation cannot
// reach into a different list or text.
Result<std::uint32_t> OpStore::find_element(std::uint32_t obj, OpRef ref) const {
  auto found = element(pack(ref));
  if (!found || found->first != obj) return fail(ErrorCode::kMalformed, "unknown list element");
  return found->second;
}

// A key is required exactly when the target is a map; runs then go through `apply_run`.
Result<void> OpStore::apply(const Op& op, std::uint64_t id) {
  KELP_ASSIGN_OR_RETURN(auto obj, find_object(op.obj));
  const bool is_map = objects_[obj]->type == ObjType::kMap;
  if (op.key.has_value() != is_map) {
    return malformed(is_map ? "a map operation needs a key" : "a key on a list or text");
  }
  if (op.run > 1) return apply_run(obj, op, id);
  return is_map ? apply_map(obj, op, id) : apply_seq(obj, op, id);
}

Result<void> OpStore::apply_run(std::uint32_t obj, const Op& op, std::uint64_t id) {
  if (!is_well_formed(op)) return malformed("not a run of insertions or deletions");
  if (op.insert) make_room(obj, op.run);
  const std::uint32_t actor = actor_of(id);
  // A run applies whole or not at all, like one operation: what it did before failing is taken
  // back here (a load, which keeps no undo log, is dropped whole when it fails).
  const std::size_t start = undo_.size();
  const auto take_back = [&] {
    run_undo_start_ = SIZE_MAX;
    if (undo_enabled_) undo_to(start);
  };
  // While `run_undo_start_` is set, `joined` may merge this run's undo entries; both exits clear
  // it so that later operations are recorded on their own.
  run_undo_start_ = start;
  Result<void> result;
  Op one;
  try {
    // Each operation of the run gets its own id: the run's actor with counter `counter_of(id) +
    // k`. The first failure stops the walk and is kept in `result`.
    for_each_in_run(op, counter_of(id), actor, one, [&](const Op& each, std::uint64_t counter) {
      result = apply_seq(obj, each, pack(counter, actor));
      return result.has_value();
    });
  } catch (...) {
    take_back();
    throw;
  }
  if (!result) {
    take_back();
    return result;
  }
  run_undo_start_ = SIZE_MAX;
  return result;
}

void OpStore::make_room(std::uint32_t obj, std::size_t n) {
  auto& seq = *objects_[obj]->seq;
  seq.elems.make_room(n);
  // Only lists keep values per handle; a text stores its character in the element.
  if (objects_[obj]->type == ObjType::kList) grow_for(seq.values, n);
  seq.tree.reserve(seq.elems.size() + n);
}

bool OpStore::joined(const Undo& entry) {
  // Merges only into an entry recorded during this run: with `run_undo_start_` 5, the run's first
  // entry finds size 5 (4 < 5) and is pushed, and the next finds size 6 and may join it.
  if (undo_.empty() || undo_.size() - 1 < run_undo_start_ || run_undo_start_ == SIZE_MAX) {
    return false;
  }
  auto& last = undo_.back();
  if (const auto* insert = std::get_if<UndoInsert>(&entry)) {
    auto* previous = std::get_if<UndoInsert>(&last);
    // Insertions into one object join, because a run appends consecutive handles at the end and
    // `UndoInsert` pops the last `count` elements.
    if (previous == nullptr || previous->obj != insert->obj) return false;
    previous->count += insert->count;
    return true;
  }
  if (const auto* visible = std::get_if<UndoVisible>(&entry)) {
    auto* previous = std::get_if<UndoVisible>(&last);
    // Hiding joins only a contiguous stretch with the same earlier visibility: handle 7 with
    // `count` 2, followed by handle 9, becomes handle 7 with `count` 3.
    if (previous == nullptr || previous->obj != visible->obj || previous->was != visible->was ||
        previous->handle + previous->count != visible->handle) {
      return false;
    }
    previous->count += visible->count;
    return true;
  }
  return false;
}

// The undo entry needs no data: undoing it removes `objects_.back()`, which is this object as long
// as later entries were undone first.
std::uint32_t OpStore::make_object(ObjType type, std::uint64_t id) {
  auto object = std::make_unique<Object>();
  object->type = type;
  object->id = id;
  if (type != ObjType::kMap) object->seq = std::make_unique<SeqState>();
  objects_.push_back(std::move(object));
  const auto index = static_cast<std::uint32_t>(objects_.size() - 1);
  object_by_id_.put(id, index);
  remember(UndoMakeObject{});
  return index;
}

Result<LiveOp> OpStore::make_live(const Op& op, std::uint64_t id, ObjType parent_type) {
  LiveOp live;
  live.id = id;
  if (op.makes_object()) {
    if (parent_type == ObjType::kText) return fail(ErrorCode::kMalformed, "an object inside a text");
    // `child` is the index plus one, so that 0 means the value is not an object.
    live.child = make_object(type_made_by(op.action), id) + 1;
  } else {
    live.value = op.value;
  }
  return live;
}

Result<void> OpStore::update_register(std::vector<LiveOp>& live, const Op& op, std::uint64_t id,
                                      ObjType parent, UndoRegister& undo) {
  // An increment adds to each counter value it names as predecessor, copying the value into `undo`
  // first; other values are left alone, and nothing is added or removed.
  if (op.action == OpAction::kIncrement) {
    for (auto& l : live) {
      if (in_pred(op, l.id) && std::holds_alternative<Counter>(l.value)) {
        if (undo_enabled_) undo.before.push_back(l);
        l.increments = wrapping_add(l.increments, op.increment);
      }
    }
    return {};
  }
  std::optional<LiveOp> added;
  if (op.action != OpAction::kDelete) {
    // Made before anything is removed, so a failing `make_live` (an object inside a text) leaves
    // the register untouched.
    KELP_ASSIGN_OR_RETURN(added, make_live(op, id, parent));
  }
  // A put or delete removes exactly the values it names as predecessors; concurrent values it did
  // not name stay.
  const auto overwritten = [&](const LiveOp& l) { return in_pred(op, l.id); };
  if (undo_enabled_) std::ranges::copy_if(live, std::back_inserter(undo.before), overwritten);
  std::erase_if(live, overwritten);
  if (added) {
    undo.added = id;
    // The register stays sorted by `id_less`; the new value goes before the first greater id.
    auto at = std::ranges::find_if(live, [&](const LiveOp& l) { return id_less(id, l.id); });
    live.insert(at, std::move(*added));
  }
  return {};
}

// The register as it was: without the added value, with the recorded ones back in id order.
void OpStore::restore_register(std::vector<LiveOp>& live, UndoRegister& undo) {
  // A recorded value whose id is still present (a counter that was incremented) replaces it; any
  // other is inserted back at its place in id order.
  if (undo.added != 0) std::erase_if(live, [&](const LiveOp& l) { return l.id == undo.added; });
  for (auto& b : undo.before) {
    auto at = std::ranges::find_if(live, [&](const LiveOp& l) { return !id_less(l.id, b.id); });
    if (at != live.end() && at->id == b.id) {
      *at = std::move(b);
    } else {
      live.insert(at, std::move(b));
    }
  }
}

Result<void> OpStore::apply_map(std::uint32_t obj, const Op& op, std::uint64_t id) {
  if (op.insert || op.action == OpAction::kMark) return malformed("not a map operation");
  auto& entries = objects_[obj]->entries;
  auto it = entries.find(*op.key);
  if (it == entries.end()) {
    // A delete or increment of an absent key changes nothing and records no undo entry.
    if (op.action == OpAction::kDelete || op.action == OpAction::kIncrement) {
      return {};  // nothing live to remove or count: the operation has no effect
    }
    it = entries.emplace(*op.key, std::vector<LiveOp>{}).first;
  }
  // The key is copied only when the log will keep it.
  UndoRegister undo{obj, undo_enabled_ ? *op.key : std::string{}};
  auto updated = update_register(it->second, op, id, ObjType::kMap, undo);
  // When the update fails, a key created just above holds no values and is removed here before the
  // error is returned.
  if (it->second.empty()) entries.erase(it);  // a key without values does not exist
  KELP_TRY(updated);
  remember(std::move(undo));
  return {};
}

Result<void> OpStore::apply_seq(std::uint32_t obj, const Op& op, std::uint64_t id) {
  if (op.insert) return insert_element(obj, op, id);
  const auto type = objects_[obj]->type;
  if (op.action == OpAction::kMark) {
    if (type != ObjType::kText) return malformed("marks belong to texts");
    return add_mark(obj, op, id);
  }
  KELP_ASSIGN_OR_RETURN(auto handle, find_element(obj, op.elem));
  auto& seq = *objects_[obj]->seq;
  if (op.action == OpAction::kDelete) {
    // Deletion only hides the element, so later operations can still name it. The earlier
    // visibility is recorded, so undoing the deletion of an already hidden element leaves it
    // hidden.
    remember(UndoVisible{obj, handle, seq.tree.is_visible(handle)});
    seq.tree.set_visible(handle, false);
    return {};
  }
  if (type == ObjType::kText) return malformed("text characters cannot be overwritten");
  UndoRegister undo{obj, {}, handle};
  // A put or increment on a list element updates that element's register in `values[handle]`.
  KELP_TRY(update_register(seq.values[handle], op, id, ObjType::kList, undo));
  remember(std::move(undo));
  return {};
}

Result<void> OpStore::insert_element(std::uint32_t obj, const Op& op, std::uint64_t id) {
  const auto type = objects_[obj]->type;
  auto& seq = *objects_[obj]->seq;
  Element elem;
  elem.id = id;
  if (type == ObjType::kText) {
    const auto* text = std::get_if<std::string>(&op.value);
    std::optional<std::uint32_t> cp;
    // A text element must be a put of a string holding exactly one code point, which is stored in
    // the element itself.
    if (op.action == OpAction::kPut && text != nullptr) cp = single_code_point(*text);
    if (!cp) return malformed("a text element holds one character");
    elem.code_point = *cp;
  }
  std::optional<std::uint32_t> left, right;
  if (!op.elem.is_null()) { KELP_ASSIGN_OR_RETURN(left, find_element(obj, op.elem)); }
  if (!op.origin_right.is_null()) { KELP_ASSIGN_OR_RETURN(right, find_element(obj, op.origin_right)); }
  // Every check (origins in this object, unused id, origins in order) comes before anything is
  // added, so a failure leaves the store as it was.
  if (element(id)) return malformed("duplicate element id");
  KELP_ASSIGN_OR_RETURN(auto position, integrate(seq, left, right, id));

  // The handle is the element's index in `elems`; origins are stored as handle plus one, with 0
  // for the head or the end.
  const auto handle = static_cast<std::uint32_t>(seq.elems.size());
  elem.left = left ? *left + 1 : 0;
  elem.right = right ? *right + 1 : 0;
  if (type == ObjType::kList) {
    KELP_ASSIGN_OR_RETURN(auto live, make_live(op, id, ObjType::kList));
    seq.values.push_back({std::move(live)});
  }
  seq.elems.push_back(elem);
  // With no position from `integrate`, nothing lies between the origins, and the element goes
  // right after `left`.
  if (position) {
    seq.tree.insert_at(*position, handle, true);
  } else {
    seq.tree.insert_after(left, handle, true);
  }
  elements_.add(actor_of(id), counter_of(id), {obj, handle});
  remember(UndoInsert{obj});
  return {};
}

Result<std::optional<std::size_t>> OpStore::integrate(const SeqState& seq,
                                                      std::optional<std::uint32_t> left,
                                                      std::optional<std::uint32_t> right,
                                                      std::uint64_t id) const {
  const auto& tree = seq.tree;
  const auto next = left ? tree.next(*left) : tree.first();
  if (next == right) return std::nullopt;  // nothing between the origins: insert right there

  // Concurrent insertions sit between the origins. Order them so that every replica agrees
  // and runs typed by one actor stay together: an element whose left origin lies further left
  // ends the scan; one with the same left origin is ordered by its right origin, then by actor.
  const auto pos_of = [&](std::uint32_t h) { return static_cast<std::int64_t>(tree.position(h)); };
  const auto total = static_cast<std::int64_t>(tree.total_size());
  // Positions run from -1 for the head to `total` for the end, so a missing origin lies beyond
  // every element.
  const std::int64_t left_pos = left ? pos_of(*left) : -1;
  const std::int64_t right_pos = right ? pos_of(*right) : total;
  if (right_pos <= left_pos) return fail(ErrorCode::kMalformed, "origins out of order");
  // In the same handle-plus-one form as `Element::right`, so the two compare directly.
  const std::uint32_t my_right = right ? *right + 1 : 0;

  std::int64_t cursor = left_pos + 1;
  std::int64_t scan_start = cursor;
  bool scanning = false;
  for (; cursor < right_pos; ++cursor) {
    const auto handle = tree.at(static_cast<std::size_t>(cursor));
    const Element other = seq.elems[handle];
    const std::int64_t other_left = other.left ? pos_of(other.left - 1) : -1;
    // An element attached left of our left origin ends the span we may enter; one attached further
    // right follows an element already passed and is skipped.
    if (other_left < left_pos) break;
    if (other_left > left_pos) continue;
    // With the same origins on both sides, the smaller id goes first, so the scan stops at the
    // first such element whose id is greater.
    if (other.right == my_right) {
      if (id_less(id, other.id)) break;
      scanning = false;
    } else {
      // A sibling whose right origin lies before ours starts a stretch that the new element may
      // have to precede; if the scan ends inside that stretch, the element goes at its start.
      const std::int64_t other_right = other.right ? pos_of(other.right - 1) : total;
      if (other_right < right_pos) {
        if (!scanning) scan_start = cursor;
        scanning = true;
      } else {
        scanning = false;
      }
    }
  }
  return static_cast<std::size_t>(scanning ? scan_start : cursor);
}

// Endpoints are element handles plus one, with 0 for the head or the end; marks are only appended,
// so `UndoMark` pops the last one.
Result<void> OpStore::add_mark(std::uint32_t obj, const Op& op, std::uint64_t id) {
  MarkOp mark;
  mark.id = id;
  mark.name = op.mark_name;
  mark.value = op.value;
  mark.flags = op.mark_flags;
  if (!op.elem.is_null()) {
    KELP_ASSIGN_OR_RETURN(auto h, find_element(obj, op.elem));
    mark.start = h + 1;
  }
  if (!op.origin_right.is_null()) {
    KELP_ASSIGN_OR_RETURN(auto h, find_element(obj, op.origin_right));
    mark.end = h + 1;
  }
  objects_[obj]->seq->marks.push_back(std::move(mark));
  remember(UndoMark{obj});
  return {};
}

void OpStore::undo_one(Undo& entry) {
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, UndoRegister>) {
          undo_register(e);
        } else if constexpr (std::is_same_v<T, UndoInsert>) {
          auto& seq = *objects_[e.obj]->seq;
          // Pops the object's newest elements one by one from the tree, the element index and the
          // table, which are the recorded ones only when later entries were undone first.
          for (std::uint32_t k = 0; k < e.count; ++k) {
            const auto handle = static_cast<std::uint32_t>(seq.elems.size() - 1);
            seq.tree.remove_last(handle);
            elements_.remove_last(actor_of(seq.elems.back().id));
            seq.elems.pop_back();
            // Texts keep no values, so only a list, whose `values` is one longer than `elems` at
            // this point, pops one.
            if (!seq.values.empty() && seq.values.size() > seq.elems.size()) seq.values.pop_back();
          }
        } else if constexpr (std::is_same_v<T, UndoVisible>) {
          for (std::uint32_t k = 0; k < e.count; ++k) {
            objects_[e.obj]->seq->tree.set_visible(e.handle + k, e.was);
          }
        } else if constexpr (std::is_same_v<T, UndoMakeObject>) {
          object_by_id_.erase(objects_.back()->id);
          objects_.pop_back();
        } else {
          objects_[e.obj]->seq->marks.pop_back();
        }
      },
      entry);
}

void OpStore::undo_register(UndoRegister& e) {
  auto& object = *objects_[e.obj];
  if (object.type != ObjType::kMap) {
    restore_register(object.seq->values[e.handle], e);
    return;
  }
  // The operation may have emptied the key, which then went away.
  auto it = object.entries.try_emplace(e.key).first;
  restore_register(it->second, e);
  // A register left with no values removes its key, as in `apply_map`.
  if (it->second.empty()) object.entries.erase(it);
}

void OpStore::undo_to(std::size_t mark) {
  // Newest first, which entries that pop the last element, object or mark depend on.
  while (undo_.size() > mark) {
    undo_one(undo_.back());
    undo_.pop_back();
  }
}

}  // namespace crdt::internal
