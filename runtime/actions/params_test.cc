/*
 * Tests argument binding and the schema validator. A table of argument objects is bound against
 * one fixed parameter list, and each case expects either success or a specific error code naming a
 * specific parameter. A second test reads values back through the typed accessors. A third runs
 * the validator over the draft 7 files of the JSON Schema test suite, using only schema groups
 * whose keywords the validator checks.
 */
#include "runtime/actions/params.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "runtime/actions/json_schema.h"

namespace kelp_actions::params {
namespace {

using nlohmann::json;

TEST(BindJson, KindsChoicesAndSchemas) {
  const std::vector<ActionParam> params = {
      ActionParam::text("title", "Title", true),
      ActionParam::of("count", ParamKind::kInteger, "How many", false),
      ActionParam::of("scale", ParamKind::kNumber, "Scale", false),
      ActionParam::of("flag", ParamKind::kBoolean, "Flag", false),
      ActionParam::of("when", ParamKind::kDatetime, "When", false),
      ActionParam::text("font", "Font", false).with_choices({"sans", "serif"}),
      ActionParam::of("ids", ParamKind::kArray, "Ids", false)
          .with_schema(json::parse(R"({"type":"array","minItems":1,"maxItems":2,"uniqueItems":true,
                                       "items":{"type":"string","minLength":1,"maxLength":3}})")),
      ActionParam::text("region", "Region", false).with_schema(json::parse(R"({"pattern":"^[0-9]+,[0-9]+$"})")),
  };
  // `error` empty means the arguments must bind; otherwise both the code and the offending `param`
  // must match.
  struct Case {
    std::string args;
    std::optional<ArgError::Code> error;
    std::string param;
  };
  // Schema cases each break one keyword of the `ids` schema: [] breaks minItems 1, three items
  // break maxItems 2, ["a","a"] breaks uniqueItems, "abcd" breaks maxLength 3 and "" breaks
  // minLength 1. The region pattern carries its own anchors, since pattern matching is unanchored,
  // so "1,2,3" fails.
  const Case cases[] = {
      {R"({"title":"x"})", std::nullopt, ""},
      {R"({"title":"x","count":3,"scale":1.5,"flag":true,"when":"2026-12-11T13:25:44Z"})", std::nullopt, ""},
      {R"({"title":"x","count":3.0})", std::nullopt, ""},
      {R"({"title":"x","count":null})", std::nullopt, ""},
      {R"({"title":"x","font":"serif","ids":["a","bcd"],"region":"1,2"})", std::nullopt, ""},
      {R"([1])", ArgError::Code::kNotAnObject, ""},
      {R"({})", ArgError::Code::kMissing, "title"},
      {R"({"title":null})", ArgError::Code::kMissing, "title"},
      {R"({"title":"x","extra":1})", ArgError::Code::kUnknown, "extra"},
      {R"({"title":5})", ArgError::Code::kWrongType, "title"},
      {R"({"title":"x","count":2.5})", ArgError::Code::kWrongType, "count"},
      {R"({"title":"x","count":"3"})", ArgError::Code::kWrongType, "count"},
      {R"({"title":"x","flag":"true"})", ArgError::Code::kWrongType, "flag"},
      {R"({"title":"x","when":"yesterday"})", ArgError::Code::kWrongType, "when"},
      {R"({"title":"x","font":"mono"})", ArgError::Code::kNotAChoice, "font"},
      {R"({"title":"x","ids":[]})", ArgError::Code::kSchema, "ids"},
      {R"({"title":"x","ids":["a","b","c"]})", ArgError::Code::kSchema, "ids"},
      {R"({"title":"x","ids":["a","a"]})", ArgError::Code::kSchema, "ids"},
      {R"({"title":"x","ids":["abcd"]})", ArgError::Code::kSchema, "ids"},
      {R"({"title":"x","ids":[""]})", ArgError::Code::kSchema, "ids"},
      {R"({"title":"x","region":"1,2,3"})", ArgError::Code::kSchema, "region"},
  };
  for (const auto& c : cases) {
    auto bound = ActionArgs::bind_json(params, json::parse(c.args));
    if (!c.error) {
      // The streamed message is evaluated only when the expectation fails, so error() is read only
      // when binding did not succeed.
      EXPECT_TRUE(bound) << c.args << ": " << bound.error().display();
      continue;
    }
    // ASSERT stops the test here, so the error() calls below never run on a successful result.
    ASSERT_FALSE(bound) << c.args;
    EXPECT_EQ(bound.error().code, *c.error) << c.args;
    EXPECT_EQ(bound.error().param, c.param) << c.args;
    // Each error code must produce some sentence, whatever its parameter and detail.
    EXPECT_FALSE(bound.error().display().empty());
  }
}

// Covers a non-ASCII string round trip, an integer JSON value read back as a double, and text()
// refusing a number.
TEST(BindJson, AccessorsReadTheBoundValues) {
  const std::vector<ActionParam> params = {ActionParam::text("t", "", true),
                                           ActionParam::of("n", ParamKind::kNumber, "", false),
                                           ActionParam::of("b", ParamKind::kBoolean, "", false),
                                           ActionParam::of("a", ParamKind::kArray, "", false)};
  auto args = ActionArgs::bind_json(params, json::parse(R"({"t":"hé","n":2,"b":false,"a":[1]})"));
  ASSERT_TRUE(args);
  EXPECT_EQ(args->text("t"), "hé");
  EXPECT_EQ(args->number("n"), 2.0);
  EXPECT_EQ(args->boolean("b"), false);
  EXPECT_EQ(args->array("a"), json::parse("[1]"));
  EXPECT_FALSE(args->text("n"));
  EXPECT_FALSE(args->has("missing"));
  const ArgError missing{ArgError::Code::kMissing, "t", ""};
  EXPECT_EQ(missing.display(), "the argument `t` is required");
}

// Whether a schema uses only the keywords we check (the suite's files mix in others).
bool only_supported_keywords(const json& schema) {
  static const std::set<std::string> supported = {
      "type", "enum", "items", "minItems", "maxItems", "uniqueItems", "minLength", "maxLength",
      "pattern", "properties", "required", "additionalProperties", "description"};
  if (!schema.is_object()) return true;
  for (const auto& [key, value] : schema.items()) {
    if (!supported.contains(key)) return false;
    if (key == "properties") {
      for (const auto& [name, sub] : value.items()) {
        if (!only_supported_keywords(sub)) return false;
      }
    } else if ((key == "items" || key == "additionalProperties") && value.is_array()) {
      for (const auto& sub : value) {
        if (!only_supported_keywords(sub)) return false;
      }
    } else if (key == "items" || key == "additionalProperties") {
      if (!only_supported_keywords(value)) return false;
    }
  }
  return true;
}

// Our schema checks agree with the JSON Schema test suite on the keywords we support.
TEST(JsonSchema, AgreesWithTheJsonSchemaTestSuite) {
  // The test skips when the suite directory is absent, but once it exists a missing keyword file
  // fails the test.
  const std::filesystem::path dir = "/usr/share/json-schema-test-suite/tests/draft7";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "json-schema-test-suite is not installed";
  std::size_t checked = 0;
  for (const char* keyword : {"type", "enum", "items", "minItems", "maxItems", "uniqueItems",
                              "minLength", "maxLength", "pattern", "required", "properties"}) {
    std::ifstream in(dir / (std::string(keyword) + ".json"));
    ASSERT_TRUE(in) << keyword;
    for (const auto& group : json::parse(in)) {
      // Groups using any other keyword are skipped, since their expected verdicts may rely on
      // keywords the validator ignores.
      if (!only_supported_keywords(group["schema"])) continue;
      for (const auto& test : group["tests"]) {
        // A validation result that gives no reason means the data is valid.
        const bool valid = !json_schema::validate(group["schema"], test["data"]).has_value();
        EXPECT_EQ(valid, test["valid"].get<bool>())
            << keyword << ": " << group["description"] << " / " << test["description"];
        ++checked;
      }
    }
  }
  // Guards against the keyword filter quietly skipping almost every case.
  EXPECT_GT(checked, 100u);
}

}  // namespace
}  // namespace kelp_actions::params
