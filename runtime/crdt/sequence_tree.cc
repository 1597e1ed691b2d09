/*
 * Keeps the document order of handles as spans held in the leaves of a B+ tree whose internal
 * nodes store each child's visible and total counts. An edit finds a handle's leaf through
 * leaf_of_ and its span through slot_of, rewrites the leaf's spans with insert_spans, replace_span
 * or erase_span, and then calls adjust so that the leaf, each ancestor's entry for the path and
 * the tree totals all move by the same delta. A leaf that overflows is split by split_leaf, which
 * can split internal nodes in turn and grow a new root. Lookups by position descend the tree by
 * counts, and lookups by handle climb from the leaf, summing the counts of earlier siblings.
 */
#include "runtime/crdt/sequence_tree.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace crdt {
// Starts with one empty leaf that is both the root and the first leaf, so an insert with no left
// neighbour always has a leaf to go into.
SequenceTree::SequenceTree() {
  Leaf* leaf = new_leaf();
  root_ = leaf;
  first_leaf_ = leaf;
}

SequenceTree::~SequenceTree() = default;

// Forwards to LeafOf::reserve, which grows to at least twice the current capacity.
void SequenceTree::reserve(std::size_t handles) { leaf_of_.reserve(handles); }

std::size_t SequenceTree::visible_size() const { return visible_; }
std::size_t SequenceTree::total_size() const { return total_; }

// A leaf's index is its slot in leaves_, which is the number leaf_of_ stores for each of its
// handles; split_leaf swaps both together to keep them equal.
SequenceTree::Leaf* SequenceTree::new_leaf() {
  leaves_.push_back(std::make_unique<Leaf>());
  leaves_.back()->index = static_cast<std::uint32_t>(leaves_.size() - 1);
  return leaves_.back().get();
}

SequenceTree::Internal* SequenceTree::new_internal(bool leaf_children) {
  internals_.push_back(std::make_unique<Internal>());
  internals_.back()->leaf_children = leaf_children;
  return internals_.back().get();
}

std::size_t SequenceTree::slot_of(const Leaf* leaf, Handle handle) const {
  // The remembered span is right when it holds the handle (handles are unique), so it needs no
  // invalidation when spans move.
  if (recent_slot_ < leaf->n && leaf->spans[recent_slot_].holds(handle)) return recent_slot_;
  // A miss on the remembered slot falls back to a scan of at most kLeafSpans spans, and the slot
  // found is remembered for the next call.
  for (std::size_t i = 0; i < leaf->n; ++i) {
    if (leaf->spans[i].holds(handle)) {
      recent_slot_ = i;
      return i;
    }
  }
  assert(false && "handle not in its leaf");
  return 0;
}

// Costs one write per handle in the span, so repointing a long span is proportional to its length.
void SequenceTree::point_at(const Leaf* leaf, Span span) {
  for (Handle h = span.first; h < span.end(); ++h) leaf_of_.set(h, leaf->index);
}

// Each sum is computed in 64 bits and cast back, so a negative delta lowers the unsigned count.
void SequenceTree::adjust(Leaf* leaf, std::int64_t dvisible, std::int64_t dtotal) {
  leaf->visible = static_cast<std::uint32_t>(leaf->visible + dvisible);
  leaf->total = static_cast<std::uint32_t>(leaf->total + dtotal);
  adjust_counts(leaf, leaf->parent, dvisible, dtotal);
}

void SequenceTree::insert_after(std::optional<Handle> left, Handle handle, bool visible) {
  // Entries added for handles that have not been inserted yet stay unset (kNone).
  if (leaf_of_.size() <= handle) leaf_of_.grow_to(handle + 1);
  const Span added = Span::make(handle, 1, visible);
  Place at;
  // With no left neighbour the element becomes slot 0 of the first leaf.
  if (!left) {
    at = insert_spans(first_leaf_, 0, {added});
  } else {
    Leaf* leaf = leaf_of(*left);
    const std::size_t slot = slot_of(leaf, *left);
    Span& span = leaf->spans[slot];
    // When left is the last handle of its span, the new element either extends that span or
    // becomes a new span in the next slot.
    if (*left + 1 == span.end()) {
      // Extension needs the handle right after the span's last one, the same visibility, and room
      // in the 31-bit length; e.g. span first 10, length 3 ends at 13, so handle 13 typed after 12
      // makes the length 4.
      if (span.end() == handle && span.visible() == visible && span.length() < Span::kMaxLength) {
        // Typing on: the span grows.
        span.bits += 2;
        leaf_of_.set(handle, leaf->index);
        adjust(leaf, visible ? 1 : 0, 1);
        return;
      }
      at = insert_spans(leaf, slot + 1, {added});
    } else {
      // Inside a span: it is cut after `left`.
      const Span pieces[] = {Span::make(span.first, *left + 1 - span.first, span.visible()), added,
                             Span::make(*left + 1, span.end() - *left - 1, span.visible())};
      // For span 10..14 and left 11 the pieces are 10..11, the new handle and 12..14; replace_span
      // gives the first piece's place, so the new element is one slot later.
      at = replace_span(leaf, slot, pieces);
      ++at.slot;
    }
  }
  // Uses at.leaf rather than left's leaf, because a split may have moved the new span into the
  // right half.
  leaf_of_.set(handle, at.leaf->index);
  recent_slot_ = at.slot;  // people type after what they just typed
  adjust(at.leaf, visible ? 1 : 0, 1);
}

// Position 0 goes first; any other position goes after the element now at pos - 1.
void SequenceTree::insert_at(std::size_t pos, Handle handle, bool visible) {
  if (pos == 0) return insert_after(std::nullopt, handle, visible);
  insert_after(at(pos - 1), handle, visible);
}

SequenceTree::Place SequenceTree::insert_spans(Leaf* leaf, std::size_t slot,
                                               std::initializer_list<Span> spans) {
  if (leaf->n + spans.size() > kLeafSpans) {
    // Text mostly grows at its end: the last leaf split there keeps most of its spans, so that
    // such text fills its leaves rather than leaving them half empty. Anywhere else a split
    // halves the leaf, so that no pattern of insertions can leave a trail of nearly empty leaves.
    const bool at_end = slot == leaf->n && leaf->next == nullptr;
    // At the end the leaf keeps 28 of its 32 spans (kLeafSpans - kLeafSpans / 8); anywhere else it
    // keeps 16.
    split_leaf(leaf, at_end ? kLeafSpans - kLeafSpans / 8 : kLeafSpans / 2);
    // A slot equal to the kept count stays in the left leaf and appends there; only later slots
    // move right, rebased by the kept count.
    if (slot > leaf->n) {
      slot -= leaf->n;
      leaf = leaf->next;
    }
  }
  std::memmove(&leaf->spans[slot + spans.size()], &leaf->spans[slot],
               (leaf->n - slot) * sizeof(Span));
  std::copy(spans.begin(), spans.end(), &leaf->spans[slot]);
  leaf->n += static_cast<std::uint32_t>(spans.size());
  return {leaf, slot};
}

SequenceTree::Place SequenceTree::replace_span(Leaf* leaf, std::size_t slot,
                                               std::span<const Span> pieces) {
  // The leaf gains pieces.size() - 1 spans: 0 when a whole span is recoloured, 2 when one is cut
  // into three.
  const std::size_t extra = pieces.size() - 1;
  if (leaf->n + extra > kLeafSpans) {
    split_leaf(leaf, kLeafSpans / 2);
    // Unlike insert_spans this uses >=, since the span being replaced is itself among the moved
    // ones when slot equals the kept count.
    if (slot >= leaf->n) {
      slot -= leaf->n;
      leaf = leaf->next;
    }
  }
  // Shifts the spans after slot so that the pieces start at slot, overwriting the replaced span.
  std::memmove(&leaf->spans[slot + pieces.size()], &leaf->spans[slot + 1],
               (leaf->n - slot - 1) * sizeof(Span));
  std::copy(pieces.begin(), pieces.end(), &leaf->spans[slot]);
  leaf->n += static_cast<std::uint32_t>(extra);
  return {leaf, slot};
}

// Leaves counts and leaf_of_ to the caller; a leaf can end up with no spans, which next and first
// skip.
void SequenceTree::erase_span(Leaf* leaf, std::size_t slot) {
  std::memmove(&leaf->spans[slot], &leaf->spans[slot + 1], (leaf->n - slot - 1) * sizeof(Span));
  --leaf->n;
}

void SequenceTree::join_with_next(Leaf* leaf, std::size_t slot) {
  // Nothing follows in this leaf, and spans are never joined across leaves.
  if (slot + 1 >= leaf->n) return;
  Span& span = leaf->spans[slot];
  const Span next = leaf->spans[slot + 1];
  // Joins only when the handles continue, the visibility matches and the summed length fits in 31
  // bits; the sum is widened to 64 bits first so that it cannot wrap.
  if (span.end() != next.first || span.visible() != next.visible() ||
      std::uint64_t{span.length()} + next.length() > Span::kMaxLength) {
    return;
  }
  // Adding length << 1 raises the length field and leaves the visibility bit alone.
  span.bits += next.length() << 1;
  erase_span(leaf, slot + 1);
}

void SequenceTree::remove_last(Handle handle) {
  Leaf* leaf = leaf_of(handle);
  const std::size_t slot = slot_of(leaf, handle);
  Span& span = leaf->spans[slot];
  assert(span.end() == handle + 1 && "the newest handle ends its span");
  const bool visible = span.visible();
  // A longer span drops its last handle by taking one length unit (2 in bits) off.
  if (span.length() > 1) {
    span.bits -= 2;
  } else {
    erase_span(leaf, slot);
    // The spans it had cut apart are one again.
    if (slot > 0) join_with_next(leaf, slot - 1);
  }
  // The entry is cleared, and leaf_of_ shrinks when this handle was its last entry, so reinserting
  // the same handle grows it again.
  leaf_of_.set(handle, LeafOf::kNone);
  if (handle + 1 == leaf_of_.size()) leaf_of_.pop_back();
  adjust(leaf, visible ? -1 : 0, -1);
}

void SequenceTree::split_leaf(Leaf* leaf, std::uint32_t keep) {
  Leaf* right = new_leaf();
  right->n = leaf->n - keep;
  std::memcpy(right->spans, &leaf->spans[keep], right->n * sizeof(Span));
  leaf->n = keep;
  // The right leaf's counts are summed from its spans and taken from the left, so the two still
  // add up to the parent's entry for the left leaf until add_child_after recounts both.
  for (std::size_t i = 0; i < right->n; ++i) {
    right->visible += right->spans[i].visible_length();
    right->total += right->spans[i].length();
  }
  leaf->visible -= right->visible;
  leaf->total -= right->total;
  // Only the smaller part's handles are pointed at their new leaf: when more move than stay,
  // the two leaves trade indexes, so that the moved handles' entries already name theirs (a
  // long paste is not rewritten every time a leaf beside it splits).
  Leaf* repointed = right;
  if (right->total > leaf->total) {
    // Swapping the leaves_ slots as well as the index fields keeps leaves_[x]->index equal to x
    // for both leaves.
    std::swap(leaf->index, right->index);
    std::swap(leaves_[leaf->index], leaves_[right->index]);
    repointed = leaf;
  }
  for (std::size_t i = 0; i < repointed->n; ++i) point_at(repointed, repointed->spans[i]);
  // Links the new leaf into the leaf chain that for_each, next and first walk.
  right->next = leaf->next;
  leaf->next = right;
  // A root leaf first gets a new root holding only it, so that the right leaf has a parent to
  // join.
  if (leaf->parent == nullptr) {
    Internal* root = new_internal(true);
    root->n = 1;
    root->children[0] = leaf;
    leaf->parent = root;
    root_ = root;
    root_is_leaf_ = false;
  }
  add_child_after(leaf->parent, leaf, right, true);
}

// A leaf child's counts are read from its fields; an internal child's are summed from its own
// per-child entries.
void SequenceTree::recount_child(Internal* parent, std::size_t index) {
  std::uint32_t visible = 0, total = 0;
  if (parent->leaf_children) {
    const auto* leaf = static_cast<const Leaf*>(parent->children[index]);
    visible = leaf->visible;
    total = leaf->total;
  } else {
    const auto* node = static_cast<const Internal*>(parent->children[index]);
    for (std::size_t i = 0; i < node->n; ++i) {
      visible += node->visible[i];
      total += node->total[i];
    }
  }
  parent->visible[index] = visible;
  parent->total[index] = total;
}

void SequenceTree::add_child_after(Internal* parent, void* existing, void* added,
                                   bool leaf_children) {
  // A full parent is split first; the split updates existing's parent pointer, which tells which
  // half it is now in.
  if (parent->n == kFanout) {
    split_internal(parent);
    // `existing` may have moved to the new right sibling.
    if (leaf_children) {
      parent = static_cast<Leaf*>(existing)->parent;
    } else {
      parent = static_cast<Internal*>(existing)->parent;
    }
  }
  std::size_t index = 0;
  while (parent->children[index] != existing) ++index;
  const std::size_t at = index + 1;
  const std::size_t tail = parent->n - at;
  std::memmove(&parent->children[at + 1], &parent->children[at], tail * sizeof(void*));
  std::memmove(&parent->visible[at + 1], &parent->visible[at], tail * sizeof(std::uint32_t));
  std::memmove(&parent->total[at + 1], &parent->total[at], tail * sizeof(std::uint32_t));
  parent->children[at] = added;
  ++parent->n;
  if (leaf_children) {
    static_cast<Leaf*>(added)->parent = parent;
  } else {
    static_cast<Internal*>(added)->parent = parent;
  }
  // Both children are recounted, because a split has just moved part of the first one's counts
  // into the second.
  recount_child(parent, index);
  recount_child(parent, at);
}

void SequenceTree::split_internal(Internal* node) {
  Internal* right = new_internal(node->leaf_children);
  // The left node keeps the first n / 2 children, 16 when it is full.
  const std::uint32_t keep = node->n / 2;
  right->n = node->n - keep;
  std::memcpy(right->children, &node->children[keep], right->n * sizeof(void*));
  std::memcpy(right->visible, &node->visible[keep], right->n * sizeof(std::uint32_t));
  std::memcpy(right->total, &node->total[keep], right->n * sizeof(std::uint32_t));
  node->n = keep;
  // Moved children are reparented so that later climbs and adjust_counts reach the right node.
  for (std::size_t i = 0; i < right->n; ++i) {
    if (right->leaf_children) {
      static_cast<Leaf*>(right->children[i])->parent = right;
    } else {
      static_cast<Internal*>(right->children[i])->parent = right;
    }
  }
  // root_is_leaf_ is already false here, since an internal node existed.
  if (node->parent == nullptr) {
    Internal* root = new_internal(false);
    root->n = 1;
    root->children[0] = node;
    node->parent = root;
    root_ = root;
  }
  add_child_after(node->parent, node, right, false);
}

void SequenceTree::adjust_counts(void* node, Internal* parent, std::int64_t dvisible,
                                 std::int64_t dtotal) {
  // The tree totals change first; then, up to the root, each ancestor's entry for the child on the
  // path changes by the same delta, found by a linear scan of its children.
  visible_ = static_cast<std::size_t>(static_cast<std::int64_t>(visible_) + dvisible);
  total_ = static_cast<std::size_t>(static_cast<std::int64_t>(total_) + dtotal);
  while (parent != nullptr) {
    std::size_t index = 0;
    while (parent->children[index] != node) ++index;
    parent->visible[index] = static_cast<std::uint32_t>(parent->visible[index] + dvisible);
    parent->total[index] = static_cast<std::uint32_t>(parent->total[index] + dtotal);
    node = parent;
    parent = parent->parent;
  }
}

void SequenceTree::set_visible(Handle handle, bool visible) {
  Leaf* leaf = leaf_of(handle);
  const std::size_t slot = slot_of(leaf, handle);
  const Span span = leaf->spans[slot];
  // Nothing changes when the element already has that visibility.
  if (span.visible() == visible) return;
  // The span is cut around the element, which takes the other colour.
  Span pieces[3];
  // Up to three pieces: before the handle, the handle, after it; e.g. hiding 12 in visible span
  // 10..14 gives 10..11 visible, 12 hidden, 13..14 visible.
  std::size_t n = 0;
  if (handle > span.first)
    pieces[n++] = Span::make(span.first, handle - span.first, span.visible());
  const std::size_t mine = n;
  pieces[n++] = Span::make(handle, 1, visible);
  if (handle + 1 < span.end())
    pieces[n++] = Span::make(handle + 1, span.end() - handle - 1, span.visible());
  auto at = replace_span(leaf, slot, std::span<const Span>(pieces, n));
  // It may continue its neighbours now (deleting a word one character at a time).
  const std::size_t my_slot = at.slot + mine;
  // The join with the next span goes first, because joining with the previous one would move the
  // element's span and leave my_slot naming the span after it.
  join_with_next(at.leaf, my_slot);
  if (my_slot > 0) join_with_next(at.leaf, my_slot - 1);
  // The total is unchanged; only the visible count moves, by one.
  adjust(at.leaf, visible ? 1 : -1, 0);
}

bool SequenceTree::is_visible(Handle handle) const {
  const Leaf* leaf = leaf_of(handle);
  return leaf->spans[slot_of(leaf, handle)].visible();
}

// Takes at each level the child whose visible count covers i, subtracting the counts of skipped
// children; e.g. counts 5, 3, 7 and i = 6 pick child 1 with i = 1, and i is returned as an offset
// within the leaf.
SequenceTree::Leaf* SequenceTree::descend_visible(std::size_t& i) const {
  void* node = root_;
  bool is_leaf = root_is_leaf_;
  while (!is_leaf) {
    auto* internal = static_cast<Internal*>(node);
    std::size_t c = 0;
    while (c + 1 < internal->n && i >= internal->visible[c]) i -= internal->visible[c++];
    node = internal->children[c];
    is_leaf = internal->leaf_children;
  }
  return static_cast<Leaf*>(node);
}

SequenceTree::Leaf* SequenceTree::descend_total(std::size_t& pos) const {
  void* node = root_;
  bool is_leaf = root_is_leaf_;
  while (!is_leaf) {
    auto* internal = static_cast<Internal*>(node);
    std::size_t c = 0;
    while (c + 1 < internal->n && pos >= internal->total[c]) pos -= internal->total[c++];
    node = internal->children[c];
    is_leaf = internal->leaf_children;
  }
  return static_cast<Leaf*>(node);
}

SequenceTree::Handle SequenceTree::visible_at(std::size_t i) const {
  assert(i < visible_);
  const Leaf* leaf = descend_visible(i);
  // Hidden spans have a visible length of 0, so they are passed over without changing i.
  for (std::size_t k = 0;; ++k) {
    const Span span = leaf->spans[k];
    if (i < span.visible_length()) return span.first + static_cast<Handle>(i);
    i -= span.visible_length();
  }
}

SequenceTree::Handle SequenceTree::at(std::size_t pos) const {
  assert(pos < total_);
  const Leaf* leaf = descend_total(pos);
  // The loop ends when pos falls inside a span, which the assert on total_ relies on.
  for (std::size_t k = 0;; ++k) {
    const Span span = leaf->spans[k];
    if (pos < span.length()) return span.first + static_cast<Handle>(pos);
    pos -= span.length();
  }
}

std::size_t SequenceTree::position(Handle handle) const {
  const Leaf* leaf = leaf_of(handle);
  const std::size_t slot = slot_of(leaf, handle);
  // The offset within the span, plus the lengths of earlier spans in the leaf, plus at each level
  // the totals of the siblings before the node on the path.
  std::size_t pos = handle - leaf->spans[slot].first;
  for (std::size_t k = 0; k < slot; ++k) pos += leaf->spans[k].length();
  const void* node = leaf;
  for (const Internal* parent = leaf->parent; parent != nullptr; parent = parent->parent) {
    for (std::size_t c = 0; parent->children[c] != node; ++c) pos += parent->total[c];
    node = parent;
  }
  return pos;
}

std::size_t SequenceTree::visible_before(Handle handle) const {
  const Leaf* leaf = leaf_of(handle);
  const std::size_t slot = slot_of(leaf, handle);
  const Span span = leaf->spans[slot];
  // In a hidden span the handles before this one count for nothing.
  std::size_t count = span.visible() ? handle - span.first : 0;
  for (std::size_t k = 0; k < slot; ++k) count += leaf->spans[k].visible_length();
  const void* node = leaf;
  for (const Internal* parent = leaf->parent; parent != nullptr; parent = parent->parent) {
    for (std::size_t c = 0; parent->children[c] != node; ++c) count += parent->visible[c];
    node = parent;
  }
  return count;
}

std::optional<SequenceTree::Handle> SequenceTree::next(Handle handle) const {
  const Leaf* leaf = leaf_of(handle);
  const std::size_t slot = slot_of(leaf, handle);
  if (handle + 1 < leaf->spans[slot].end()) return handle + 1;
  if (slot + 1 < leaf->n) return leaf->spans[slot + 1].first;
  // Later leaves can be empty after removals, so they are skipped until one holds a span.
  for (leaf = leaf->next; leaf != nullptr; leaf = leaf->next) {
    if (leaf->n > 0) return leaf->spans[0].first;
  }
  return std::nullopt;
}

std::optional<SequenceTree::Handle> SequenceTree::first() const {
  // Skips empty leaves as next does; an empty tree gives nullopt.
  for (const Leaf* leaf = first_leaf_; leaf != nullptr; leaf = leaf->next) {
    if (leaf->n > 0) return leaf->spans[0].first;
  }
  return std::nullopt;
}

}  // namespace crdt
