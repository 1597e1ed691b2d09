/*
 * Keeps one list or text object's elements as runs of consecutive ids, plus a character array in
 * which every element takes `width_` bytes. `push_back` extends the last run when the new element
 * continues it and otherwise opens a new run. It stores the character at the current width,
 * widening the whole array first when a character does not fit. Reads by handle locate the run and
 * derive the id and left origin from the offset into it. `pop_back` undoes the latest `push_back`,
 * including a run that it opened.
 */
#include "runtime/crdt/internal/element_table.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "runtime/crdt/internal/grow.h"
#include "runtime/crdt/internal/utf8.h"

namespace crdt::internal {

namespace {

// The id `n` counters after `id`, same actor (ids pack the counter above 24 bits of actor).
std::uint64_t id_plus(std::uint64_t id, std::uint64_t n) { return id + (n << 24); }

// Example: U+00E9 takes 1 byte, U+20AC takes 2, U+1F600 takes 4.
std::uint8_t width_for(std::uint32_t code_point) {
  return code_point <= 0xff ? 1 : code_point <= 0xffff ? 2 : 4;
}

}  // namespace

void ElementTable::make_room(std::size_t n) { grow_for(chars_, n * width_); }

void ElementTable::push_back(const Element& e) {
  const auto handle = static_cast<std::uint32_t>(size_);
  // Continuing means its left origin is the element just before it (left == handle, since left is
  // handle + 1), its right origin is the same and its counter matches the offset. For example,
  // with a run of id X starting at handle 10, handle 12 extends it with id X plus two counters.
  const bool extends = !runs_.empty() && e.left == handle && e.right == runs_.back().right &&
                       e.id == id_plus(runs_.back().id, handle - runs_.back().handle);
  if (!extends) {
    grow_for(runs_, 1);
    runs_.push_back(Run{e.id, handle, e.left, e.right});
  }
  // Widening comes before the write so that the new slot and all older ones share the new width.
  if (width_for(e.code_point) > width_) widen_to(width_for(e.code_point));
  const std::size_t at = chars_.size();
  chars_.resize(at + width_);
  switch (width_) {
    case 1:
      chars_[at] = static_cast<std::uint8_t>(e.code_point);
      break;
    case 2: {
      const auto narrow = static_cast<std::uint16_t>(e.code_point);
      std::memcpy(&chars_[at], &narrow, 2);
      break;
    }
    default:
      std::memcpy(&chars_[at], &e.code_point, 4);
  }
  ++size_;
}

void ElementTable::pop_back() {
  assert(size_ > 0);
  --size_;
  chars_.resize(size_ * width_);
  // If the removed element was the first of its run, that run is now empty. `recent_` is reset so
  // it stays a valid index.
  if (runs_.back().handle == size_) runs_.pop_back();
  if (recent_ >= runs_.size()) recent_ = 0;
}

const ElementTable::Run& ElementTable::run_of(std::uint32_t handle) const {
  assert(handle < size_);
  // Appends, and reads of the newest text, land in the last run without consulting the cache.
  if (handle >= runs_.back().handle) return runs_.back();
  const auto holds = [&](std::size_t i) {
    return runs_[i].handle <= handle && (i + 1 == runs_.size() || handle < runs_[i + 1].handle);
  };
  if (holds(recent_)) return runs_[recent_];
  // Reads walking forward usually step into the next run.
  if (recent_ + 1 < runs_.size() && holds(recent_ + 1)) return runs_[++recent_];
  auto it = std::upper_bound(runs_.begin(), runs_.end(), handle,
                             [](std::uint32_t h, const Run& r) { return h < r.handle; });
  // `upper_bound` gives the first run starting past `handle`, so the run before it holds `handle`.
  recent_ = static_cast<std::size_t>(it - runs_.begin()) - 1;
  return runs_[recent_];
}

std::uint32_t ElementTable::code_point(std::uint32_t handle) const {
  const std::size_t at = std::size_t{handle} * width_;
  switch (width_) {
    case 1:
      return chars_[at];
    case 2: {
      std::uint16_t narrow;
      std::memcpy(&narrow, &chars_[at], 2);
      return narrow;
    }
    default: {
      std::uint32_t wide;
      std::memcpy(&wide, &chars_[at], 4);
      return wide;
    }
  }
}

std::size_t ElementTable::utf8_size(std::uint32_t first, std::uint32_t count) const {
  std::size_t size = count;
  if (width_ == 1) {
    // Latin-1: one byte below U+0080, two from there.
    const std::uint8_t* p = chars_.data() + first;
    // Bytes of 0x80 or more take a second UTF-8 byte.
    for (std::uint32_t k = 0; k < count; ++k) size += p[k] >> 7;
    return size;
  }
  for (std::uint32_t h = first; h < first + count; ++h) {
    const auto cp = code_point(h);
    // Each threshold adds a byte; for example U+20AC counts 1 + 1 + 1 = 3.
    size += (cp >= 0x80) + (cp >= 0x800) + (cp >= 0x10000);
  }
  return size;
}

void ElementTable::append_utf8(std::string& out, std::uint32_t first, std::uint32_t count) const {
  if (width_ == 1) {
    const std::uint8_t* p = chars_.data() + first;
    for (std::uint32_t k = 0; k < count; ++k) {
      if (p[k] < 0x80) {
        out.push_back(static_cast<char>(p[k]));
      } else {
        // For example 0xE9 becomes 0xC3 0xA9.
        out.push_back(static_cast<char>(0xc0 | (p[k] >> 6)));
        out.push_back(static_cast<char>(0x80 | (p[k] & 0x3f)));
      }
    }
    return;
  }
  for (std::uint32_t h = first; h < first + count; ++h) internal::append_utf8(out, code_point(h));
}

Element ElementTable::operator[](std::uint32_t handle) const {
  const Run& run = run_of(handle);
  const std::uint32_t offset = handle - run.handle;
  // Only a run's first element keeps the stored left origin. Each later one's is the element
  // before it, whose handle + 1 is `handle`.
  return Element{id_plus(run.id, offset), offset == 0 ? run.left : handle, run.right,
                 code_point(handle)};
}

void ElementTable::widen_to(std::uint8_t width) {
  std::vector<std::uint8_t> wider;
  // Keeps the old capacity measured in elements, and room for at least the element being pushed.
  wider.reserve(std::max(chars_.capacity() / width_, size_ + 1) * width);
  wider.resize(size_ * width);
  for (std::uint32_t h = 0; h < size_; ++h) {
    const std::uint32_t cp = code_point(h);
    if (width == 2) {
      const auto narrow = static_cast<std::uint16_t>(cp);
      std::memcpy(&wider[std::size_t{h} * 2], &narrow, 2);
    } else {
      std::memcpy(&wider[std::size_t{h} * 4], &cp, 4);
    }
  }
  chars_ = std::move(wider);
  width_ = width;
}

std::size_t ElementTable::memory() const {
  // Counts capacity, not size, so room grown ahead is included.
  return runs_.capacity() * sizeof(Run) + chars_.capacity();
}

}  // namespace crdt::internal
