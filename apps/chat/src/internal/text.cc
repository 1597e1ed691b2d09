/*
 * Per-character helpers built on ICU: simple lower-casing, a letter-or-number test, and a scan of
 * decoded UTF-8 for control characters.
 */
#include "apps/chat/src/internal/text.h"

#include <unicode/uchar.h>

#include "runtime/base/unicode.h"

namespace chat::internal {

char32_t lower(char32_t value) {
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(value)));
}

bool is_alphanumeric(char32_t value) {
  const auto c = static_cast<UChar32>(value);
  return u_isUAlphabetic(c) != 0 || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool has_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    // Advancing by the decoded size tests each multi-byte character as one value.
    const auto s = kelp::unicode::decode(text, at);
    if (s.value <= 0x1F || (s.value >= 0x7F && s.value <= 0x9F)) return true;
    at += s.size;
  }
  return false;
}

}  // namespace chat::internal
