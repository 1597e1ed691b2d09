// An open-addressing hash map from non-zero 64-bit keys to 64-bit values: the op-id indexes of
// a document, where std::unordered_map would cost several times the memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace crdt::internal {

// Linear probing over a power-of-two table. Key 0 marks an empty slot and all-ones marks an erased
// one, so neither can be stored as a key. Capacity only grows, and erasing never shrinks it.
class U64Map {
 public:
  std::size_t size() const { return size_; }

  std::optional<std::uint64_t> find(std::uint64_t key) const {
    if (slots_.empty()) return std::nullopt;
    // The probe walks past erased slots and stops only at an empty one, so a key placed beyond a
    // later-erased slot is still found. Growth keeps empty slots in the table, so the loop ends.
    for (std::size_t i = bucket(key);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.key == key) return s.value;
      if (s.key == kEmpty) return std::nullopt;
    }
  }

  // Inserts or replaces. `key` must not be 0.
  void put(std::uint64_t key, std::uint64_t value) {
    // Only a present key reaches this loop. The second probe is sure to find that key and
    // overwrite its value in place.
    if (!insert(key, value)) {
      for (std::size_t i = bucket(key);; i = (i + 1) & mask_) {
        if (slots_[i].key == key) {
          slots_[i].value = value;
          return;
        }
      }
    }
  }

  // Inserts when `key` is absent; false (and no change) when it is present.
  bool insert(std::uint64_t key, std::uint64_t value) {
    // Erased slots count toward the 3/4 load limit. With 16 slots, 11 used (live plus erased)
    // allows one more key, but the 12th triggers growth first.
    if ((size_ + tombstones_ + 1) * 4 >= slots_.size() * 3) grow();
    std::size_t target = SIZE_MAX;
    for (std::size_t i = bucket(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.key == key) return false;
      // The first erased slot is remembered for reuse. Probing still runs on to an empty slot, so
      // a copy of the key further along the chain is caught and reported as present.
      if (s.key == kTombstone && target == SIZE_MAX) target = i;
      if (s.key == kEmpty) {
        if (target == SIZE_MAX) target = i;
        break;
      }
    }
    if (slots_[target].key == kTombstone) --tombstones_;
    slots_[target] = Slot{key, value};
    ++size_;
    return true;
  }

  void erase(std::uint64_t key) {
    if (slots_.empty()) return;
    for (std::size_t i = bucket(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.key == key) {
        // The slot becomes a tombstone, not empty, so probes for keys further along the chain do
        // not stop here.
        s.key = kTombstone;
        --size_;
        ++tombstones_;
        return;
      }
      if (s.key == kEmpty) return;
    }
  }

 private:
  static constexpr std::uint64_t kEmpty = 0;
  static constexpr std::uint64_t kTombstone = ~0ull;
  struct Slot {
    std::uint64_t key = kEmpty;
    std::uint64_t value = 0;
  };

  std::size_t bucket(std::uint64_t key) const {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    return static_cast<std::size_t>(key) & mask_;
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    // The table doubles only if live keys fill at least a quarter of it. Otherwise it is rebuilt
    // at the same size just to drop tombstones. For example, 64 slots with 10 live keys stay at
    // 64.
    const std::size_t capacity = old.empty() ? 16 : (size_ * 4 >= old.size() ? old.size() * 2 : old.size());
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    size_ = 0;
    tombstones_ = 0;
    for (const Slot& s : old) {
      if (s.key != kEmpty && s.key != kTombstone) put(s.key, s.value);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
  std::size_t tombstones_ = 0;
};

}  // namespace crdt::internal
