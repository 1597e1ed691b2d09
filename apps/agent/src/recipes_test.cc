/*
 * Tests the three recipes on hand-built block lists made by the `block(id, kind, text)` helper, so
 * no document is involved. The cases cover which separator split_bullet picks, how table gathers
 * the bullet run above an instruction and pads its rows, which blocks heading picks as the title
 * and the labels, and where caption puts its paragraph.
 */
#include "apps/agent/src/recipes.h"

#include <gtest/gtest.h>

#include "apps/agent/src/test_blocks.h"

namespace kelp_agent::recipes {
namespace {

using folio::model::BlockView;
namespace act = word_processor::act;

using kelp_agent::testing::block;

TEST(TableRecipe, BulletsSplitIntoPaddedRows) {
  // The text holds both ": " and ", ", and only the colon splits it, so the separator's place in
  // the list decides, not its place in the text.
  EXPECT_EQ(split_bullet("Name: Alice, Admin"), (std::vector<std::string>{"Name", "Alice, Admin"}));
  // " - " occurs twice, so there are two splits, and the outer spaces are trimmed from the first
  // and last cells.
  EXPECT_EQ(split_bullet(" a - b - c "), (std::vector<std::string>{"a", "b", "c"}));
  // The em dash comes before ": " in the list, so the colon stays inside the second cell.
  EXPECT_EQ(split_bullet("one — two: three"), (std::vector<std::string>{"one", "two: three"}));
  EXPECT_EQ(split_bullet("plain"), (std::vector<std::string>{"plain"}));

  // The blank "gap" paragraph sits between the bullets and the instruction and is skipped. "a, b,
  // c" gives three cells, so cols is 3, and "solo" (one cell) and "x: y" (two cells) are padded
  // with empty strings.
  const std::vector<BlockView> body = {block("p", "paragraph", "Intro"), block("l1", "list_item", "solo"),
                                       block("l2", "list_item", "a, b, c"), block("l3", "list_item", "x: y"),
                                       block("gap", "paragraph", "  "), block("i", "paragraph", "Claude: table")};
  auto table = recipes::table(body, "i");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->bullets, (std::vector<std::string>{"l1", "l2", "l3"}));
  EXPECT_EQ(table->cols, 3u);
  EXPECT_EQ(table->rows[0], (std::vector<std::string>{"solo", "", ""}));
  EXPECT_EQ(table->rows[2], (std::vector<std::string>{"x", "y", ""}));
  EXPECT_FALSE(recipes::table(body, "l1"));  // nothing but a paragraph above the first bullet
}

// Of the short paragraphs, only "Summary" and "Risks" are expected as labels. "Not a label.", the
// cell, both instructions and the closing "Last" are not.
TEST(HeadingRecipe, TitleAndSectionLabels) {
  const std::vector<BlockView> body = {
      block("t", "paragraph", "Quarterly review"), block("s1", "paragraph", "Summary"),
      block("p1", "paragraph", "The team shipped the editor."),
      block("s2", "paragraph", "Not a label."),
      block("p2", "paragraph", "Longer text follows here."), block("c", "cell", "Cell"),
      block("s3", "paragraph", "Risks"), block("p3", "paragraph", "Hiring is behind plan."),
      block("i", "paragraph", "Claude: make the draft a document"),
      // Another instruction waiting its turn, before a longer paragraph: not a label.
      block("i2", "paragraph", "Claude: add a caption"),
      block("p4", "paragraph", "A longer paragraph after the second instruction."),
      block("end", "paragraph", "Last")};
  auto heading = recipes::heading(body, "i", "Claude");
  // sections counts the level-2 labels, here s1 and s3.
  EXPECT_EQ(heading.sections, 2u);
  ASSERT_EQ(heading.actions.size(), 2u);
  // The title gets its own level-1 action, and every label shares the second action, in document
  // order.
  EXPECT_EQ(std::get<act::SetParagraphStyle>(heading.actions[0]).blocks, (std::vector<std::string>{"t"}));
  EXPECT_EQ(std::get<act::SetParagraphStyle>(heading.actions[0]).level, 1);
  EXPECT_EQ(std::get<act::SetParagraphStyle>(heading.actions[1]).blocks, (std::vector<std::string>{"s1", "s3"}));
}

TEST(CaptionRecipe, AfterTheFirstImage) {
  // A body with no image gives nothing.
  EXPECT_FALSE(caption({block("p", "paragraph", "x")}));
  auto action = caption({block("p", "paragraph", "x"), block("img", "image", ""), block("img2", "image", "")});
  ASSERT_TRUE(action);
  // Of the two images, only the first gets the paragraph, inserted after "img".
  EXPECT_EQ(std::get<act::InsertParagraph>(*action), (act::InsertParagraph{"img", "Figure 1"}));
}

}  // namespace
}  // namespace kelp_agent::recipes
