// The order index of one list or text object: every element ever inserted, tombstones included,
// in document order, with visible and total counts kept in a B+ tree so that finding the i-th
// visible element, an element's position, and inserting next to an element all take
// O(log n) and never walk the whole sequence.
//
// Elements are named by dense handles (0, 1, 2, ...) that the owner assigns in insertion order;
// the tree maps each handle to its leaf, and remembers the slot of the element it found or
// inserted last, so typing (inserting after, or deleting, the element just typed) does not scan
// a leaf. Reads update that memory: like the document that holds it, a tree is not for reading
// from two threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace crdt {

class SequenceTree {
 public:
  using Handle = std::uint32_t;
  static constexpr std::size_t kLeafSize = 64;
  static constexpr std::size_t kFanout = 32;

  SequenceTree();
  ~SequenceTree();
  SequenceTree(const SequenceTree&) = delete;
  SequenceTree& operator=(const SequenceTree&) = delete;

  // Makes room for handles up to `handles` at once (a long paste), growing geometrically.
  void reserve(std::size_t handles);

  std::size_t visible_size() const;
  std::size_t total_size() const;

  // Inserts `handle` (the next unused handle) right after `left`, or first when `left` is
  // empty.
  void insert_after(std::optional<Handle> left, Handle handle, bool visible);
  // Inserts `handle` at full position `pos` (0..total_size()).
  void insert_at(std::size_t pos, Handle handle, bool visible);
  // Removes the most recently inserted handle (undo of an insertion).
  void remove_last(Handle handle);

  void set_visible(Handle handle, bool visible);
  bool is_visible(Handle handle) const;

  // The i-th visible element (i < visible_size()).
  Handle visible_at(std::size_t i) const;
  // The element at full position `pos` (pos < total_size()).
  Handle at(std::size_t pos) const;
  // Full position of an element, tombstones counted.
  std::size_t position(Handle handle) const;
  // Visible elements before `handle`.
  std::size_t visible_before(Handle handle) const;
  // The element after `handle` in full order, if any.
  std::optional<Handle> next(Handle handle) const;
  std::optional<Handle> first() const;

  // Calls f(handle, visible) for every element in order.
  template <typename F>
  void for_each(F&& f) const {
    for (const Leaf* leaf = first_leaf_; leaf != nullptr; leaf = leaf->next) {
      for (std::size_t i = 0; i < leaf->n; ++i) f(leaf->items[i], ((leaf->mask >> i) & 1) != 0);
    }
  }

 private:
  struct Internal;
  struct Leaf {
    Internal* parent = nullptr;
    Leaf* next = nullptr;
    std::uint32_t index = 0;  // in `leaves_`
    std::uint32_t n = 0;
    std::uint64_t mask = 0;  // bit i: items[i] is visible
    Handle items[kLeafSize];
  };
  struct Internal {
    Internal* parent = nullptr;
    bool leaf_children = true;
    std::uint32_t n = 0;
    std::uint32_t visible[kFanout];
    std::uint32_t total[kFanout];
    void* children[kFanout];
  };

  Leaf* new_leaf();
  Internal* new_internal(bool leaf_children);
  std::size_t slot_of(const Leaf* leaf, Handle handle) const;
  void insert_into_leaf(Leaf* leaf, std::size_t slot, Handle handle, bool visible);
  // Moves the elements after the first `keep` into a new leaf after `leaf`.
  void split_leaf(Leaf* leaf, std::uint32_t keep);
  void add_child_after(Internal* parent, void* existing, void* added, bool leaf_children);
  void split_internal(Internal* node);
  void adjust_counts(void* node, Internal* parent, std::int64_t dvisible, std::int64_t dtotal);
  void recount_child(Internal* parent, std::size_t index);
  Leaf* descend_visible(std::size_t& i) const;
  Leaf* descend_total(std::size_t& pos) const;

  std::vector<std::unique_ptr<Internal>> internals_;
  Leaf* leaf_of(Handle handle) const { return leaves_[leaf_of_[handle]].get(); }

  std::vector<std::unique_ptr<Leaf>> leaves_;
  std::vector<std::uint32_t> leaf_of_;  // by handle: the leaf's index (half a pointer)
  struct Recent {
    Handle handle = 0;
    std::size_t slot = SIZE_MAX;
  };
  mutable Recent recent_;
  void* root_ = nullptr;
  bool root_is_leaf_ = true;
  Leaf* first_leaf_ = nullptr;
  std::size_t visible_ = 0;
  std::size_t total_ = 0;
};

}  // namespace crdt
