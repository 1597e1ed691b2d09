/*
 * UTF-8 decoding and encoding, with ICU-backed character properties on top. decode is the only
 * reader: it takes an invalid byte as U+FFFD of size 1. valid_utf8, replace_invalid_utf8, trim and
 * fold_keeping_offsets all step through text by the size it returns, and is_bad tells that error
 * result from a real three-byte U+FFFD by its size. An error always advances exactly one byte, so
 * repair and folding never skip or merge bytes, and offsets into the original text stay exact.
 */
#include "runtime/base/unicode.h"

#include <unicode/uchar.h>

namespace kelp::unicode {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// `decode` reads a bad byte as U+FFFD of size 1; a real U+FFFD takes three bytes.
bool is_bad(const Scalar& s) { return s.value == kReplacement && s.size == 1; }

}  // namespace

Scalar decode(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t size = 0;
  char32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    size = 2, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4, value = lead & 0x07;
  } else {
    return {kReplacement, 1};
  }
  // A sequence cut by the end fails at its lead byte only; each byte after it is then decoded
  // alone as a stray continuation, e.g. a final E2 98 gives two U+FFFD.
  if (at + size > text.size()) return {kReplacement, 1};
  for (std::size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if (!continuation(b)) return {kReplacement, 1};
    value = (value << 6) | (b & 0x3F);
  }
  // Indexed by sequence size: the least value that needs that many bytes. For example, C0 AF
  // decodes to 0x2F, below 0x80, so C0 becomes U+FFFD and AF is read next on its own.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[size] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {kReplacement, 1};
  }
  return {value, size};
}

// Expects a scalar value, as decode and fold give; values from 0x10000 up take four bytes.
void append_utf8(std::string& out, char32_t v) {
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (v >> 18));
    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

bool valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    // ASCII shortcut; decode would return the same size-1 scalar.
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const auto s = decode(text, at);
    if (is_bad(s)) return false;
    at += s.size;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto s = decode(text, at);
    if (is_bad(s)) {
      append_utf8(out, kReplacement);
    } else {
      out.append(text.substr(at, s.size));
    }
    at += s.size;
  }
  return out;
}

bool is_white_space(char32_t value) { return u_isUWhiteSpace(static_cast<UChar32>(value)) != 0; }

bool is_word(char32_t value) {
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(value));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

char32_t fold(char32_t value) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(value), U_FOLD_CASE_DEFAULT));
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto s = decode(text, start);
    if (!is_white_space(s.value)) break;
    start += s.size;
  }
  // kept is the end of the last non-White_Space scalar seen, so trailing white space is dropped
  // without decoding backwards. All-white text leaves start at its size and gives an empty view.
  std::size_t end = start, kept = start;
  while (end < text.size()) {
    const auto s = decode(text, end);
    end += s.size;
    if (!is_white_space(s.value)) kept = end;
  }
  return text.substr(start, kept - start);
}

Folded fold_keeping_offsets(std::string_view text) {
  Folded out;
  out.text.reserve(text.size());
  // One origin per folded byte, plus one for the end.
  out.origin.reserve(text.size() + 1);
  for (std::size_t at = 0; at < text.size();) {
    const auto s = decode(text, at);
    const auto before = out.text.size();
    append_utf8(out.text, fold(s.value));
    // Each byte a character folds to records where that character began: É at offset 1 folds to
    // two-byte é, recording 1 twice.
    out.origin.insert(out.origin.end(), out.text.size() - before, at);
    at += s.size;
  }
  // The end entry maps the folded text's end back to the original's size, so a match that ends
  // there maps to a valid offset.
  out.origin.push_back(text.size());
  return out;
}

std::string folded(std::string_view text) { return fold_keeping_offsets(text).text; }

}  // namespace kelp::unicode
