#include "apps/chat/src/internal/text.h"

#include <unicode/uchar.h>

#include "runtime/base/unicode.h"

namespace chat::internal {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The unicode decoder reads a bad byte as U+FFFD of size 1; a real U+FFFD takes three bytes.
bool is_bad(const kelp::unicode::Scalar& s) { return s.value == kReplacement && s.size == 1; }

}  // namespace

bool valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const auto s = kelp::unicode::decode(text, at);
    if (is_bad(s)) return false;
    at += s.size;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto s = kelp::unicode::decode(text, at);
    if (is_bad(s)) {
      kelp::unicode::append_utf8(out, kReplacement);
    } else {
      out.append(text.substr(at, s.size));
    }
    at += s.size;
  }
  return out;
}

char32_t lower(char32_t value) {
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(value)));
}

bool is_alphanumeric(char32_t value) {
  const auto c = static_cast<UChar32>(value);
  return u_isUAlphabetic(c) != 0 || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool has_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto s = kelp::unicode::decode(text, at);
    if (s.value <= 0x1F || (s.value >= 0x7F && s.value <= 0x9F)) return true;
    at += s.size;
  }
  return false;
}

}  // namespace chat::internal
