/*
 * Drives `parse_untrusted` with a table of texts and limits and checks either acceptance or the
 * exact kMalformed message. `nested` and `mixed` build texts of a chosen depth. The cases cover
 * each limit at and one past its bound, brackets hidden in strings, escapes, non-JSON input, a
 * whole value coming back, and `nesting_depth` stopping early.
 */
#include "runtime/base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace kelp::json {
namespace {

// For example, `nested(3)` is "[[[]]]", which nests 3 deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Objects and arrays in turn, `depth` deep: [{"k":[{"k":0}]}].
std::string mixed(std::size_t depth) {
  std::string text = "0";
  // Even steps wrap in an object and odd steps in an array. `mixed(2)` goes from `{"k":0}` to
  // `[{"k":0}]`, which is two levels.
  for (std::size_t i = 0; i < depth; ++i) text = i % 2 ? "[" + text + "]" : "{\"k\":" + text + "}";
  return text;
}

TEST(Json, LimitsHoldAtTheirBoundAndRefuseOnePast) {
  struct Case {
    const char* what;
    std::string text;
    JsonLimits limits;
    const char* error;  // nullptr: accepted
  };
  // In the escaped-backslash case the text is `["\\",` followed by 64 nested arrays and a closing
  // `]`. The string closes after the escaped backslash, so the arrays sit one level inside the
  // outer array, giving 65 levels, which is refused. The size cases are a quote, 8 or 9 x's and a
  // quote: 10 bytes passes and 11 fails.
  const Case cases[] = {
      {"arrays at the depth limit", nested(64), {}, nullptr},
      {"arrays one past it", nested(65), {}, "the JSON nests deeper than 64 levels"},
      {"objects and arrays at the limit", mixed(64), {}, nullptr},
      {"objects and arrays one past it", mixed(65), {}, "the JSON nests deeper than 64 levels"},
      {"a deadly depth", nested(200'000), {}, "the JSON nests deeper than 64 levels"},
      {"a custom depth", nested(4), {.max_depth = 3}, "the JSON nests deeper than 3 levels"},
      {"brackets inside strings", "[\"" + std::string(500, '[') + "\"]", {}, nullptr},
      {"an escaped quote keeps the string open",
       "[\"\\\"" + std::string(500, '{') + "\"]",
       {},
       nullptr},
      {"an escaped backslash ends before the quote",
       "[\"\\\\\"," + nested(64) + "]",
       {},
       "the JSON nests deeper than 64 levels"},
      {"text at the size limit", "\"" + std::string(8, 'x') + "\"", {.max_bytes = 10}, nullptr},
      {"text one past it",
       "\"" + std::string(9, 'x') + "\"",
       {.max_bytes = 10},
       "the JSON is larger than 10 bytes"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_untrusted(c.text, c.limits);
    if (c.error == nullptr) {
      // gtest evaluates the streamed message only when the expectation fails, so `error()` is read
      // only when `parsed` holds an error.
      EXPECT_TRUE(parsed) << c.what << ": " << parsed.error().message();
      continue;
    }
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error().code(), ErrorCode::kMalformed) << c.what;
    EXPECT_EQ(parsed.error().message(), c.error) << c.what;
  }
}

TEST(Json, TextThatIsNotJsonIsMalformed) {
  // "]]]]" and "{\"a\":1}}" pass the depth scan, which ignores unbalanced closers. So the parser's
  // own "not JSON: " message is what these inputs get.
  for (const char* text : {"", "{", "[1,]", "]]]]", "\"\xff\"", "nul", "1e999999", "{\"a\":1}}"}) {
    auto parsed = parse_untrusted(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().code(), ErrorCode::kMalformed) << text;
    EXPECT_TRUE(parsed.error().message().starts_with("not JSON: ")) << parsed.error().message();
  }
}

TEST(Json, ValuesComeBackWhole) {
  auto parsed = parse_untrusted(R"({"type":"object","items":[1,"[",{"x":null}]})");
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(*parsed,
            (nlohmann::json{{"type", "object"},
                            {"items", nlohmann::json::array({1, "[", {{"x", nullptr}}})}}));
}

TEST(Json, NestingDepthStopsOncePastTheLimit) {
  // The inner `[[]]` makes three levels with the outer array. The last case is 0 because the
  // brackets sit inside a string, even with limit 0.
  EXPECT_EQ(nesting_depth("[{}, [[]]]", 10), 3u);
  EXPECT_EQ(nesting_depth(nested(1000), 5), 6u);
  EXPECT_EQ(nesting_depth("\"[[[\"", 0), 0u);
}

}  // namespace
}  // namespace kelp::json
