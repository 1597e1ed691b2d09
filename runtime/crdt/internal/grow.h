// Growing tables ahead of a known number of entries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace crdt::internal {

// Room for `n` more entries, growing geometrically: a long run grows a table once instead of
// doubling it (and holding it twice while it moves) along the way.
template <typename T>
void grow_for(std::vector<T>& v, std::size_t n) {
  if (v.size() + n > v.capacity()) v.reserve(std::max(v.size() + n, 2 * v.capacity()));
}

}  // namespace crdt::internal
