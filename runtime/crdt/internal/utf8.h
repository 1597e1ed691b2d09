// UTF-8 helpers for text objects, which count Unicode scalar values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crdt::internal {

// Decodes valid UTF-8 into scalar values; nothing for invalid input (overlong forms,
// surrogates, values past U+10FFFF, truncated sequences).
std::optional<std::vector<std::uint32_t>> decode_utf8(std::string_view text);
// The single scalar value `text` holds, if it holds exactly one.
std::optional<std::uint32_t> single_code_point(std::string_view text);
void append_utf8(std::string& out, std::uint32_t cp);
// The scalar value at byte `i`, advancing `i` past it; nothing when it is not valid UTF-8.
std::optional<std::uint32_t> next_scalar(std::string_view text, std::size_t& i);
// How many scalar values valid UTF-8 holds; nothing for invalid input. Allocates nothing.
std::optional<std::size_t> count_scalars(std::string_view text);

}  // namespace crdt::internal
