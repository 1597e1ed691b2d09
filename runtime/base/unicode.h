// Unicode character properties for reading what people type: White_Space, simple case folding,
// and which characters make up words (letters, marks and digits of any script); and UTF-8
// validity, with the repair of text that is not UTF-8. Text is UTF-8; every function takes
// invalid bytes one at a time as U+FFFD, so byte offsets stay exact.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::unicode {

struct Scalar {
  char32_t value = 0;
  std::size_t size = 1;  // bytes it took in the text
};
// The scalar value starting at byte `at` of `text` (which must be before its end).
Scalar decode(std::string_view text, std::size_t at);
void append_utf8(std::string& out, char32_t value);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates, values past U+10FFFF or
// cut sequences).
bool valid_utf8(std::string_view text);
// `text` with each byte that does not belong to a well-formed sequence replaced by U+FFFD, so
// that a JSON writer never refuses it; well-formed text comes back unchanged.
std::string replace_invalid_utf8(std::string_view text);

// The Unicode White_Space property (blank, tab, line breaks, no-break space, em space…).
bool is_white_space(char32_t value);
// Letters, combining marks and digits of any script: what words are made of. Punctuation,
// symbols and spaces separate words.
bool is_word(char32_t value);
// Simple (one-to-one) case folding.
char32_t fold(char32_t value);

// `text` without White_Space at either end.
std::string_view trim(std::string_view text);

// `text` case-folded one character at a time, with, for every byte of the folded text and one
// past its end, the byte offset in `text` where its character began (or `text`'s size).
struct Folded {
  std::string text;
  std::vector<std::size_t> origin;
};
Folded fold_keeping_offsets(std::string_view text);
// `text` case-folded.
std::string folded(std::string_view text);

}  // namespace kelp::unicode
