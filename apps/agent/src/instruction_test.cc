/*
 * Tests the parsing of instructions. `own_command` must read a command only as the whole first
 * word, whatever punctuation surrounds it. `find_instruction` must pick the first paragraph
 * addressed to the name with words after it. `instruction_in` must handle long and case-folding
 * text. `InstructionGate` must take an instruction once, and only after its text has stayed
 * unchanged for the wait, timed by a manual clock.
 */
#include "apps/agent/src/instruction.h"

#include <gtest/gtest.h>

#include "apps/agent/src/test_blocks.h"

namespace kelp_agent {
namespace {

using folio::model::BlockView;
using namespace std::chrono_literals;

using kelp_agent::testing::block;

TEST(OwnCommands, AreTheFirstWordWhateverPunctuationSurroundsIt) {
  struct Case {
    const char* text;
    std::optional<Command> command;
    std::string words;
  };
  // Trailing words keep their letter case ("the Table") but lose end punctuation. A command must
  // be the exact first word: "nonstop", "stopp", "un do" and a command after another word are not.
  const Case cases[] = {
      {"stop", Command::kStop, ""},
      {"stop.", Command::kStop, ""},
      {"...stop...", Command::kStop, ""},
      {" (stop) ", Command::kStop, ""},
      {"stop please", Command::kStop, "please"},
      {"Stop it!", Command::kStop, "it"},
      {"undo!", Command::kUndo, ""},
      {"(undo)", Command::kUndo, ""},
      {"Undo the Table.", Command::kUndo, "the Table"},
      {"undo that", Command::kUndo, "that"},
      {"accept.", Command::kAccept, ""},
      {"reject them all", Command::kReject, "them all"},
      {"", std::nullopt, ""},
      {"!", std::nullopt, ""},
      {"nonstop", std::nullopt, ""},
      {"s top", std::nullopt, ""},
      {"stopp", std::nullopt, ""},
      {"don't stop", std::nullopt, ""},
      {"redo", std::nullopt, ""},
      {"un do", std::nullopt, ""},
      {"please undo", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto got = own_command(c.text);
    ASSERT_EQ(got.has_value(), c.command.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->command, *c.command) << c.text;
    EXPECT_EQ(got->words, c.words) << c.text;
  }
  // `is_stop_command` accepts stop with words after it and rejects other commands.
  EXPECT_TRUE(is_stop_command("stop now"));
  EXPECT_FALSE(is_stop_command("undo"));
}

TEST(FindInstruction, FirstAddressedParagraphWithWords) {
  // The heading and the list item are passed over, and "Claude:  " has no words; "CLAUDE:" matches
  // the name by case folding.
  const std::vector<BlockView> blocks = {
      block("h", "heading", "Claude: insert a table"), block("l", "list_item", "Claude: insert a table"),
      block("e", "paragraph", "Claude:  "), block("p", "paragraph", "  CLAUDE: Rename it to \"Q3 Review\" "),
      block("q", "paragraph", "Claude: zoom in")};
  auto found = find_instruction(blocks, "Claude");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->block, "p");
  // The position counts every block, not only paragraphs, so "p" is at 3.
  EXPECT_EQ(found->position, 3u);
  // `text` is folded and trimmed, while `as_written` keeps the person's letter case.
  EXPECT_EQ(found->text, "rename it to \"q3 review\"");
  EXPECT_EQ(found->as_written, "Rename it to \"Q3 Review\"");
  // A name followed by a comma rather than a colon is not taken as an instruction.
  EXPECT_FALSE(find_instruction({block("x", "paragraph", "Claude, do it")}, "Claude"));
}

// Only the start of a paragraph is folded to find the name; what follows is taken whole. Names
// written with characters that fold to fewer bytes (the Kelvin sign folds to "k") are found too.
TEST(FindInstruction, LongParagraphsAndNamesThatFoldShorter) {
  const std::string paste(100000, 'x');
  auto found = instruction_in("p", "paragraph", "Claude: " + paste, 0, "Claude");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->as_written, paste);
  // The name must start the paragraph, not appear later in it.
  EXPECT_FALSE(instruction_in("p", "paragraph", paste + " Claude: hi", 0, "Claude"));
  // Four Kelvin signs fold to "kkkk", so the name is found though the written bytes differ in
  // length.
  found = instruction_in("p", "paragraph", "\u212A\u212A\u212A\u212A: go", 0, "kkkk");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->as_written, "go");
}

TEST(InstructionGate, TakesOnceAndWaitsForTheTextToSettle) {
  kelp::ManualClock clock;
  InstructionGate gate;
  Instruction first{"p", 0, "zoom in", "zoom in", "Claude: zoom in"};
  // With no wait, an instruction is taken on first sight.
  EXPECT_TRUE(gate.take_if_settled(first, clock.now(), 0ms));
  EXPECT_FALSE(gate.take_if_settled(first, clock.now(), 0ms));  // handled for good
  first.paragraph = "Claude: something else";
  // The same block is not taken again even after its paragraph changes.
  EXPECT_FALSE(gate.take_if_settled(first, clock.now(), 0ms));

  Instruction second{"q", 0, "zoom", "zoom", "Claude: zoom"};
  // A 500ms wait starts at first sight, and the gate reports that it is settling.
  EXPECT_FALSE(gate.take_if_settled(second, clock.now(), 500ms));
  EXPECT_TRUE(gate.settling());
  clock.advance(300ms);
  EXPECT_FALSE(gate.take_if_settled(second, clock.now(), 500ms));  // unchanged: the first time stays
  clock.advance(200ms);
  // 300ms plus 200ms reaches the 500ms wait counted from first sight, so the instruction is taken.
  EXPECT_TRUE(gate.take_if_settled(second, clock.now(), 500ms));
  EXPECT_FALSE(gate.settling());

  Instruction third{"r", 0, "zoom", "zoom", "Claude: zo"};
  EXPECT_FALSE(gate.take_if_settled(third, clock.now(), 500ms));
  clock.advance(400ms);
  third.paragraph = "Claude: zoom";  // still typing: the wait starts again
  // The changed text restarts the wait here, so 400ms later is too soon, and 500ms after the
  // change it is taken.
  EXPECT_FALSE(gate.take_if_settled(third, clock.now(), 500ms));
  clock.advance(400ms);
  EXPECT_FALSE(gate.take_if_settled(third, clock.now(), 500ms));
  clock.advance(100ms);
  EXPECT_TRUE(gate.take_if_settled(third, clock.now(), 500ms));
}

}  // namespace
}  // namespace kelp_agent
