// For tests: delivering changes to a replica as a network would, out of order and some of them
// twice, or one hand-made change as a peer would frame it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string_view>
#include <vector>

#include "runtime/crdt/document.h"

namespace crdt::testing {

// Delivers `changes` to `to` in a shuffled order, each at most twice, then takes the replica's
// own increment so that the next one holds only what it writes afterwards.
inline void deliver_shuffled(std::vector<Bytes> changes, Document& to, std::mt19937& rng) {
  const auto n = changes.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (rng() % 3 == 0) changes.push_back(changes[i]);
  }
  std::ranges::shuffle(changes, rng);
  for (const auto& bytes : changes) ASSERT_TRUE(to.load_incremental(ByteView(bytes)));
  (void)to.save_incremental();
}

// One change's canonical bytes framed as an increment, as a peer would send it.
inline Bytes canonical_increment(ByteView change) {
  Writer chunk;
  chunk.raw(std::string_view("KC"));
  chunk.uleb(change.size());
  chunk.raw(change);
  return chunk.take();
}

}  // namespace crdt::testing
