// Small text helpers shared by the layers above.
#pragma once

#include <string>
#include <string_view>

namespace kelp {

// `text` in double quotes, with a backslash before each double quote and backslash, and control
// characters escaped (\n, \r, \t, \0, otherwise \u{hex}).
std::string quote_escaped(std::string_view text);

}  // namespace kelp
