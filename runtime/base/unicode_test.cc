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

TEST(Unicode, InvalidUtf8IsFoundAndReplacedBytewise) {
  const struct {
    std::string text;
    bool valid;
    std::string repaired;
  } cases[] = {
      {"", true, ""},
      {"plain é ☃ 😀", true, "plain é ☃ 😀"},
      {"\xEF\xBF\xBD", true, "\xEF\xBF\xBD"},             // a real U+FFFD stays itself
      {"a\xFFz", false, "a\xEF\xBF\xBDz"},                // a byte that never starts a sequence
      {"\xC3", false, "\xEF\xBF\xBD"},                    // a sequence cut at the end
      {"\xE2\x98x", false, "\xEF\xBF\xBD\xEF\xBF\xBDx"},  // cut before a non-continuation
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},    // overlong '/'
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.text), c.valid) << c.text;
    EXPECT_EQ(replace_invalid_utf8(c.text), c.repaired) << c.text;
    EXPECT_TRUE(valid_utf8(replace_invalid_utf8(c.text))) << c.text;
  }
}

}  // namespace
}  // namespace kelp::unicode
