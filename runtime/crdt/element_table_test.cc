#include "runtime/crdt/internal/element_table.h"

#include <gtest/gtest.h>

#include <random>

#include "runtime/crdt/internal/op_store.h"
#include "runtime/crdt/internal/utf8.h"

namespace crdt::internal {
namespace {

// The table against a plain vector: runs that are typed, runs that are broken by another actor,
// by another right origin or by a gap in the ids, characters of every width, and undos.
TEST(ElementTable, ReadsBackWhatWasPushedThroughRunsWideningAndUndo) {
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const auto draw = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  ElementTable table;
  std::vector<Element> model;
  const std::uint32_t widths[] = {0x7f, 0xff, 0xffff, 0x10ffff};
  std::uint32_t widest = 0;
  for (int step = 0; step < 20000; ++step) {
    if (!model.empty() && rng() % 8 == 0) {
      table.pop_back();
      model.pop_back();
    } else {
      const auto handle = static_cast<std::uint32_t>(model.size());
      Element e;
      if (!model.empty() && rng() % 4 != 0) {  // typing on from the element before
        e = model.back();
        e.id += std::uint64_t{1} << 24;
        e.left = handle;
      } else {
        e.id = pack(1 + draw(1000), draw(3));
        e.left = draw(handle + 1);
        e.right = draw(3) == 0 ? 0 : draw(handle + 1);
      }
      if (step > 5000) widest = std::max(widest, static_cast<std::uint32_t>(step / 5000));
      e.code_point = draw(widths[std::min<std::uint32_t>(widest, 3)] + 1);
      table.push_back(e);
      model.push_back(e);
    }
    ASSERT_EQ(table.size(), model.size());
    if (step % 499 == 0 || step == 19999) {
      // Read in order and then at random, as reads and remote insertions do.
      for (std::uint32_t h = 0; h < model.size(); ++h) {
        const Element got = table[h];
        ASSERT_EQ(got.id, model[h].id) << h;
        ASSERT_EQ(got.left, model[h].left) << h;
        ASSERT_EQ(got.right, model[h].right) << h;
        ASSERT_EQ(got.code_point, model[h].code_point) << h;
      }
      // A range as UTF-8, as a text is read.
      if (!model.empty()) {
        const auto first = draw(static_cast<std::uint32_t>(model.size()));
        const auto count = draw(static_cast<std::uint32_t>(model.size()) - first + 1);
        std::string expected, got;
        for (auto h = first; h < first + count; ++h) append_utf8(expected, model[h].code_point);
        table.append_utf8(got, first, count);
        ASSERT_EQ(got, expected);
        ASSERT_EQ(table.utf8_size(first, count), expected.size());
      }
      for (int k = 0; k < 200 && !model.empty(); ++k) {
        const auto h = static_cast<std::uint32_t>(rng() % model.size());
        ASSERT_EQ(table[h].id, model[h].id) << h;
        ASSERT_EQ(table[h].left, model[h].left) << h;
      }
    }
  }
}

TEST(ElementTable, APasteCostsAByteACharacter) {
  ElementTable table;
  const std::uint32_t n = 100000;
  table.make_room(n);
  for (std::uint32_t h = 0; h < n; ++h) {
    table.push_back(Element{pack(1 + h, 0), h, 0, 'a' + h % 26});
  }
  EXPECT_LE(table.memory(), n + 64);
  EXPECT_EQ(table[n - 1].code_point, 'a' + (n - 1) % 26);
  EXPECT_EQ(table[n - 1].left, n - 1);
}

}  // namespace
}  // namespace crdt::internal
