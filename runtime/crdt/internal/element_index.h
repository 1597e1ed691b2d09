// Finds list and text elements by the id of the operation that inserted them.
//
// An actor's operation counters only grow, and people insert runs of characters, so the index
// keeps per actor a sorted list of runs (consecutive counters that map to consecutive handles of
// one object). Appends and lookups of recent elements touch the end of a short list, where a
// hash table would miss the cache on every element.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace crdt::internal {

class ElementIndex {
 public:
  struct Location {
    std::uint32_t obj;
    std::uint32_t handle;
  };

  // Adds `count` elements: consecutive counters from `counter` at consecutive handles from
  // `at`. The counter must exceed every counter of `actor` already added.
  void add(std::uint32_t actor, std::uint64_t counter, Location at, std::uint32_t count = 1) {
    if (runs_.size() <= actor) runs_.resize(actor + 1);
    auto& runs = runs_[actor];
    if (!runs.empty()) {
      Run& last = runs.back();
      if (last.obj == at.obj && last.counter + last.len == counter && last.handle + last.len == at.handle) {
        last.len += count;
        return;
      }
    }
    runs.push_back(Run{counter, at.obj, at.handle, count});
  }

  // Removes the element added last for `actor` (undo of an insertion).
  void remove_last(std::uint32_t actor) {
    auto& runs = runs_[actor];
    if (--runs.back().len == 0) runs.pop_back();
  }

  void shrink_to_fit() {
    for (auto& runs : runs_) runs.shrink_to_fit();
  }

  std::optional<Location> find(std::uint32_t actor, std::uint64_t counter) const {
    if (actor >= runs_.size() || runs_[actor].empty()) return std::nullopt;
    const auto& runs = runs_[actor];
    // People mostly type after what they typed last: the newest run first, else a search.
    const Run* run = &runs.back();
    if (counter < run->counter) {
      auto it = std::upper_bound(runs.begin(), runs.end(), counter,
                                 [](std::uint64_t c, const Run& r) { return c < r.counter; });
      if (it == runs.begin()) return std::nullopt;
      run = &*(it - 1);
    }
    if (counter >= run->counter + run->len) return std::nullopt;
    return Location{run->obj, run->handle + static_cast<std::uint32_t>(counter - run->counter)};
  }

 private:
  struct Run {
    std::uint64_t counter;
    std::uint32_t obj;
    std::uint32_t handle;
    std::uint32_t len;
  };
  std::vector<std::vector<Run>> runs_;  // by actor
};

}  // namespace crdt::internal
