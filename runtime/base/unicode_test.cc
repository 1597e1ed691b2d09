#include "runtime/base/unicode.h"

#include <gtest/gtest.h>

namespace kelp::unicode {
namespace {

TEST(Unicode, CharacterProperties) {
  const struct {
    char32_t c;
    bool white, word;
  } cases[] = {
      {U' ', true, false},       {U'\u00A0', true, false},
      {U'\u2003', true, false},  {U'a', false, true},
      {U'\u00C9', false, true},  {U'\u0301', false, true},  // combining accent
      {U'7', false, true},       {U'\u0663', false, true},  // Arabic-Indic three
      {U'\u201C', false, false}, {U'\u2014', false, false},
      {U'\u2026', false, false}, {U'\u2192', false, false},
      {U'-', false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_white_space(c.c), c.white) << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_word(c.c), c.word) << static_cast<unsigned>(c.c);
  }
  EXPECT_EQ(fold(U'\u00C9'), U'\u00E9');
  EXPECT_EQ(fold(U'\u03A3'), U'\u03C3');
  EXPECT_EQ(fold(U'A'), U'a');
}

TEST(Unicode, TrimAndFoldKeepByteOffsetsExact) {
  EXPECT_EQ(trim("\u00A0\u2003 Émile:  x \u3000"), "Émile:  x");
  EXPECT_EQ(trim(" \u00A0 "), "");
  EXPECT_EQ(folded("ÉMILE Straße"), "émile straße");
  // "İ" (two bytes) folds to itself under simple folding; every folded byte maps back to the
  // start of the character it came from.
  const std::string text = "AÉ\xFFz";
  const auto f = fold_keeping_offsets(text);
  EXPECT_EQ(f.text, "aé\xEF\xBF\xBDz") << "an invalid byte reads as U+FFFD";
  EXPECT_EQ(f.origin, (std::vector<std::size_t>{0, 1, 1, 3, 3, 3, 4, 5}));
}

}  // namespace
}  // namespace kelp::unicode
