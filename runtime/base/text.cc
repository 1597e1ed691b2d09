/*
 * Byte-level text helpers: quoting with escapes, ASCII trimming, and counting or slicing UTF-8 by
 * scalar values without decoding. The scalar functions share one rule: a byte starts a scalar
 * unless its top two bits are 10. Because of that, byte_offset, scalar_range and cut_to_scalars
 * agree with scalar_count on where each scalar begins.
 */
#include "runtime/base/text.h"

#include <cstdio>

namespace kelp {

std::string quote_escaped(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
  return count;
}

std::size_t byte_offset(std::string_view text, std::uint64_t chars) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    if (chars == 0) return i;
    --chars;
  }
  return text.size();
}

std::string_view scalar_range(std::string_view text, std::uint64_t start, std::uint64_t end) {
  const auto from = byte_offset(text, start);
  // An end at or before start gives an empty view at start.
  const auto to = end > start ? byte_offset(text, end) : from;
  return text.substr(from, to - from);
}

std::string cut_to_scalars(std::string_view text, std::size_t max) {
  if (scalar_count(text) <= max) return std::string(text);
  // For "héllo" with max 2, five scalars exceed 2; byte_offset skips é's continuation byte and
  // returns 3, giving "hé…".
  return std::string(text.substr(0, byte_offset(text, max))) + "\u2026";
}

}  // namespace kelp
