// Local writes: each turns into one operation of the open transaction, applied at once.
#include <algorithm>
#include <limits>

#include "runtime/crdt/document.h"
#include "runtime/crdt/internal/document_impl.h"
#include "runtime/crdt/internal/op_runs.h"
#include "runtime/crdt/internal/utf8.h"

namespace crdt {

using internal::counter_of;
using internal::actor_of;
using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;

namespace {

// Shorthand for a kInvalidArgument failure; every use below returns it before push_op is reached
// for that call.
std::unexpected<kelp::Error> invalid(std::string message) {
  return fail(ErrorCode::kInvalidArgument, std::move(message));
}

// Maps an object type to the operation that creates it; any type other than list or text, map
// included, yields kMakeMap.
OpAction make_action(ObjType type) {
  switch (type) {
    case ObjType::kList: return OpAction::kMakeList;
    case ObjType::kText: return OpAction::kMakeText;
    default: return OpAction::kMakeMap;
  }
}

// Turns each live operation at a key or element into a predecessor reference, so a new write
// supersedes every value currently live there; an empty input gives no predecessors.
std::vector<OpRef> pred_of(const std::vector<internal::LiveOp>& live) {
  std::vector<OpRef> out;
  for (const auto& l : live) out.push_back(OpRef{counter_of(l.id), actor_of(l.id)});
  return out;
}

}  // namespace

// Splits a packed id into its counter half and its actor-index half.
OpRef Document::Impl::ref_of(std::uint64_t id) const { return OpRef{counter_of(id), actor_of(id)}; }

// Index 0 gets the default (null) reference instead of a looked-up id; localize_in_place leaves
// null references untouched.
OpRef Document::Impl::obj_ref(std::uint32_t index) const {
  if (index == 0) return OpRef{};
  return ref_of(store.object(index).id);
}

// Resolves an ObjId to its store index and checks only map versus sequence, so lists and texts
// pass together; list_object and text_object narrow that further.
Result<std::uint32_t> Document::Impl::object(ObjId obj, bool want_map) const {
  KELP_ASSIGN_OR_RETURN(auto index, store.object_index(obj));
  const bool is_map = store.object(index).type == ObjType::kMap;
  if (is_map != want_map) {
    return fail(ErrorCode::kInvalidArgument, want_map ? "not a map" : "not a list or text");
  }
  return index;
}

// Appends op to the open transaction and applies it at once. The first op of a transaction runs
// history(), interns the local actor and starts counters one past the highest op in the graph.
// Each op then takes counter pending_start + pending_count and reserves op.run counters: with
// pending_start 10 and a 5-character run already pending, the next op gets counter 15.
Result<std::uint64_t> Document::Impl::push_op(Op op) {
  if (pending.empty()) {
    KELP_TRY(history());
    KELP_ASSIGN_OR_RETURN(pending_actor, intern_actor(self));
    pending_start = graph.max_op() + 1;
  }
  const std::uint64_t counter = pending_start + pending_count;
  // A run of n ops spans counters counter to counter + n - 1, so the check covers the last counter
  // of a multi-character run, not just the first.
  if (counter + op.run - 1 > kMaxCounter) {
    return fail(ErrorCode::kInvalidArgument, "operation counter overflow");
  }
  const std::uint64_t id = internal::pack(counter, pending_actor);
  // The store is updated before anything is recorded, so a failed apply leaves pending and
  // pending_count unchanged.
  KELP_TRY(store.apply(op, id));
  pending_count += op.run;
  // When join_run can extend the last pending entry, op is folded into it; otherwise it becomes a
  // new entry and pending_last records the counter that entry starts at, which join_run needs for
  // the next comparison.
  if (pending.empty() || !internal::join_run(pending.back(), pending_last, op, pending_actor)) {
    pending.push_back(std::move(op));
    pending_last = counter;
  }
  return id;
}

namespace {

// Resolves a visible index of a list or text to its element handle.
Result<std::uint32_t> handle_at(const internal::SeqState& seq, std::size_t index) {
  // An index equal to the visible length is refused here, unlike insertion points, which may sit
  // at the end.
  if (index >= seq.tree.visible_size()) {
    return fail(ErrorCode::kInvalidArgument, "index out of range");
  }
  return seq.tree.visible_at(index);
}

}  // namespace

// Sets a scalar at a map key; all values live at the key become predecessors so the put overwrites
// them, and a new key gets none.
Result<void> Document::put(ObjId map, std::string_view key, ScalarValue value) {
  auto& d = *impl_;
  KELP_ASSIGN_OR_RETURN(auto obj, d.object(map, true));
  Op op;
  op.action = OpAction::kPut;
  op.obj = d.obj_ref(obj);
  op.key = std::string(key);
  op.value = std::move(value);
  const auto& entries = d.store.object(obj).entries;
  if (auto it = entries.find(key); it != entries.end()) op.pred = pred_of(it->second);
  KELP_TRY(d.push_op(std::move(op)));
  return {};
}

// Reuses the object at key only when it already has the requested type; a missing key, a scalar or
// an object of another type is overwritten by a new object through put_object.
Result<ObjId> Document::ensure_object(ObjId map, std::string_view key, ObjType type) {
  KELP_ASSIGN_OR_RETURN(auto value, get(map, key));
  if (value) {
    const auto* ref = std::get_if<ObjectRef>(&*value);
    if (ref != nullptr && ref->type == type) return ref->id;
  }
  return put_object(map, key, type);
}

// The new object's id is the id of the op that creates it, which is why that id is returned as the
// ObjId for later writes into it.
Result<ObjId> Document::put_object(ObjId map, std::string_view key, ObjType type) {
  auto& d = *impl_;
  KELP_ASSIGN_OR_RETURN(auto obj, d.object(map, true));
  Op op;
  op.action = make_action(type);
  op.obj = d.obj_ref(obj);
  op.key = std::string(key);
  const auto& entries = d.store.object(obj).entries;
  if (auto it = entries.find(key); it != entries.end()) op.pred = pred_of(it->second);
  KELP_ASSIGN_OR_RETURN(auto id, d.push_op(std::move(op)));
  return ObjId{counter_of(id), actor_of(id)};
}

// The delete names all live values as predecessors, so every value visible at the key is removed
// together.
Result<void> Document::delete_key(ObjId map, std::string_view key) {
  auto& d = *impl_;
  KELP_ASSIGN_OR_RETURN(auto obj, d.object(map, true));
  const auto& entries = d.store.object(obj).entries;
  auto it = entries.find(key);
  if (it == entries.end()) return {};  // nothing to delete
  Op op;
  op.action = OpAction::kDelete;
  op.obj = d.obj_ref(obj);
  op.key = std::string(key);
  op.pred = pred_of(it->second);
  KELP_TRY(d.push_op(std::move(op)));
  return {};
}

// Only counter values live at the key become predecessors, so with a counter and a string both
// live the increment targets just the counter; the call fails when none is a counter.
Result<void> Document::increment(ObjId map, std::string_view key, std::int64_t by) {
  auto& d = *impl_;
  KELP_ASSIGN_OR_RETURN(auto obj, d.object(map, true));
  const auto& entries = d.store.object(obj).entries;
  auto it = entries.find(key);
  std::vector<OpRef> counters;
  if (it != entries.end()) {
    for (const auto& l : it->second) {
      if (std::holds_alternative<Counter>(l.value)) counters.push_back(d.ref_of(l.id));
    }
  }
  if (counters.empty()) return invalid("no counter at that key");
  Op op;
  op.action = OpAction::kIncrement;
  op.obj = d.obj_ref(obj);
  op.key = std::string(key);
  op.increment = by;
  op.pred = std::move(counters);
  KELP_TRY(d.push_op(std::move(op)));
  return {};
}

namespace {

// An insertion at a visible index: left origin the element before it, right origin the element
// that directly follows the left origin (tombstones included).
Op insertion(const Document::Impl& d, std::uint32_t obj, std::size_t index) {
  // No range check here: callers keep index <= visible_size, as visible_at(index - 1) needs.
  const auto& seq = *d.store.object(obj).seq;
  Op op;
  op.insert = true;
  op.obj = d.obj_ref(obj);
  std::optional<std::uint32_t> left;
  if (index > 0) left = seq.tree.visible_at(index - 1);
  // The right origin follows tree order, tombstones included: inserting after A in A, (deleted) B,
  // C takes B, not C; with no left origin it is the first element.
  const auto right = left ? seq.tree.next(*left) : seq.tree.first();
  // Index 0 leaves op.elem null, and appending after the last element in tree order leaves
  // origin_right null.
  if (left) op.elem = d.ref_of(seq.elems[*left].id);
  if (right) op.origin_right = d.ref_of(seq.elems[*right].id);
  return op;
}

// Narrows object()'s sequence check to lists, refusing texts.
Result<std::uint32_t> list_object(const Document::Impl& d, ObjId list) {
  KELP_ASSIGN_OR_RETURN(auto obj, d.object(list, false));
  if (d.store.object(obj).type != ObjType::kList) return fail(ErrorCode::kInvalidArgument, "not a list");
  return obj;
}

// Narrows object()'s sequence check to texts, refusing lists.
Result<std::uint32_t> text_object(const Document::Impl& d, ObjId text) {
  KELP_ASSIGN_OR_RETURN(auto obj, d.object(text, false));
  if (d.store.object(obj).type != ObjType::kText) return fail(ErrorCode::kInvalidArgument, "not a text");
  return obj;
}

}  // namespace

namespace {

// An insertion into a list at a visible index, checked against the list's length.
Result<Op> list_insertion(const Document::Impl& d, ObjId list, std::size_t index) {
  KELP_ASSIGN_OR_RETURN(auto obj, list_object(d, list));
  // An index equal to the length appends; only beyond that is refused.
  if (index > d.store.object(obj).seq->tree.visible_size()) return invalid("index out of range");
  return insertion(d, obj, index);
}

}  // namespace

// A put flagged as an insertion creates a new element instead of overwriting one.
Result<void> Document::insert(ObjId list, std::size_t index, ScalarValue value) {
  KELP_ASSIGN_OR_RETURN(auto op, list_insertion(*impl_, list, index));
  op.action = OpAction::kPut;
  op.value = std::move(value);
  KELP_TRY(impl_->push_op(std::move(op)));
  return {};
}

// Returns the ObjId derived from the creating op's id, as the map form does.
Result<ObjId> Document::insert_object(ObjId list, std::size_t index, ObjType type) {
  KELP_ASSIGN_OR_RETURN(auto op, list_insertion(*impl_, list, index));
  op.action = make_action(type);
  KELP_ASSIGN_OR_RETURN(auto id, impl_->push_op(std::move(op)));
  return ObjId{counter_of(id), actor_of(id)};
}

namespace {

// Builds an op aimed at an existing element, with its live values as predecessors; when the
// sequence's values table is empty no predecessors are gathered.
Result<Op> element_op(const Document::Impl& d, std::uint32_t obj, std::size_t index) {
  const auto& seq = *d.store.object(obj).seq;
  KELP_ASSIGN_OR_RETURN(auto handle, handle_at(seq, index));
  Op op;
  op.obj = d.obj_ref(obj);
  op.elem = d.ref_of(seq.elems[handle].id);
  if (!seq.values.empty()) op.pred = pred_of(seq.values[handle]);
  return op;
}

}  // namespace

// Overwrites the element's live values, so the list keeps its length and index must name an
// existing element.
Result<void> Document::put(ObjId list, std::size_t index, ScalarValue value) {
  auto& d = *impl_;
  KELP_ASSIGN_OR_RETURN(auto obj, list_object(d, list));
  KELP_ASSIGN_OR_RETURN(auto op, element_op(d, obj, index));
  op.action = OpAction::kPut;
  op.value = std::move(value);
  KELP_TRY(d.push_op(std::move(op)));
  return {};
}

Result<ObjId> Document::put_object(ObjId list, std::size_t index, ObjType type) {
  auto& d = *impl_;
  KELP_ASSIGN_OR_RETURN(auto obj, list_object(d, list));
  KELP_ASSIGN_OR_RETURN(auto op, element_op(d, obj, index));
  op.action = make_action(type);
  KELP_ASSIGN_OR_RETURN(auto id, d.push_op(std::move(op)));
  return ObjId{counter_of(id), actor_of(id)};
}

// element_op gathers all live values as predecessors; the erase below keeps only those that are
// counters, and handle_at is called again just to reach that element's live values.
Result<void> Document::increment(ObjId list, std::size_t index, std::int64_t by) {
  auto& d = *impl_;
  KELP_ASSIGN_OR_RETURN(auto obj, list_object(d, list));
  KELP_ASSIGN_OR_RETURN(auto op, element_op(d, obj, index));
  KELP_ASSIGN_OR_RETURN(auto handle, handle_at(*d.store.object(obj).seq, index));
  const auto& live = d.store.object(obj).seq->values[handle];
  std::erase_if(op.pred, [&](OpRef p) {
    return std::ranges::none_of(live, [&](const internal::LiveOp& l) {
      return l.id == internal::pack(p) && std::holds_alternative<Counter>(l.value);
    });
  });
  if (op.pred.empty()) return invalid("no counter at that index");
  op.action = OpAction::kIncrement;
  op.increment = by;
  KELP_TRY(d.push_op(std::move(op)));
  return {};
}

// Accepts lists and texts alike; predecessors are cleared, so the delete names only the element
// itself.
Result<void> Document::delete_index(ObjId seq_obj, std::size_t index) {
  auto& d = *impl_;
  KELP_ASSIGN_OR_RETURN(auto obj, d.object(seq_obj, false));
  KELP_ASSIGN_OR_RETURN(auto op, element_op(d, obj, index));
  op.action = OpAction::kDelete;
  op.pred.clear();
  KELP_TRY(d.push_op(std::move(op)));
  return {};
}

// The whole range is checked before any op, e.g. length 5 and index 3 allow del up to 2. Deleting
// at the same index del times works because each delete shifts the following visible elements down
// by one, and inserting at index + i keeps the values in order.
Result<void> Document::splice(ObjId list, std::size_t index, std::size_t del,
                              std::span<const ScalarValue> values) {
  auto& d = *impl_;
  KELP_ASSIGN_OR_RETURN(auto obj, list_object(d, list));
  const auto len = d.store.object(obj).seq->tree.visible_size();
  if (index > len || del > len - index) return invalid("splice out of range");
  for (std::size_t i = 0; i < del; ++i) { KELP_TRY(delete_index(list, index)); }
  for (std::size_t i = 0; i < values.size(); ++i) { KELP_TRY(insert(list, index + i, values[i])); }
  return {};
}

Result<void> Document::splice_text(ObjId text, std::size_t index, std::size_t del,
                                   std::string_view insert_text) {
  auto& d = *impl_;
  KELP_ASSIGN_OR_RETURN(auto obj, text_object(d, text));
  const auto len = d.store.object(obj).seq->tree.visible_size();
  if (index > len || del > len - index) return invalid("splice out of range");
  // UTF-8 and length are checked before any delete, so invalid input records no operation.
  const auto scalars = internal::count_scalars(insert_text);
  if (!scalars) return invalid("text is not valid UTF-8");
  // run is 32 bits wide, so one insertion op can carry at most 2^32 - 1 scalar values.
  if (*scalars > std::numeric_limits<std::uint32_t>::max()) return invalid("text too long");
  const std::size_t code_points = *scalars;
  // Deletes repeat at index as in splice, each as its own op that push_op may fold into the
  // previous pending entry through join_run.
  for (std::size_t i = 0; i < del; ++i) {
    KELP_ASSIGN_OR_RETURN(auto op, element_op(d, obj, index));
    op.action = OpAction::kDelete;
    KELP_TRY(d.push_op(std::move(op)));
  }
  // An empty insertion records no op, so a pure delete ends here.
  if (code_points == 0) return {};
  // The whole text is one run: each character after the one before, all before what followed
  // the insertion point.
  Op op = insertion(d, obj, index);
  op.action = OpAction::kPut;
  op.value = std::string(insert_text);
  // run makes push_op reserve one counter per scalar value: inserting "héllo" (5 scalars, 6 bytes)
  // takes 5 counters.
  op.run = static_cast<std::uint32_t>(code_points);
  KELP_TRY(d.push_op(std::move(op)));
  return {};
}

Result<void> Document::mark(ObjId text, std::size_t start, std::size_t end, std::string_view name,
                            ScalarValue value, ExpandMark expand) {
  auto& d = *impl_;
  KELP_ASSIGN_OR_RETURN(auto obj, text_object(d, text));
  const auto& seq = *d.store.object(obj).seq;
  const auto len = seq.tree.visible_size();
  // Empty and reversed ranges are refused: with length 4, [0,4) is accepted but [2,2) is not.
  if (start >= end || end > len) return invalid("mark range out of range or empty");
  Op op;
  op.action = OpAction::kMark;
  op.obj = d.obj_ref(obj);
  op.mark_name = std::string(name);
  op.value = std::move(value);
  const bool grow_before = expand == ExpandMark::kBefore || expand == ExpandMark::kBoth;
  const bool grow_after = expand == ExpandMark::kAfter || expand == ExpandMark::kBoth;
  // mark_flags starts from the expand mode's numeric value, and the anchor bits below are added to
  // it.
  op.mark_flags = static_cast<std::uint8_t>(expand);
  // The start anchor sits after the element before the range when the mark grows there,
  // otherwise before the range's first element; the end anchor mirrors it.
  if (grow_before) {
    op.mark_flags |= kMarkStartAfter;
    // A mark that grows before and starts at 0 has no element to sit after, so elem stays null.
    if (start > 0) op.elem = d.ref_of(seq.elems[seq.tree.visible_at(start - 1)].id);
  } else {
    op.elem = d.ref_of(seq.elems[seq.tree.visible_at(start)].id);
  }
  if (grow_after) {
    // A mark that grows after and ends at the text's end leaves origin_right null.
    if (end < len) op.origin_right = d.ref_of(seq.elems[seq.tree.visible_at(end)].id);
  } else {
    op.mark_flags |= kMarkEndAfter;
    // A non-growing end anchors after the range's last element: [1,3) on "abcd" anchors after 'c'.
    op.origin_right = d.ref_of(seq.elems[seq.tree.visible_at(end - 1)].id);
  }
  KELP_TRY(d.push_op(std::move(op)));
  return {};
}

Result<void> Document::unmark(ObjId text, std::size_t start, std::size_t end, std::string_view name,
                              ExpandMark expand) {
  // Unmarking is a mark with a Null value over the same range and expand mode.
  return mark(text, start, end, name, Null{}, expand);
}

Change localize(const std::vector<ActorId>& actors, std::uint32_t author, std::uint64_t seq,
                std::uint64_t start_op, std::int64_t time, std::optional<std::string> message,
                std::vector<ChangeHash> deps, std::vector<Op> ops, std::vector<std::uint32_t>* table_out) {
  // Builds a Change from a transaction's ops and rewrites its actor references against the
  // change's own table; that table, local position to document actor index, is handed back only
  // when table_out is non-null.
  Change change;
  change.seq = seq;
  change.start_op = start_op;
  change.time = time;
  change.message = std::move(message);
  change.deps = std::move(deps);
  change.ops = std::move(ops);
  std::vector<std::uint32_t> table;
  localize_in_place(actors, author, change, table);
  if (table_out != nullptr) *table_out = std::move(table);
  return change;
}

void localize_in_place(const std::vector<ActorId>& actors, std::uint32_t author, Change& change,
                       std::vector<std::uint32_t>& table) {
  // Sorting makes the same set of dependencies always come out in the same order.
  std::ranges::sort(change.deps);
  // The change's actor table lists the author, then other actors in order of first use.
  table.assign(1, author);
  // Rewrites a non-null reference's actor from a document actor index to its position in table,
  // adding unseen actors: with author 7, references to 3, 7, 3 become 1, 0, 1 and table ends as
  // [7, 3].
  const auto local = [&](OpRef& ref) {
    if (ref.is_null()) return;
    auto it = std::ranges::find(table, ref.actor);
    if (it == table.end()) {
      table.push_back(ref.actor);
      it = table.end() - 1;
    }
    ref.actor = static_cast<std::uint32_t>(it - table.begin());
  };
  for (auto& op : change.ops) {
    local(op.obj);
    // elem is converted only for ops without a key, the sequence ops.
    if (!op.key) local(op.elem);
    // origin_right is read only for insertions and marks.
    if (op.insert || op.action == OpAction::kMark) local(op.origin_right);
    for (auto& p : op.pred) local(p);
  }
  change.actors.resize(table.size());
  // Each table entry is a document actor index, so actors[table[i]] gives the ActorId at local
  // position i.
  for (std::size_t i = 0; i < table.size(); ++i) change.actors[i] = actors[table[i]];
}

}  // namespace crdt
