// Small text helpers shared by the layers above.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelp {

// `text` in double quotes, with a backslash before each double quote and backslash, and control
// characters escaped (\n, \r, \t, \0, otherwise \u{hex}).
std::string quote_escaped(std::string_view text);

// ASCII white space: blank, tab, line feed, carriage return, form feed, vertical tab.
bool is_ascii_space(char c);
// `text` without white space at either end.
std::string_view trim(std::string_view text);
// The number of Unicode scalar values in UTF-8 `text` (each byte that does not continue a
// sequence counts once).
std::size_t scalar_count(std::string_view text);
// The byte offset of the scalar value numbered `chars` in UTF-8 `text`; its size when past the
// end.
std::size_t byte_offset(std::string_view text, std::uint64_t chars);
// The scalar values [start, end) of UTF-8 `text`.
std::string_view scalar_range(std::string_view text, std::uint64_t start, std::uint64_t end);
// `text` when it has at most `max` scalar values; otherwise its first `max` and "…".
std::string cut_to_scalars(std::string_view text, std::size_t max);

}  // namespace kelp
