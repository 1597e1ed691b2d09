// The state of an op store as columns, for whole saves: a document loads its objects from these
// instead of replaying every change. Everything is written in an order that only depends on
// the state (objects and values by id, elements in document order), so two stores holding the
// same state write the same bytes; `Document::verify` relies on that.
//
// Elements refer to their origins by position within their object (a distance back for the
// left origin; for the right one "the same as the element before", or a distance forward), so
// typing leaves long runs of equal bytes. Tombstones keep no character.
#include <algorithm>

#include "runtime/crdt/internal/op_store.h"
#include "runtime/crdt/internal/utf8.h"

namespace crdt::internal {

using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;

namespace {

// Column ids of the state. Their order is the order in the file and must not change.
enum StateColumn : std::size_t {
  kShape,         // objects, map keys, values and marks, field after field
  kElemActor,     // per element: actor number
  kElemCounter,   // counter, as the difference from the element before
  kElemLeft,      // 0: no left origin, else the distance back to it
  kElemRight,     // 0: no right origin, 1: the one of the element before, 2 + d: d + 1 ahead
  kElemVisible,   // 0 or 1
  kText,          // the characters of visible text elements, as UTF-8
};

// Shortest encodings in the shape column: an object (type, actor, counter), a value (actor,
// counter, kind), a mark (id, name, value tag, flags, two anchors).
constexpr std::size_t kMinObjectBytes = 3;
constexpr std::size_t kMinValueBytes = 3;
constexpr std::size_t kMinMarkBytes = 7;
constexpr std::size_t kMinKeyBytes = 2;

std::unexpected<kelp::Error> bad_state(std::string message) {
  return fail(ErrorCode::kMalformed, "saved state: " + std::move(message));
}

void write_id(Writer& w, std::uint64_t id) {
  w.uleb(actor_of(id));
  w.uleb(counter_of(id));
}

Result<std::uint64_t> read_id(Reader& r, std::span<const std::uint32_t> actors) {
  if (actors.empty()) return bad_state("an id without actors");
  KELP_ASSIGN_OR_RETURN(auto actor, r.uleb_max(actors.size() - 1));
  KELP_ASSIGN_OR_RETURN(auto counter, r.uleb_max(kMaxCounter));
  if (counter == 0) return bad_state("an id with counter 0");
  return pack(counter, actors[actor]);
}

}  // namespace

std::vector<Writer> OpStore::write_state() const {
  std::vector<Writer> c(kStateColumns);
  std::vector<std::uint32_t> order(objects_.size() - 1);
  for (std::uint32_t i = 1; i < objects_.size(); ++i) order[i - 1] = i;
  std::ranges::sort(order, [&](auto a, auto b) { return id_less(objects_[a]->id, objects_[b]->id); });
  c[kShape].uleb(order.size());
  for (auto i : order) {
    c[kShape].u8(static_cast<std::uint8_t>(objects_[i]->type));
    write_id(c[kShape], objects_[i]->id);
  }
  write_object_state(c, 0);
  for (auto i : order) write_object_state(c, i);
  return c;
}

void OpStore::write_register_state(Writer& w, const std::vector<LiveOp>& live) const {
  w.uleb(live.size());
  for (const auto& l : live) {
    write_id(w, l.id);
    if (l.child != 0) {
      w.u8(static_cast<std::uint8_t>(1 + static_cast<int>(objects_[l.child - 1]->type)));
      continue;
    }
    w.u8(0);
    write_scalar(w, l.value);
    if (std::holds_alternative<Counter>(l.value)) w.sleb(l.increments);
  }
}

void OpStore::write_object_state(std::vector<Writer>& c, std::uint32_t index) const {
  const Object& object = *objects_[index];
  Writer& shape = c[kShape];
  if (object.type == ObjType::kMap) {
    shape.uleb(object.entries.size());
    for (const auto& [key, live] : object.entries) {
      shape.str(key);
      write_register_state(shape, live);
    }
    return;
  }
  const SeqState& seq = *object.seq;
  std::vector<std::uint32_t> position(seq.elems.size());
  std::uint32_t pos = 0;
  seq.tree.for_each([&](std::uint32_t handle, bool) { position[handle] = pos++; });
  shape.uleb(seq.elems.size());
  std::uint64_t previous_counter = 0;
  std::uint32_t previous_right = UINT32_MAX;
  pos = 0;
  seq.tree.for_each([&](std::uint32_t handle, bool visible) {
    const Element e = seq.elems[handle];
    c[kElemActor].uleb(actor_of(e.id));
    c[kElemCounter].sleb(static_cast<std::int64_t>(counter_of(e.id) - previous_counter));
    previous_counter = counter_of(e.id);
    c[kElemLeft].uleb(e.left == 0 ? 0 : pos - position[e.left - 1]);
    if (e.right == previous_right) {
      c[kElemRight].uleb(1);
    } else {
      c[kElemRight].uleb(e.right == 0 ? 0 : 2 + (position[e.right - 1] - pos - 1));
    }
    previous_right = e.right;
    c[kElemVisible].u8(visible ? 1 : 0);
    if (object.type == ObjType::kText && visible) {
      std::string utf8;
      append_utf8(utf8, e.code_point);
      c[kText].raw(utf8);
    }
    if (object.type == ObjType::kList) write_register_state(shape, seq.values[handle]);
    ++pos;
  });
  if (object.type != ObjType::kText) return;
  std::vector<const MarkOp*> marks;
  for (const auto& m : seq.marks) marks.push_back(&m);
  std::ranges::sort(marks, [&](auto* a, auto* b) { return id_less(a->id, b->id); });
  shape.uleb(marks.size());
  for (const auto* m : marks) {
    write_id(shape, m->id);
    shape.str(m->name);
    write_scalar(shape, m->value);
    shape.u8(m->flags);
    shape.uleb(m->start == 0 ? 0 : position[m->start - 1] + 1);
    shape.uleb(m->end == 0 ? 0 : position[m->end - 1] + 1);
  }
}

// --- Reading ---

struct OpStore::StateReader {
  std::span<Reader> c;
  std::span<const std::uint32_t> actors;
  // Objects made by a value so far, by object index: each is made by exactly one.
  std::vector<bool> made;
  // By document actor: the greatest counter of the state's ids, and of the elements read so
  // far. The element index takes each actor's elements in counter order: when they came in that
  // order (a paste, say), it takes them as they lie, else sorted.
  std::vector<std::uint64_t> greatest, last_element;
  bool elements_in_order = true;

  Reader& shape() { return c[kShape]; }
  std::uint64_t noted(std::uint64_t id) {
    auto& g = greatest[actor_of(id)];
    g = std::max(g, counter_of(id));
    return id;
  }
};

Result<std::vector<std::uint64_t>> OpStore::read_state(std::span<Reader> columns,
                                                       std::span<const std::uint32_t> actors) {
  if (columns.size() != kStateColumns) return bad_state("unknown column layout");
  if (objects_.size() != 1) return fail(ErrorCode::kInternal, "a state is read into an empty store only");
  StateReader in{columns, actors, {}, {}, {}, true};
  for (auto a : actors) in.greatest.resize(std::max<std::size_t>(in.greatest.size(), a + 1));
  in.last_element.resize(in.greatest.size());
  Reader& shape = columns[kShape];
  KELP_ASSIGN_OR_RETURN(auto count, shape.count(kMinObjectBytes));
  std::uint64_t previous = 0;
  for (std::uint64_t k = 0; k < count; ++k) {
    KELP_ASSIGN_OR_RETURN(auto type, shape.u8());
    if (type > 2) return bad_state("unknown object type");
    KELP_ASSIGN_OR_RETURN(auto id, read_id(shape, actors));
    in.noted(id);
    // Strictly in id order: each object once.
    if (k > 0 && !id_less(previous, id)) return bad_state("objects out of order");
    previous = id;
    make_object(static_cast<ObjType>(type), id);
  }
  in.made.assign(objects_.size(), false);
  for (std::uint32_t i = 0; i < objects_.size(); ++i) KELP_TRY(read_object_state(in, i));
  KELP_TRY(index_state_elements(in.elements_in_order));
  // A loaded state is held as it is until it is written to: no room grown along the way.
  for (auto& object : objects_) {
    if (object->seq) object->seq->elems.shrink_to_fit();
  }
  elements_.shrink_to_fit();
  return std::move(in.greatest);
}

// Handles are places in document order here, so object by object, run by run, is the order
// the elements were read in.
Result<void> OpStore::index_state_elements(bool in_order) {
  // Otherwise runs sorted by actor, then counter (24 and 40 bits: one integer).
  struct Keyed {
    std::uint64_t key;
    ElementIndex::Location at;
    std::uint32_t count;
  };
  std::vector<Keyed> sorted;
  for (std::uint32_t obj = 0; obj < objects_.size(); ++obj) {
    if (!objects_[obj]->seq) continue;
    objects_[obj]->seq->elems.for_each_run(
        [&](std::uint32_t handle, std::uint32_t count, std::uint64_t id) {
          if (in_order) {
            elements_.add(actor_of(id), counter_of(id), {obj, handle}, count);
          } else {
            sorted.push_back(
                {(std::uint64_t{actor_of(id)} << 40) | counter_of(id), {obj, handle}, count});
          }
        });
  }
  std::ranges::sort(sorted, {}, &Keyed::key);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const auto key = sorted[i].key;
    // Runs of one actor are disjoint: the one before ends before this one starts.
    if (i > 0 && sorted[i - 1].key >> 40 == key >> 40 &&
        (sorted[i - 1].key & kMaxCounter) + sorted[i - 1].count > (key & kMaxCounter)) {
      return bad_state("two elements with one id");
    }
    elements_.add(static_cast<std::uint32_t>(key >> 40), key & kMaxCounter, sorted[i].at,
                  sorted[i].count);
  }
  return {};
}

Result<void> OpStore::read_register_state(StateReader& in, std::uint32_t parent,
                                          std::vector<LiveOp>& live) {
  Reader& shape = in.c[kShape];
  KELP_ASSIGN_OR_RETURN(auto count, shape.count(kMinValueBytes));
  for (std::uint64_t k = 0; k < count; ++k) {
    LiveOp l;
    KELP_ASSIGN_OR_RETURN(l.id, read_id(shape, in.actors));
    in.noted(l.id);
    if (!live.empty() && !id_less(live.back().id, l.id)) return bad_state("values out of order");
    KELP_ASSIGN_OR_RETURN(auto kind, shape.u8());
    if (kind == 0) {
      KELP_ASSIGN_OR_RETURN(l.value, read_scalar(shape));
      if (std::holds_alternative<Counter>(l.value)) { KELP_ASSIGN_OR_RETURN(l.increments, shape.sleb()); }
    } else {
      KELP_ASSIGN_OR_RETURN(l.child, made_child(in, parent, l.id, kind));
    }
    live.push_back(std::move(l));
  }
  return {};
}

// The object a value of `parent` makes (kind 1 + its type): it is listed, made by this value
// alone, and younger than its parent, so objects form a tree.
Result<std::uint32_t> OpStore::made_child(StateReader& in, std::uint32_t parent, std::uint64_t id,
                                          std::uint8_t kind) {
  auto child = object_by_id_.find(id);
  if (!child || kind > 3 || static_cast<int>(objects_[*child]->type) != kind - 1) {
    return bad_state("a value makes an object that is not listed");
  }
  if (in.made[*child]) return bad_state("an object made twice");
  if (counter_of(id) <= counter_of(objects_[parent]->id)) return bad_state("an object older than its parent");
  in.made[*child] = true;
  return static_cast<std::uint32_t>(*child + 1);
}

Result<void> OpStore::read_object_state(StateReader& in, std::uint32_t index) {
  Object& object = *objects_[index];
  Reader& shape = in.c[kShape];
  if (object.type != ObjType::kMap) return read_seq_state(in, index);
  KELP_ASSIGN_OR_RETURN(auto count, shape.count(kMinKeyBytes + kMinValueBytes));
  for (std::uint64_t k = 0; k < count; ++k) {
    KELP_ASSIGN_OR_RETURN(auto key, shape.str(shape.remaining()));
    if (!object.entries.empty() && !(object.entries.rbegin()->first < key)) {
      return bad_state("keys out of order");
    }
    std::vector<LiveOp> live;
    KELP_TRY(read_register_state(in, index, live));
    if (live.empty()) return bad_state("a key without values");
    object.entries.emplace_hint(object.entries.end(), std::move(key), std::move(live));
  }
  return {};
}

namespace {

// One element's origins, as handles + 1 (handles are positions here); `previous_right` is the
// right origin of the element before.
Result<void> read_origins(Reader& left, Reader& right_column, std::uint32_t pos,
                          std::uint32_t count, std::uint32_t previous_right, Element& e) {
  KELP_ASSIGN_OR_RETURN(auto back, left.uleb_max(pos));
  e.left = back == 0 ? 0 : pos - static_cast<std::uint32_t>(back) + 1;
  KELP_ASSIGN_OR_RETURN(auto right, right_column.uleb_max(std::uint64_t{count} + 1));
  if (right == 1) {
    if (pos == 0) return bad_state("no element before to take a right origin from");
    e.right = previous_right;
  } else {
    e.right = right == 0 ? 0 : static_cast<std::uint32_t>(pos + 1 + (right - 2)) + 1;
  }
  // A right origin lies after the element, within the object.
  if (e.right != 0 && (e.right - 1 <= pos || e.right - 1 >= count)) {
    return bad_state("a right origin out of place");
  }
  return {};
}

Result<std::uint32_t> read_code_point(Reader& text) {
  if (text.done()) return bad_state("a visible character without its bytes");
  Reader peek = text;
  KELP_ASSIGN_OR_RETURN(auto rest, peek.raw(std::min<std::size_t>(4, text.remaining())));
  std::string_view view(reinterpret_cast<const char*>(rest.data()), rest.size());
  std::size_t at = 0;
  auto cp = next_scalar(view, at);
  if (!cp) return bad_state("a character that is not UTF-8");
  KELP_TRY(text.raw(at));
  return *cp;
}

}  // namespace

Result<void> OpStore::read_seq_state(StateReader& in, std::uint32_t index) {
  Object& object = *objects_[index];
  SeqState& seq = *object.seq;
  // Each element takes at least a byte of each of these columns.
  std::size_t most = SIZE_MAX;
  for (auto column : {kElemActor, kElemCounter, kElemLeft, kElemRight, kElemVisible}) {
    most = std::min(most, in.c[column].remaining());
  }
  KELP_ASSIGN_OR_RETURN(auto count64, in.shape().count_within(most));
  const auto count = static_cast<std::uint32_t>(count64);
  if (count > 0 && in.actors.empty()) return bad_state("elements without actors");
  make_room(index, count);
  std::uint64_t counter = 0;
  std::uint32_t previous_right = 0;
  for (std::uint32_t pos = 0; pos < count; ++pos) {
    KELP_ASSIGN_OR_RETURN(auto actor, in.c[kElemActor].uleb_max(in.actors.size() - 1));
    KELP_ASSIGN_OR_RETURN(auto delta, in.c[kElemCounter].sleb());
    counter += static_cast<std::uint64_t>(delta);
    if (counter == 0 || counter > kMaxCounter) return bad_state("an element with a bad counter");
    Element e;
    e.id = in.noted(pack(counter, in.actors[actor]));
    KELP_TRY(read_origins(in.c[kElemLeft], in.c[kElemRight], pos, count, previous_right, e));
    previous_right = e.right;
    KELP_ASSIGN_OR_RETURN(auto visible, in.c[kElemVisible].u8());
    if (visible > 1) return bad_state("bad visibility");
    if (object.type == ObjType::kText && visible == 1) {
      KELP_ASSIGN_OR_RETURN(e.code_point, read_code_point(in.c[kText]));
    }
    if (object.type == ObjType::kList) {
      seq.values.emplace_back();
      KELP_TRY(read_register_state(in, index, seq.values.back()));
      if (seq.values.back().empty()) return bad_state("a list element without values");
    }
    seq.elems.push_back(e);
    seq.tree.insert_after(pos == 0 ? std::nullopt : std::optional<std::uint32_t>(pos - 1), pos, visible == 1);
    auto& last = in.last_element[actor_of(e.id)];
    if (counter <= last) in.elements_in_order = false;
    last = counter;
  }
  if (object.type == ObjType::kText) return read_marks_state(in, index);
  return {};
}

Result<void> OpStore::read_marks_state(StateReader& in, std::uint32_t index) {
  SeqState& seq = *objects_[index]->seq;
  Reader& shape = in.shape();
  const auto elements = seq.elems.size();
  KELP_ASSIGN_OR_RETURN(auto count, shape.count(kMinMarkBytes));
  for (std::uint64_t k = 0; k < count; ++k) {
    MarkOp m;
    KELP_ASSIGN_OR_RETURN(m.id, read_id(shape, in.actors));
    in.noted(m.id);
    if (!seq.marks.empty() && !id_less(seq.marks.back().id, m.id)) return bad_state("marks out of order");
    KELP_ASSIGN_OR_RETURN(m.name, shape.str(shape.remaining()));
    KELP_ASSIGN_OR_RETURN(m.value, read_scalar(shape));
    KELP_ASSIGN_OR_RETURN(m.flags, shape.u8());
    if (m.flags > 15) return bad_state("unknown mark flags");
    KELP_ASSIGN_OR_RETURN(auto start, shape.uleb_max(elements));
    KELP_ASSIGN_OR_RETURN(auto end, shape.uleb_max(elements));
    m.start = static_cast<std::uint32_t>(start);
    m.end = static_cast<std::uint32_t>(end);
    seq.marks.push_back(std::move(m));
  }
  return {};
}

}  // namespace crdt::internal
