#include "runtime/crdt/sequence_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace crdt {
namespace {

// The tree against a plain vector on random insertions, typing (which grows spans), hidings of
// single elements and of ranges (which cut and join spans), and undos.
TEST(SequenceTree, MatchesNaiveModelOnRandomPrograms) {
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  SequenceTree tree;
  std::vector<std::pair<std::uint32_t, bool>> model;
  const auto index_of = [&](std::uint32_t handle) {
    return static_cast<std::size_t>(
        std::ranges::find(model, handle, &std::pair<std::uint32_t, bool>::first) - model.begin());
  };
  std::uint32_t next = 0;
  for (int step = 0; step < 20000; ++step) {
    const int what = static_cast<int>(rng() % 10);
    if (what < 6 || model.empty()) {
      // Half of them right after the element inserted last, as typing does.
      const bool typing = what >= 3 && next > 0;
      const std::size_t pos = typing ? index_of(next - 1) + 1 : rng() % (model.size() + 1);
      const bool visible = typing || rng() % 4 != 0;
      if (typing) {
        tree.insert_after(next - 1, next, visible);
      } else {
        tree.insert_at(pos, next, visible);
      }
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(pos), {next, visible});
      ++next;
    } else if (what < 9) {
      // One element or a range of them, as deleting a word does.
      const std::size_t from = rng() % model.size();
      const std::size_t count = what == 8 ? 1 + rng() % 6 : 1;
      const bool visible = rng() % 3 == 0;
      for (std::size_t i = from; i < std::min(model.size(), from + count); ++i) {
        model[i].second = visible;
        tree.set_visible(model[i].first, visible);
      }
    } else {
      --next;
      tree.remove_last(next);
      std::erase_if(model, [&](auto& e) { return e.first == next; });
    }
    if (step % 997 == 0 || step == 19999) {
      std::vector<std::uint32_t> visible;
      ASSERT_EQ(tree.total_size(), model.size());
      for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(tree.at(i), model[i].first);
        ASSERT_EQ(tree.position(model[i].first), i);
        ASSERT_EQ(tree.visible_before(model[i].first), visible.size());
        if (model[i].second) visible.push_back(model[i].first);
        const auto nxt = tree.next(model[i].first);
        if (i + 1 < model.size()) {
          ASSERT_EQ(nxt, model[i + 1].first);
        } else {
          ASSERT_FALSE(nxt);
        }
      }
      ASSERT_EQ(tree.visible_size(), visible.size());
      for (std::size_t i = 0; i < visible.size(); ++i) ASSERT_EQ(tree.visible_at(i), visible[i]);
    }
  }
}

// More leaves than two bytes can number: each handle goes first, a span of its own.
TEST(SequenceTree, KeepsFindingElementsPastSixtyFiveThousandLeaves) {
  SequenceTree tree;
  const std::uint32_t n = 1200000;
  for (std::uint32_t h = 0; h < n; ++h) tree.insert_at(0, h, h % 2 == 0);
  for (std::uint32_t h = 0; h < n; h += 997) {
    ASSERT_EQ(tree.position(h), n - 1 - h);
    ASSERT_EQ(tree.at(n - 1 - h), h);
    ASSERT_EQ(tree.is_visible(h), h % 2 == 0);
  }
  tree.remove_last(n - 1);
  tree.set_visible(1, true);
  EXPECT_EQ(tree.visible_before(0), n / 2);  // the even handles from 2, and 1
  EXPECT_EQ(tree.first(), n - 2);
}

}  // namespace
}  // namespace crdt
