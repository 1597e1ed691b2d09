// Text helpers the chat model needs beyond runtime/base: the per-character lower-casing and
// alphanumeric test that mention matching uses. UTF-8 validity (peers' bytes are not checked
// when a document loads) and its repair come from runtime/base.
#pragma once

#include <string>
#include <string_view>

#include "runtime/base/unicode.h"

namespace chat::internal {

using kelp::unicode::replace_invalid_utf8;
using kelp::unicode::valid_utf8;

// The Unicode simple lower-case mapping of one scalar value (one to one, no locale).
char32_t lower(char32_t value);
// Letters and numbers of any script (the Unicode Alphabetic property or a number category).
bool is_alphanumeric(char32_t value);

// Control characters: U+0000 to U+001F and U+007F to U+009F.
bool has_control_character(std::string_view text);

}  // namespace chat::internal
