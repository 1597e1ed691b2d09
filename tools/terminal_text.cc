#include "tools/terminal_text.h"

namespace kelp_room {

namespace {

// The length of the control character at `i` (1 for C0 and DEL, 2 for C1 as UTF-8), or 0.
std::size_t control_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7f) return 1;
  if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) return 2;
  return 0;
}

}  // namespace

bool holds_control_characters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (control_at(text, i) > 0) return true;
  }
  return false;
}

std::string printable(std::string_view text) {
  constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const auto n = control_at(text, i); n > 0) {
      out += kReplacement;
      i += n - 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace kelp_room
