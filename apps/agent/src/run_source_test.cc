/*
 * Checks the run-source comparisons on a hand-built before-and-after list of blocks: which named
 * blocks are still as read, which changed in text or kind, and which unread, non-own, non-blank
 * blocks appeared in a range.
 */
#include "apps/agent/src/run_source.h"

#include <gtest/gtest.h>

namespace kelp_agent {
namespace {

using folio::model::BlockView;

BlockView block(std::string id, std::string kind, std::string text) {
  BlockView b;
  b.id = std::move(id);
  b.kind = std::move(kind);
  b.text = std::move(text);
  return b;
}

std::vector<std::string> ids(const std::vector<const BlockView*>& blocks) {
  std::vector<std::string> out;
  for (const auto* b : blocks) out.push_back(b->id);
  return out;
}

TEST(RunSource, OnlyBlocksAsTheRunReadThemAreRemoved) {
  const RunSource source(
      {block("a", "list_item", "Load time: down by half"), block("b", "list_item", "Errors: fewer"),
       block("c", "list_item", "Cost: same"), block("d", "list_item", "Uptime: better"),
       block("i", "paragraph", "Claude: table")});
  const std::vector<BlockView> now = {
      block("a", "list_item", "Load time: down by half (urgent)"),  // text edited
      block("b", "paragraph", "Errors: fewer"),                     // kind changed
      block("d", "list_item", "Uptime: better"),                    // as read ("c" is gone)
      block("n", "list_item", "Also: new"),                         // added meanwhile
      block("t", "cell", "Load time"),                              // the run's own
      block("e", "paragraph", " "),                                 // added, but blank
      block("i", "paragraph", "Claude: table")};
  // "c" is named but no longer in the document, so it appears in neither list.
  const auto check = check_removal(source, {"a", "b", "c", "d"}, now);
  EXPECT_EQ(check.unchanged, (std::vector<std::string>{"d"}));
  EXPECT_EQ(ids(check.edited), (std::vector<std::string>{"a", "b"}));
  // Positions 0 to 5 run from "a" to "e". "a", "b" and "d" were read, "t" is the run's own, and
  // "e" is blank, which leaves only "n".
  EXPECT_EQ(ids(added_among(source, {"t"}, now, 0, 6)), (std::vector<std::string>{"n"}));
  // The range is clipped to the seven blocks, so it covers "t", "e" and "i": own, blank and read.
  EXPECT_TRUE(added_among(source, {"t"}, now, 4, 99).empty()) << "a range past the end is clipped";
  EXPECT_FALSE(source.edited(now[3])) << "a block the run never read is new, not edited";
}

}  // namespace
}  // namespace kelp_agent
