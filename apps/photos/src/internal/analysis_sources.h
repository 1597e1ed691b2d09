// Small checks shared by the analysis checks and the analysis merge.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace photos::internal {

inline bool one_of(std::string_view value, std::initializer_list<std::string_view> choices) {
  return std::ranges::find(choices, value) != choices.end();
}

// The sources that may vouch for recognised text.
inline bool ocr_source(std::string_view source) {
  return one_of(source, {"local-ocr", "local-vision", "user"});
}

}  // namespace photos::internal
