#include "runtime/crdt/sequence_tree.h"

#include <bit>
#include <cassert>
#include <algorithm>
#include <cstring>

namespace crdt {
namespace {

constexpr std::uint32_t kNoLeaf = UINT32_MAX;

std::uint64_t low_bits(std::size_t n) { return n >= 64 ? ~0ull : ((1ull << n) - 1); }

// Position of the k-th set bit (k counted from 0).
std::size_t nth_set_bit(std::uint64_t mask, std::size_t k) {
  for (std::size_t i = 0; i < k; ++i) mask &= mask - 1;
  return static_cast<std::size_t>(std::countr_zero(mask));
}

}  // namespace

SequenceTree::SequenceTree() {
  Leaf* leaf = new_leaf();
  root_ = leaf;
  first_leaf_ = leaf;
}

SequenceTree::~SequenceTree() = default;

void SequenceTree::reserve(std::size_t handles) {
  if (handles <= leaf_of_.capacity()) return;
  leaf_of_.reserve(std::max(handles, 2 * leaf_of_.capacity()));
}

std::size_t SequenceTree::visible_size() const { return visible_; }
std::size_t SequenceTree::total_size() const { return total_; }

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
  // The remembered slot is right when it still holds the handle (handles are unique), so it
  // needs no invalidation when elements move.
  if (recent_.handle == handle && recent_.slot < leaf->n && leaf->items[recent_.slot] == handle) {
    return recent_.slot;
  }
  for (std::size_t i = 0; i < leaf->n; ++i) {
    if (leaf->items[i] == handle) {
      recent_ = {handle, i};
      return i;
    }
  }
  assert(false && "handle not in its leaf");
  return 0;
}

void SequenceTree::insert_after(std::optional<Handle> left, Handle handle, bool visible) {
  if (!left) {
    insert_into_leaf(first_leaf_, 0, handle, visible);
    return;
  }
  Leaf* leaf = leaf_of(*left);
  insert_into_leaf(leaf, slot_of(leaf, *left) + 1, handle, visible);
}

void SequenceTree::insert_at(std::size_t pos, Handle handle, bool visible) {
  if (pos == 0) return insert_after(std::nullopt, handle, visible);
  insert_after(at(pos - 1), handle, visible);
}

void SequenceTree::insert_into_leaf(Leaf* leaf, std::size_t slot, Handle handle, bool visible) {
  if (leaf_of_.size() <= handle) leaf_of_.resize(handle + 1, kNoLeaf);
  if (leaf->n == kLeafSize) {
    // Text mostly grows at its end (typing, a paste): the last leaf split there keeps most of
    // its elements, so that such text fills its leaves rather than leaving them half empty.
    // Anywhere else a split halves the leaf, so that no pattern of insertions can leave a trail
    // of nearly empty leaves.
    const bool at_end = slot == kLeafSize && leaf->next == nullptr;
    split_leaf(leaf, at_end ? kLeafSize - kLeafSize / 8 : kLeafSize / 2);
    if (slot > leaf->n) {
      slot -= leaf->n;
      leaf = leaf->next;
    }
  }
  std::memmove(&leaf->items[slot + 1], &leaf->items[slot], (leaf->n - slot) * sizeof(Handle));
  leaf->items[slot] = handle;
  const std::uint64_t below = leaf->mask & low_bits(slot);
  const std::uint64_t above = (leaf->mask & ~low_bits(slot)) << 1;
  leaf->mask = below | above | (visible ? (1ull << slot) : 0);
  ++leaf->n;
  leaf_of_[handle] = leaf->index;
  recent_ = {handle, slot};  // people type after what they just typed
  adjust_counts(leaf, leaf->parent, visible ? 1 : 0, 1);
}

void SequenceTree::remove_last(Handle handle) {
  Leaf* leaf = leaf_of(handle);
  const std::size_t slot = slot_of(leaf, handle);
  const bool visible = ((leaf->mask >> slot) & 1) != 0;
  std::copy(leaf->items + slot + 1, leaf->items + leaf->n, leaf->items + slot);
  const std::uint64_t below = leaf->mask & low_bits(slot);
  const std::uint64_t above = (leaf->mask >> 1) & ~low_bits(slot);
  leaf->mask = below | above;
  --leaf->n;
  leaf_of_[handle] = kNoLeaf;
  if (handle + 1 == leaf_of_.size()) leaf_of_.pop_back();
  adjust_counts(leaf, leaf->parent, visible ? -1 : 0, -1);
}

void SequenceTree::split_leaf(Leaf* leaf, std::uint32_t keep) {
  Leaf* right = new_leaf();
  right->n = leaf->n - keep;
  std::memcpy(right->items, &leaf->items[keep], right->n * sizeof(Handle));
  right->mask = leaf->mask >> keep;
  leaf->mask &= low_bits(keep);
  leaf->n = keep;
  for (std::size_t i = 0; i < right->n; ++i) leaf_of_[right->items[i]] = right->index;
  right->next = leaf->next;
  leaf->next = right;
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

void SequenceTree::recount_child(Internal* parent, std::size_t index) {
  std::uint32_t visible = 0, total = 0;
  if (parent->leaf_children) {
    const auto* leaf = static_cast<const Leaf*>(parent->children[index]);
    visible = static_cast<std::uint32_t>(std::popcount(leaf->mask));
    total = leaf->n;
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
  recount_child(parent, index);
  recount_child(parent, at);
}

void SequenceTree::split_internal(Internal* node) {
  Internal* right = new_internal(node->leaf_children);
  const std::uint32_t keep = node->n / 2;
  right->n = node->n - keep;
  std::memcpy(right->children, &node->children[keep], right->n * sizeof(void*));
  std::memcpy(right->visible, &node->visible[keep], right->n * sizeof(std::uint32_t));
  std::memcpy(right->total, &node->total[keep], right->n * sizeof(std::uint32_t));
  node->n = keep;
  for (std::size_t i = 0; i < right->n; ++i) {
    if (right->leaf_children) {
      static_cast<Leaf*>(right->children[i])->parent = right;
    } else {
      static_cast<Internal*>(right->children[i])->parent = right;
    }
  }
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
  const bool was = ((leaf->mask >> slot) & 1) != 0;
  if (was == visible) return;
  leaf->mask ^= 1ull << slot;
  adjust_counts(leaf, leaf->parent, visible ? 1 : -1, 0);
}

bool SequenceTree::is_visible(Handle handle) const {
  const Leaf* leaf = leaf_of(handle);
  return ((leaf->mask >> slot_of(leaf, handle)) & 1) != 0;
}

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
  return leaf->items[nth_set_bit(leaf->mask, i)];
}

SequenceTree::Handle SequenceTree::at(std::size_t pos) const {
  assert(pos < total_);
  const Leaf* leaf = descend_total(pos);
  return leaf->items[pos];
}

std::size_t SequenceTree::position(Handle handle) const {
  const Leaf* leaf = leaf_of(handle);
  std::size_t pos = slot_of(leaf, handle);
  const void* node = leaf;
  for (const Internal* parent = leaf->parent; parent != nullptr; parent = parent->parent) {
    for (std::size_t c = 0; parent->children[c] != node; ++c) pos += parent->total[c];
    node = parent;
  }
  return pos;
}

std::size_t SequenceTree::visible_before(Handle handle) const {
  const Leaf* leaf = leaf_of(handle);
  std::size_t count =
      static_cast<std::size_t>(std::popcount(leaf->mask & low_bits(slot_of(leaf, handle))));
  const void* node = leaf;
  for (const Internal* parent = leaf->parent; parent != nullptr; parent = parent->parent) {
    for (std::size_t c = 0; parent->children[c] != node; ++c) count += parent->visible[c];
    node = parent;
  }
  return count;
}

std::optional<SequenceTree::Handle> SequenceTree::next(Handle handle) const {
  const Leaf* leaf = leaf_of(handle);
  std::size_t slot = slot_of(leaf, handle) + 1;
  while (leaf != nullptr && slot >= leaf->n) {
    leaf = leaf->next;
    slot = 0;
  }
  if (leaf == nullptr) return std::nullopt;
  return leaf->items[slot];
}

std::optional<SequenceTree::Handle> SequenceTree::first() const {
  for (const Leaf* leaf = first_leaf_; leaf != nullptr; leaf = leaf->next) {
    if (leaf->n > 0) return leaf->items[0];
  }
  return std::nullopt;
}

}  // namespace crdt
