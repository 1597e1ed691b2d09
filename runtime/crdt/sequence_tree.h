// The order index of one list or text object: every element ever inserted, tombstones included,
// in document order, with visible and total counts kept in a B+ tree so that finding the i-th
// visible element, an element's position, and inserting next to an element all take
// O(log n) and never walk the whole sequence.
//
// Elements are named by dense handles (0, 1, 2, ...) that the owner assigns in insertion order.
// A leaf holds spans: consecutive handles that lie side by side in the document and are all
// visible or all hidden. Typing or pasting extends one span, so a paste costs the tree a few
// bytes in all; deleting or inserting inside a span splits it. The tree maps each handle to its
// leaf, and remembers the span of the element it found or inserted last, so typing (inserting
// after, or deleting, the element just typed) does not scan a leaf. Reads update that memory:
// like the document that holds it, a tree is not for reading from two threads at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace crdt {

class SequenceTree {
 public:
  using Handle = std::uint32_t;
  static constexpr std::size_t kLeafSpans = 32;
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

  // Calls f(first, count, visible) for runs of elements in order: handles first to
  // first + count - 1, all visible or all not.
  template <typename F>
  void for_each_span(F&& f) const {
    for (const Leaf* leaf = first_leaf_; leaf != nullptr; leaf = leaf->next) {
      for (std::size_t i = 0; i < leaf->n; ++i) {
        f(leaf->spans[i].first, leaf->spans[i].length(), leaf->spans[i].visible());
      }
    }
  }

  // Calls f(handle, visible) for every element in order.
  template <typename F>
  void for_each(F&& f) const {
    for (const Leaf* leaf = first_leaf_; leaf != nullptr; leaf = leaf->next) {
      for (std::size_t i = 0; i < leaf->n; ++i) {
        const Span span = leaf->spans[i];
        for (Handle h = span.first; h < span.end(); ++h) f(h, span.visible());
      }
    }
  }

 private:
  struct Internal;
  // Handles `first` to `first + length - 1`, in that order in the document.
  struct Span {
    static constexpr std::uint32_t kMaxLength = (1u << 31) - 1;
    Handle first = 0;
    std::uint32_t bits = 0;  // length << 1 | visible
    static Span make(Handle first, std::uint32_t length, bool visible) {
      return Span{first, length << 1 | (visible ? 1u : 0u)};
    }
    std::uint32_t length() const { return bits >> 1; }
    bool visible() const { return (bits & 1) != 0; }
    Handle end() const { return first + length(); }
    bool holds(Handle h) const { return h >= first && h < end(); }
    std::uint32_t visible_length() const { return visible() ? length() : 0; }
  };
  struct Leaf {
    Internal* parent = nullptr;
    Leaf* next = nullptr;
    std::uint32_t index = 0;  // in `leaves_`
    std::uint32_t n = 0;      // spans
    std::uint32_t visible = 0;
    std::uint32_t total = 0;
    Span spans[kLeafSpans];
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
  // The span of `leaf` that holds `handle`.
  std::size_t slot_of(const Leaf* leaf, Handle handle) const;
  struct Place {
    Leaf* leaf;
    std::size_t slot;
  };
  // Puts `spans` at `slot` of `leaf`, splitting the leaf first when they do not fit; counts and
  // the handles' leaves are the caller's to update. Gives where the first of them went.
  Place insert_spans(Leaf* leaf, std::size_t slot, std::initializer_list<Span> spans);
  // Replaces span `slot` of `leaf` by `pieces`: its handles, cut or recoloured, in order.
  Place replace_span(Leaf* leaf, std::size_t slot, std::span<const Span> pieces);
  void erase_span(Leaf* leaf, std::size_t slot);
  // Adds to the counts of `leaf`, its ancestors and the tree.
  void adjust(Leaf* leaf, std::int64_t dvisible, std::int64_t dtotal);
  // Joins span `slot` with the span after it when they continue each other.
  void join_with_next(Leaf* leaf, std::size_t slot);
  void point_at(const Leaf* leaf, Span span);
  // Moves the spans after the first `keep` into a new leaf after `leaf`.
  void split_leaf(Leaf* leaf, std::uint32_t keep);
  void add_child_after(Internal* parent, void* existing, void* added, bool leaf_children);
  void split_internal(Internal* node);
  void adjust_counts(void* node, Internal* parent, std::int64_t dvisible, std::int64_t dtotal);
  void recount_child(Internal* parent, std::size_t index);
  Leaf* descend_visible(std::size_t& i) const;
  Leaf* descend_total(std::size_t& pos) const;

  std::vector<std::unique_ptr<Internal>> internals_;
  // Each handle's leaf, as an index into `leaves_`: two bytes a handle while the tree has fewer
  // than 65,535 leaves (a paste of millions of characters fills a few thousand), four after.
  class LeafOf {
   public:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::size_t size() const { return wide_ ? wide_to_.size() : narrow_to_.size(); }
    // The leaf of a handle in the tree.
    std::uint32_t operator[](Handle h) const { return wide_ ? wide_to_[h] : narrow_to_[h]; }
    void set(Handle h, std::uint32_t leaf) {
      if (!wide_ && leaf != kNone && leaf >= kNarrowNone) widen();
      if (wide_) {
        wide_to_[h] = leaf;
      } else {
        narrow_to_[h] = leaf == kNone ? kNarrowNone : static_cast<std::uint16_t>(leaf);
      }
    }
    // Room for handles below `n`, unset.
    void grow_to(std::size_t n) {
      if (wide_) {
        wide_to_.resize(n, kNone);
      } else {
        narrow_to_.resize(n, kNarrowNone);
      }
    }
    void pop_back() { wide_ ? wide_to_.pop_back() : narrow_to_.pop_back(); }
    void reserve(std::size_t n) {
      const std::size_t capacity = wide_ ? wide_to_.capacity() : narrow_to_.capacity();
      if (n <= capacity) return;
      n = std::max(n, 2 * capacity);
      wide_ ? wide_to_.reserve(n) : narrow_to_.reserve(n);
    }

   private:
    static constexpr std::uint16_t kNarrowNone = UINT16_MAX;
    void widen() {
      wide_to_.reserve(narrow_to_.capacity());
      for (const auto leaf : narrow_to_) wide_to_.push_back(leaf == kNarrowNone ? kNone : leaf);
      narrow_to_ = {};
      wide_ = true;
    }
    std::vector<std::uint16_t> narrow_to_;
    std::vector<std::uint32_t> wide_to_;
    bool wide_ = false;
  };

  Leaf* leaf_of(Handle handle) const { return leaves_[leaf_of_[handle]].get(); }

  std::vector<std::unique_ptr<Leaf>> leaves_;
  LeafOf leaf_of_;
  // The span found or made last (checked by reading it back, so it never goes stale).
  mutable std::size_t recent_slot_ = 0;
  void* root_ = nullptr;
  bool root_is_leaf_ = true;
  Leaf* first_leaf_ = nullptr;
  std::size_t visible_ = 0;
  std::size_t total_ = 0;
};

}  // namespace crdt
