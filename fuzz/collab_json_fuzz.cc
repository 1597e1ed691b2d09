// JSON from peers on arbitrary bytes: kelp::json::parse_untrusted gives a malformed-input error,
// or a value within the limits whose serialisation parses back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kelp::json::JsonLimits limits;
  auto parsed = kelp::json::parse_untrusted(text, limits);
  if (!parsed) {
    if (parsed.error().code() != kelp::ErrorCode::kMalformed) std::abort();
    return 0;
  }
  if (kelp::json::nesting_depth(text, limits.max_depth) > limits.max_depth) std::abort();
  const std::string again_text = parsed->dump();
  auto again = kelp::json::parse_untrusted(again_text, limits);
  if (!again || *again != *parsed || again->dump() != again_text) std::abort();
  return 0;
}
