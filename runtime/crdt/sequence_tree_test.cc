#include "runtime/crdt/sequence_tree.h"

#include <gtest/gtest.h>

#include <random>

namespace crdt {
namespace {

// The tree against a plain vector on random insertions, hidings and undos.
TEST(SequenceTree, MatchesNaiveModelOnRandomPrograms) {
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  SequenceTree tree;
  std::vector<std::pair<std::uint32_t, bool>> model;
  std::uint32_t next = 0;
  for (int step = 0; step < 20000; ++step) {
    const int what = static_cast<int>(rng() % 10);
    if (what < 6 || model.empty()) {
      const std::size_t pos = rng() % (model.size() + 1);
      const bool visible = rng() % 4 != 0;
      tree.insert_at(pos, next, visible);
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(pos), {next, visible});
      ++next;
    } else if (what < 9) {
      auto& [h, v] = model[rng() % model.size()];
      v = !v;
      tree.set_visible(h, v);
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

}  // namespace
}  // namespace crdt
