// JSON from outside the process (peers' frames, model output, files): parsed under limits that
// keep a hostile text from exhausting the stack or the heap. nlohmann's errors end here.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "runtime/base/error.h"

namespace kelp::json {

struct JsonLimits {
  std::size_t max_depth = 64;         // arrays and objects nested in one another
  std::size_t max_bytes = 16u << 20;  // the text's length
};

// Parses `text` as one JSON value. The depth is checked by a scan without recursion before
// anything is built, so no text can overflow the stack. Never throws.
// kMalformed: text past a limit ("the JSON nests deeper than 64 levels", "the JSON is larger
// than N bytes") or not JSON ("not JSON: ..."); kInternal when memory runs out.
[[nodiscard]] kelp::Result<nlohmann::json> parse_untrusted(std::string_view text,
                                                           const JsonLimits& limits = {});

// How deeply the arrays and objects of `text` nest, stopping as soon as it passes `limit`
// (the result is then `limit + 1`). Brackets inside strings do not count; `text` need not be
// valid JSON.
std::size_t nesting_depth(std::string_view text, std::size_t limit);

}  // namespace kelp::json
