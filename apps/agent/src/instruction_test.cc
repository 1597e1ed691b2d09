#include "apps/agent/src/instruction.h"

#include <gtest/gtest.h>

#include "apps/agent/src/test_blocks.h"

namespace kelp_agent {
namespace {

using folio::model::BlockView;
using namespace std::chrono_literals;

using kelp_agent::testing::block;

TEST(OwnCommands, AreTheWordAloneWhateverPunctuationSurroundsIt) {
  for (const char* yes : {"stop", "stop.", "stop!", "...stop...", " (stop) "}) EXPECT_TRUE(is_stop_command(yes)) << yes;
  for (const char* no : {"", "!", "stop it", "nonstop", "s top", "stopp", "don't stop", "undo"}) {
    EXPECT_FALSE(is_stop_command(no)) << no;
  }
  for (const char* yes : {"undo", "undo!", "(undo)"})
    EXPECT_EQ(own_command(yes), Command::kUndo) << yes;
  EXPECT_EQ(own_command("accept."), Command::kAccept);
  EXPECT_EQ(own_command("reject"), Command::kReject);
  for (const char* no : {"undo that", "redo", "un do"})
    EXPECT_EQ(own_command(no), std::nullopt) << no;
}

TEST(FindInstruction, FirstAddressedParagraphWithWords) {
  const std::vector<BlockView> blocks = {
      block("h", "heading", "Claude: insert a table"), block("l", "list_item", "Claude: insert a table"),
      block("e", "paragraph", "Claude:  "), block("p", "paragraph", "  CLAUDE: Rename it to \"Q3 Review\" "),
      block("q", "paragraph", "Claude: zoom in")};
  auto found = find_instruction(blocks, "Claude");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->block, "p");
  EXPECT_EQ(found->position, 3u);
  EXPECT_EQ(found->text, "rename it to \"q3 review\"");
  EXPECT_EQ(found->as_written, "Rename it to \"Q3 Review\"");
  EXPECT_FALSE(find_instruction({block("x", "paragraph", "Claude, do it")}, "Claude"));
}

// Only the start of a paragraph is folded to find the name; what follows is taken whole. Names
// written with characters that fold to fewer bytes (the Kelvin sign folds to "k") are found too.
TEST(FindInstruction, LongParagraphsAndNamesThatFoldShorter) {
  const std::string paste(100000, 'x');
  auto found = instruction_in("p", "paragraph", "Claude: " + paste, 0, "Claude");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->as_written, paste);
  EXPECT_FALSE(instruction_in("p", "paragraph", paste + " Claude: hi", 0, "Claude"));
  found = instruction_in("p", "paragraph", "\u212A\u212A\u212A\u212A: go", 0, "kkkk");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->as_written, "go");
}

TEST(InstructionGate, TakesOnceAndWaitsForTheTextToSettle) {
  kelp::ManualClock clock;
  InstructionGate gate;
  Instruction first{"p", 0, "zoom in", "zoom in", "Claude: zoom in"};
  EXPECT_TRUE(gate.take_if_settled(first, clock.now(), 0ms));
  EXPECT_FALSE(gate.take_if_settled(first, clock.now(), 0ms));  // handled for good
  first.paragraph = "Claude: something else";
  EXPECT_FALSE(gate.take_if_settled(first, clock.now(), 0ms));

  Instruction second{"q", 0, "zoom", "zoom", "Claude: zoom"};
  EXPECT_FALSE(gate.take_if_settled(second, clock.now(), 500ms));
  EXPECT_TRUE(gate.settling());
  clock.advance(300ms);
  EXPECT_FALSE(gate.take_if_settled(second, clock.now(), 500ms));  // unchanged: the first time stays
  clock.advance(200ms);
  EXPECT_TRUE(gate.take_if_settled(second, clock.now(), 500ms));
  EXPECT_FALSE(gate.settling());

  Instruction third{"r", 0, "zoom", "zoom", "Claude: zo"};
  EXPECT_FALSE(gate.take_if_settled(third, clock.now(), 500ms));
  clock.advance(400ms);
  third.paragraph = "Claude: zoom";  // still typing: the wait starts again
  EXPECT_FALSE(gate.take_if_settled(third, clock.now(), 500ms));
  clock.advance(400ms);
  EXPECT_FALSE(gate.take_if_settled(third, clock.now(), 500ms));
  clock.advance(100ms);
  EXPECT_TRUE(gate.take_if_settled(third, clock.now(), 500ms));
}

}  // namespace
}  // namespace kelp_agent
