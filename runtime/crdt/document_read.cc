// Reads: the current state of objects, open transaction included.
#include <algorithm>
#include <set>

#include "runtime/crdt/document.h"
#include "runtime/crdt/internal/document_impl.h"
#include "runtime/crdt/internal/utf8.h"

namespace crdt {

using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;

namespace {

// Turns a live operation into a value. A nonzero `child` is one more than the store index of the
// object the operation made, so 0 means a scalar. A counter reads as its set value plus the
// increments folded into the live operation, added as unsigned 64-bit so an overflow wraps, then
// cast back: Counter{10} with increments 3 reads as 13.
Value value_of(const internal::OpStore& store, const internal::LiveOp& live) {
  if (live.child != 0) {
    const auto index = live.child - 1;
    return ObjectRef{store.object(index).type, store.obj_id_of(index)};
  }
  if (const auto* counter = std::get_if<Counter>(&live.value)) {
    return ScalarValue(Counter{static_cast<std::int64_t>(static_cast<std::uint64_t>(counter->value) +
                                                         static_cast<std::uint64_t>(live.increments))});
  }
  return live.value;
}

// One value per live operation, kept in the register's own order, so the last entry is the one
// `get` reports.
std::vector<Value> values_of(const internal::OpStore& store, const std::vector<internal::LiveOp>& live) {
  std::vector<Value> out;
  out.reserve(live.size());
  for (const auto& l : live) out.push_back(value_of(store, l));
  return out;
}

// Finds a list or text by id and returns its sequence state. An id of another type fails with
// kInvalidArgument naming the wanted type; an unknown id fails as `object_index` does.
Result<const internal::SeqState*> seq_of(const Document::Impl& d, ObjId obj, ObjType want) {
  KELP_ASSIGN_OR_RETURN(auto index, d.store.object_index(obj));
  const auto& object = d.store.object(index);
  if (object.type != want) {
    return fail(ErrorCode::kInvalidArgument, want == ObjType::kText ? "not a text" : "not a list");
  }
  return object.seq.get();
}

Result<const std::vector<internal::LiveOp>*> list_register(const Document::Impl& d, ObjId list,
                                                           std::size_t index) {
  KELP_ASSIGN_OR_RETURN(auto seq, seq_of(d, list, ObjType::kList));
  // Indexes count visible elements only; `visible_at` maps one to the element's handle in
  // `values`.
  if (index >= seq->tree.visible_size()) return fail(ErrorCode::kInvalidArgument, "index out of range");
  return &seq->values[seq->tree.visible_at(index)];
}

Result<const std::vector<internal::LiveOp>*> map_register(const Document::Impl& d, ObjId map,
                                                          std::string_view key) {
  KELP_ASSIGN_OR_RETURN(auto index, d.store.object_index(map));
  const auto& object = d.store.object(index);
  if (object.type != ObjType::kMap) return fail(ErrorCode::kInvalidArgument, "not a map");
  auto it = object.entries.find(key);
  // A missing key is not an error: the null pointer tells `get`, `get_all` and `writers` that the
  // key holds nothing.
  if (it == object.entries.end()) return nullptr;
  return &it->second;
}

}  // namespace

Result<ObjType> Document::object_type(ObjId obj) const {
  KELP_ASSIGN_OR_RETURN(auto index, impl_->store.object_index(obj));
  return impl_->store.object(index).type;
}

Result<std::optional<Value>> Document::get(ObjId map, std::string_view key) const {
  KELP_ASSIGN_OR_RETURN(auto live, map_register(*impl_, map, key));
  // The register's last entry is the value reported, and earlier entries are concurrent values. A
  // key with an empty register reads as absent, like a missing key.
  if (live == nullptr || live->empty()) return std::optional<Value>();
  return std::optional<Value>(value_of(impl_->store, live->back()));
}

Result<std::optional<Value>> Document::get(ObjId list, std::size_t index) const {
  KELP_ASSIGN_OR_RETURN(auto seq, seq_of(*impl_, list, ObjType::kList));
  // Unlike `get_all` on a list, an index past the end yields no value here rather than
  // kInvalidArgument.
  if (index >= seq->tree.visible_size()) return std::optional<Value>();
  const auto& live = seq->values[seq->tree.visible_at(index)];
  if (live.empty()) return std::optional<Value>();
  return std::optional<Value>(value_of(impl_->store, live.back()));
}

Result<std::vector<Value>> Document::get_all(ObjId map, std::string_view key) const {
  KELP_ASSIGN_OR_RETURN(auto live, map_register(*impl_, map, key));
  if (live == nullptr) return std::vector<Value>{};
  return values_of(impl_->store, *live);
}

Result<std::vector<Value>> Document::get_all(ObjId list, std::size_t index) const {
  KELP_ASSIGN_OR_RETURN(auto live, list_register(*impl_, list, index));
  return values_of(impl_->store, *live);
}

Result<std::vector<std::string>> Document::keys(ObjId map) const {
  KELP_ASSIGN_OR_RETURN(auto index, impl_->store.object_index(map));
  const auto& object = impl_->store.object(index);
  if (object.type != ObjType::kMap) return fail(ErrorCode::kInvalidArgument, "not a map");
  std::vector<std::string> out;
  out.reserve(object.entries.size());
  // Keys come in the iteration order of `entries`.
  for (const auto& [key, live] : object.entries) out.push_back(key);
  return out;
}

Result<std::size_t> Document::length(ObjId obj) const {
  KELP_ASSIGN_OR_RETURN(auto index, impl_->store.object_index(obj));
  const auto& object = impl_->store.object(index);
  // A map counts its keys; any other object counts the visible elements of its sequence. Text
  // length is therefore in characters, not bytes: "héllo, wörld" is 12 though its UTF-8 is 14
  // bytes.
  if (object.type == ObjType::kMap) return object.entries.size();
  return object.seq->tree.visible_size();
}

Result<std::vector<Value>> Document::list_items(ObjId list) const {
  KELP_ASSIGN_OR_RETURN(auto seq, seq_of(*impl_, list, ObjType::kList));
  std::vector<Value> out;
  out.reserve(seq->tree.visible_size());
  // `for_each` also visits hidden elements, and they are skipped. A visible element whose register
  // is empty still takes a slot as Null, so output positions match list indexes.
  seq->tree.for_each([&](std::uint32_t handle, bool visible) {
    if (visible && !seq->values[handle].empty()) {
      out.push_back(value_of(impl_->store, seq->values[handle].back()));
    } else if (visible) {
      out.push_back(ScalarValue(Null{}));
    }
  });
  return out;
}

Result<std::string> Document::text(ObjId text) const {
  KELP_ASSIGN_OR_RETURN(auto seq, seq_of(*impl_, text, ObjType::kText));
  // Sized exactly first: a long text is not built in a string that doubles along the way.
  std::size_t size = 0;
  // First pass only measures: the UTF-8 sizes of the visible spans, added up, so the second pass
  // appends into one allocation.
  seq->tree.for_each_span([&](std::uint32_t first, std::uint32_t count, bool visible) {
    if (visible) size += seq->elems.utf8_size(first, count);
  });
  std::string out;
  out.reserve(size);
  seq->tree.for_each_span([&](std::uint32_t first, std::uint32_t count, bool visible) {
    if (visible) seq->elems.append_utf8(out, first, count);
  });
  return out;
}

Result<std::vector<ActorId>> Document::attribution(ObjId text, std::size_t start,
                                                   std::size_t end) const {
  KELP_ASSIGN_OR_RETURN(auto seq, seq_of(*impl_, text, ObjType::kText));
  // The range is [start, end) in visible positions. `end` may equal the length, and start == end
  // gives an empty list.
  if (start > end || end > seq->tree.visible_size()) {
    return fail(ErrorCode::kInvalidArgument, "range out of range");
  }
  // A set of document actor indexes drops repeats, since one actor usually wrote many characters.
  // The ids are then sorted by ActorId, not by index.
  std::set<std::uint32_t> actors;
  for (std::size_t i = start; i < end; ++i) {
    actors.insert(internal::actor_of(seq->elems[seq->tree.visible_at(i)].id));
  }
  std::vector<ActorId> out;
  for (auto a : actors) out.push_back(impl_->actors[a]);
  std::ranges::sort(out);
  return out;
}

Result<std::vector<ActorId>> Document::writers(ObjId map, std::string_view key) const {
  KELP_ASSIGN_OR_RETURN(auto live, map_register(*impl_, map, key));
  std::set<std::uint32_t> actors;
  if (live != nullptr) {
    // Every operation still in the register counts, so concurrent values name each writer.
    // Increments are folded into the live operation and add no writer.
    for (const auto& op : *live) actors.insert(internal::actor_of(op.id));
  }
  std::vector<ActorId> out;
  for (auto a : actors) out.push_back(impl_->actors[a]);
  std::ranges::sort(out);
  return out;
}

namespace {

// The visible range a mark operation covers now, from its anchors.
std::pair<std::size_t, std::size_t> visible_span(const internal::SeqState& seq,
                                                 const internal::MarkOp& mark) {
  const auto& tree = seq.tree;
  const auto visible_at_pos = [&](std::size_t pos) {
    return pos >= tree.total_size() ? tree.visible_size() : tree.visible_before(tree.at(pos));
  };
  std::size_t first = 0;  // full positions [first, last) are covered
  // A nonzero anchor is one more than the handle of the element it sits on; 0 leaves that edge
  // open at the start or end. With the after flag set, the edge moves past its anchor: an anchor
  // at full position 3 starts the span at 4.
  if (mark.start != 0) {
    const auto pos = tree.position(mark.start - 1);
    first = (mark.flags & kMarkStartAfter) != 0 ? pos + 1 : pos;
  }
  std::size_t last = tree.total_size();
  if (mark.end != 0) {
    const auto pos = tree.position(mark.end - 1);
    last = (mark.flags & kMarkEndAfter) != 0 ? pos + 1 : pos;
  }
  // Anchors that have crossed, or met, leave the mark covering nothing.
  if (last <= first) return {0, 0};
  // Full positions, hidden elements included, become visible counts. `visible_before` counts the
  // visible elements ahead of a position, and a position at or past the end maps to the visible
  // length.
  return {visible_at_pos(first), visible_at_pos(last)};
}

}  // namespace

Result<std::vector<Mark>> Document::marks(ObjId text) const {
  KELP_ASSIGN_OR_RETURN(auto seq, seq_of(*impl_, text, ObjType::kText));
  const auto& store = impl_->store;
  std::map<std::string, std::vector<const internal::MarkOp*>> by_name;
  // A std::map groups the operations by name and visits the names in order.
  for (const auto& m : seq->marks) by_name[m.name].push_back(&m);

  std::vector<Mark> out;
  for (auto& [name, ops] : by_name) {
    // Later operations (greater ids) win where marks of one name overlap.
    std::ranges::sort(ops, [&](auto* a, auto* b) { return store.id_less(a->id, b->id); });
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::vector<std::size_t> cuts;
    for (const auto* m : ops) {
      spans.push_back(visible_span(*seq, *m));
      cuts.push_back(spans.back().first);
      cuts.push_back(spans.back().second);
    }
    // Every span edge of this name becomes a cut. Between two neighbouring cuts, the covering
    // operations cover the whole interval, so one winner decides it.
    std::ranges::sort(cuts);
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      const internal::MarkOp* winner = nullptr;
      for (std::size_t k = 0; k < ops.size(); ++k) {
        // Operations are sorted by id, so the last one that covers the interval is the latest and
        // wins. Example: x on [0,6), y on [2,4) and an unmark on [5,6) give cuts 0,2,4,5,6. These
        // yield x [0,2), y [2,4), x [4,5), and nothing on [5,6).
        if (spans[k].first <= cuts[c] && cuts[c + 1] <= spans[k].second) winner = ops[k];
      }
      // A Null value is an unmark: the interval is left out of the result.
      if (winner == nullptr || std::holds_alternative<Null>(winner->value)) continue;
      // Neighbouring intervals with the same name and value join into one mark, so x cut by an
      // expired span still reads as one run.
      if (!out.empty() && out.back().name == name && out.back().end == cuts[c] &&
          out.back().value == winner->value) {
        out.back().end = cuts[c + 1];
      } else {
        out.push_back(Mark{name, winner->value, cuts[c], cuts[c + 1]});
      }
    }
  }
  // Spans of one name never overlap, so (start, name) orders them fully.
  std::ranges::sort(out, [](const Mark& a, const Mark& b) {
    return a.start != b.start ? a.start < b.start : a.name < b.name;
  });
  return out;
}

}  // namespace crdt
