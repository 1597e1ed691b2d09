// The elements of one list or text object by handle: each element's id, its origins and, in
// texts, its character.
//
// People type and paste runs: consecutive ids of one actor, each typed after the one before and
// all before the same right origin. The table keeps one record per such run, from which every
// element's id and origins follow, and the characters beside it at the narrowest width that
// holds them all (one byte per character for most texts). A paste costs a byte a character
// here instead of a record each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace crdt::internal {

struct Element {
  std::uint64_t id = 0;
  std::uint32_t left = 0;        // handle + 1 of the left origin; 0 = head
  std::uint32_t right = 0;       // handle + 1 of the right origin; 0 = end
  std::uint32_t code_point = 0;  // text elements; 0 for list elements and unknown characters
};

class ElementTable {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Room for `n` more elements, growing geometrically.
  void make_room(std::size_t n);

  // Appends the element with the next handle (`size()`).
  void push_back(const Element& e);
  // Removes the last element (undo of an insertion).
  void pop_back();

  Element operator[](std::uint32_t handle) const;
  Element back() const { return (*this)[static_cast<std::uint32_t>(size_ - 1)]; }
  std::uint32_t code_point(std::uint32_t handle) const;
  // The characters of handles `first` to `first + count - 1` as UTF-8: their size, and
  // appending them.
  std::size_t utf8_size(std::uint32_t first, std::uint32_t count) const;
  void append_utf8(std::string& out, std::uint32_t first, std::uint32_t count) const;

  // Calls f(first handle, count, first id) for each run of consecutive ids, in handle order.
  template <typename F>
  void for_each_run(F&& f) const {
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      const std::size_t end = i + 1 < runs_.size() ? runs_[i + 1].handle : size_;
      f(runs_[i].handle, static_cast<std::uint32_t>(end - runs_[i].handle), runs_[i].id);
    }
  }

  // Gives back the room grown for more runs and characters (after a load, which knows it is done).
  void shrink_to_fit() {
    runs_.shrink_to_fit();
    chars_.shrink_to_fit();
  }

  // Bytes held, for tests and benchmarks.
  std::size_t memory() const;

 private:
  // Elements from `handle` to the next run's first handle: ids `id`, `id + 1`, ... of one
  // actor; the first element's left origin is `left`, each later one's the element before it;
  // all share the right origin.
  struct __attribute__((packed, aligned(4))) Run {
    std::uint64_t id;
    std::uint32_t handle;
    std::uint32_t left;
    std::uint32_t right;
  };
  static_assert(sizeof(Run) == 20);

  const Run& run_of(std::uint32_t handle) const;
  void widen_to(std::uint8_t width);

  std::vector<Run> runs_;
  std::vector<std::uint8_t> chars_;  // `width_` bytes per element, native byte order
  std::uint8_t width_ = 1;
  std::size_t size_ = 0;
  // The run found last: reads walk a text in order and find the same run again and again.
  mutable std::size_t recent_ = 0;
};

}  // namespace crdt::internal
