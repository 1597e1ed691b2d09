// Append-mostly storage in fixed pages: growing never copies what is stored, so a document's
// largest tables (one entry per change or element) never sit in memory twice while a vector
// reallocates, and no more than one page stands unused at the end.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/crdt/encoding.h"

namespace crdt::internal {

// A vector of `T` in pages of 2^kPageBits entries.
template <typename T, unsigned kPageBits = 12>
class PagedVector {
 public:
  static constexpr std::size_t kPageSize = std::size_t{1} << kPageBits;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T& operator[](std::size_t i) { return pages_[i >> kPageBits][i & (kPageSize - 1)]; }
  const T& operator[](std::size_t i) const { return pages_[i >> kPageBits][i & (kPageSize - 1)]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  void push_back(T value) {
    if ((size_ >> kPageBits) == pages_.size()) pages_.push_back(std::make_unique<T[]>(kPageSize));
    (*this)[size_++] = std::move(value);
  }

  void pop_back() {
    assert(size_ > 0);
    (*this)[--size_] = T{};
    if ((size_ & (kPageSize - 1)) == 0) pages_.pop_back();
  }

 private:
  std::vector<std::unique_ptr<T[]>> pages_;
  std::size_t size_ = 0;
};

// Byte strings appended one after another in pages that double from 4 KiB up to 1 MiB. Each
// string stays whole in one page (a longer one gets a page of its own), so it can be read as one
// view. A string is
// named by its locator: page index in the high 32 bits, offset in the page in the low 32.
class ByteArena {
 public:
  static constexpr std::size_t kFirstPageBytes = std::size_t{1} << 12;
  static constexpr std::size_t kPageBytes = std::size_t{1} << 20;

  // Starts a string of `size` bytes and returns its locator and where to write it.
  std::pair<std::uint64_t, std::uint8_t*> reserve(std::size_t size) {
    if (pages_.empty() || used_ + size > pages_.back().size) {
      const std::size_t step = pages_.empty() ? kFirstPageBytes : std::min(pages_.back().size * 2, kPageBytes);
      const std::size_t bytes = std::max(size, step);
      pages_.push_back(Page{std::make_unique_for_overwrite<std::uint8_t[]>(bytes), bytes});
      used_ = 0;
    }
    const auto locator = (std::uint64_t{pages_.size() - 1} << 32) | used_;
    std::uint8_t* at = pages_.back().data.get() + used_;
    used_ += size;
    return {locator, at};
  }

  // Gives back the last `unused` bytes of the string reserved last.
  void trim_last(std::size_t unused) {
    assert(unused <= used_);
    used_ -= unused;
  }

  // The bytes from a locator to the end of its page (the reader knows where its string ends).
  ByteView from(std::uint64_t locator) const {
    const auto page = static_cast<std::size_t>(locator >> 32);
    const auto offset = static_cast<std::size_t>(locator & 0xffffffffu);
    const std::size_t end = page + 1 == pages_.size() ? used_ : pages_[page].size;
    return ByteView(pages_[page].data.get() + offset, end - offset);
  }

  // Drops the string at `locator` and everything appended after it.
  void truncate(std::uint64_t locator) {
    const auto page = static_cast<std::size_t>(locator >> 32);
    pages_.resize(page + 1);
    used_ = static_cast<std::size_t>(locator & 0xffffffffu);
  }

 private:
  struct Page {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size;
  };
  std::vector<Page> pages_;
  std::size_t used_ = 0;  // bytes used in the last page
};

}  // namespace crdt::internal
