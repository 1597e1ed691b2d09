// Text helpers the chat model needs beyond runtime/base: UTF-8 validity (peers' bytes are not
// checked when a document loads), replacing invalid bytes so that a JSON writer never refuses a
// text, and the per-character lower-casing and alphanumeric test that mention matching uses.
#pragma once

#include <string>
#include <string_view>

namespace chat::internal {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates, values past U+10FFFF or
// cut sequences).
bool valid_utf8(std::string_view text);
// `text` with each byte that does not belong to a well-formed sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// The Unicode simple lower-case mapping of one scalar value (one to one, no locale).
char32_t lower(char32_t value);
// Letters and numbers of any script (the Unicode Alphabetic property or a number category).
bool is_alphanumeric(char32_t value);

// Control characters: U+0000 to U+001F and U+007F to U+009F.
bool has_control_character(std::string_view text);

}  // namespace chat::internal
