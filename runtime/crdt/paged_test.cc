/*
 * Checks that PagedVector keeps indexed values across page boundaries and refills after popping,
 * and that ByteArena keeps reserved runs whole and reuses a truncated locator.
 */
#include "runtime/crdt/internal/paged.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace crdt::internal {
namespace {

TEST(PagedVector, KeepsEntriesAcrossPagesAndShrinksBack) {
  PagedVector<std::uint32_t, 2> v;  // pages of 4 entries
  for (std::uint32_t i = 0; i < 10; ++i) v.push_back(i * 7);
  ASSERT_EQ(v.size(), 10u);
  for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(v[i], i * 7);
  for (int i = 0; i < 6; ++i) v.pop_back();  // back across a page boundary
  EXPECT_EQ(v.size(), 4u);
  // Four entries remain at indexes 0 to 3, so the back is 3 * 7 = 21.
  EXPECT_EQ(v.back(), 21u);
  v.push_back(99);
  // The new entry takes index 4, the first slot of the second page.
  EXPECT_EQ(v[4], 99u);
}

// Reserves exactly the string's size, copies it in and returns the arena's locator.
std::uint64_t append(ByteArena& arena, const std::string& s) {
  auto [locator, at] = arena.reserve(s.size());
  std::memcpy(at, s.data(), s.size());
  return locator;
}

std::string read(const ByteArena& arena, std::uint64_t locator, std::size_t size) {
  const auto bytes = arena.from(locator);
  EXPECT_GE(bytes.size(), size);
  // Clamping to the span keeps a short result from reading past it.
  return std::string(reinterpret_cast<const char*>(bytes.data()), std::min(size, bytes.size()));
}

TEST(ByteArena, StringsStayWholeAndTruncationDropsTheTail) {
  ByteArena arena;
  const std::string small(1000, 'a'), big(ByteArena::kPageBytes + 5, 'b'), after(3000, 'c');
  std::vector<std::pair<std::uint64_t, std::string>> kept;
  for (int i = 0; i < 6; ++i) kept.emplace_back(append(arena, small), small);  // fills a 4 KiB page
  kept.emplace_back(append(arena, big), big);  // longer than any page: a page of its own
  const auto cut = append(arena, after);
  for (const auto& [locator, text] : kept) EXPECT_EQ(read(arena, locator, text.size()), text);
  EXPECT_EQ(read(arena, cut, after.size()), after);

  arena.truncate(cut);
  const auto again = append(arena, std::string(10, 'd'));
  // Truncating at `cut` frees from there on, so the next reservation starts at the same locator.
  EXPECT_EQ(again, cut);
  EXPECT_EQ(read(arena, again, 10), std::string(10, 'd'));
  arena.truncate(kept[6].first);
  // Dropping the big run leaves the strings before it whole.
  EXPECT_EQ(read(arena, kept[5].first, small.size()), small);
}

}  // namespace
}  // namespace crdt::internal
