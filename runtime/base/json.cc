/*
 * Checks JSON from outside before any tree is built. `parse_untrusted` first rejects text over the
 * byte limit. It then runs `nesting_depth`, a flat character scan with one counter and no
 * recursion. Only then does it call nlohmann's parser, turning its exceptions and allocation
 * failure into `Result` errors.
 */
#include "runtime/base/json.h"

#include <algorithm>
#include <new>
#include <string>

namespace kelp::json {

std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  // `depth` is the current nesting and `deepest` the highest reached so far. The two flags track
  // whether the scan is inside a string literal.
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is consumed whatever it is. So `\"` keeps the string open,
      // while `\\` lets the next quote close it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // Stops at the first level past `limit` so huge inputs are not scanned to the end. With
      // limit 5, a run of 1000 `[` returns 6.
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;  // an unbalanced closer is the parser's to report
    }
  }
  return deepest;
}

kelp::Result<nlohmann::json> parse_untrusted(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.max_bytes) {
    return fail(ErrorCode::kMalformed,
                "the JSON is larger than " + std::to_string(limits.max_bytes) + " bytes");
  }
  // Because this check comes before `parse`, the recursive parser never sees text nested past
  // `max_depth`.
  if (nesting_depth(text, limits.max_depth) > limits.max_depth) {
    return fail(ErrorCode::kMalformed,
                "the JSON nests deeper than " + std::to_string(limits.max_depth) + " levels");
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(ErrorCode::kMalformed, std::string("not JSON: ") + e.what());
  } catch (const std::bad_alloc&) {
    return fail(ErrorCode::kInternal, "out of memory while reading JSON");
  }
}

}  // namespace kelp::json
