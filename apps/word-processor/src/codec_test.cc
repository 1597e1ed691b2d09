/*
 * Checks the JSON codec: round trips, the exact written text, the decoding refusals with the
 * message pieces they carry, repair of text that is not UTF-8, and the bound on image bytes. A
 * second group registers the kinds in an action registry and checks that registered payloads are
 * decoded, refused or normalised through the same codec.
 */
#include "apps/word-processor/src/codec.h"

#include <gtest/gtest.h>

namespace word_processor {
namespace {

using nlohmann::json;

TEST(Codec, ActionsRoundTripThroughTheirJson) {
  // The cases cover all three regions, optional fields present and absent, both unit and
  // field-carrying table edits, and nested records such as table-of-contents entries and pasted
  // blocks.
  const std::vector<WordProcessorAction> actions = {
      act::SpliceText{Region::kHeader, "b-1", 3, 1, "hé"},
      act::SetMark{Region::kBody, {{"b-1", 0, 4}}, "link", MarkValue{MarkStr{"https://example.org"}}, {"bold"}},
      act::SetMark{Region::kBody, {}, "bold", std::nullopt, {}},
      act::SetBlockAttr{Region::kFooter, {"b-2"}, "indent", PropertyValue{PropFloat{1.5}}},
      act::SetPageMargins{72, 72.5, 4, 10000},
      act::EditTable{"tbl-1", TableEdit{InsertRow{2}}},
      act::EditTable{"tbl-1", TableEdit{DeleteTable{}}},
      act::InsertImage{"b-1", 0, {0, 1, 255}, 640, std::nullopt},
      act::GenerateToc{{{"b-3", 2, "Intro", 4}, {"b-4", 1, "End", std::nullopt}}},
      act::PasteFragment{Region::kBody, "b-1", 0, "b-1", 2,
                         {{"heading", "Hi", {{0, 2, "bold", MarkValue{MarkBool{true}}}}, 1, std::nullopt, "center"}},
                         true},
      act::AcceptChanges{std::nullopt},
      act::AddComment{"b-1", 0, 4, "ann", "2026-01-01", "why?"},
  };
  for (const auto& action : actions) {
    const auto encoded = encode(action);
    EXPECT_EQ(encoded.kind, "word-processor.action");
    // The payload is dumped to text and parsed back, so the round trip passes through the
    // serialised form, not only the JSON value.
    auto decoded = action_from_json(json::parse(encoded.payload.dump()));
    ASSERT_TRUE(decoded) << encoded.payload.dump() << ": " << decoded.error().message();
    EXPECT_TRUE(*decoded == action) << encoded.payload.dump();
  }
}

TEST(Codec, TheWrittenForm) {
  EXPECT_EQ(to_json(WordProcessorAction{act::SpliceText{Region::kBody, "b", 1, 0, "x"}}),
            json::parse(R"({"SpliceText":{"region":"Body","block":"b","at":1,"del":0,"ins":"x"}})"));
  // A unit operation is a bare string, and SaveAs without a path still writes its path field as
  // null.
  EXPECT_EQ(to_json(WordProcessorOperation{op::Unit::kZoomIn}), json("ZoomIn"));
  EXPECT_EQ(to_json(WordProcessorOperation{op::SaveAs{}}), json::parse(R"({"SaveAs":{"path":null}})"));
  EXPECT_EQ(to_json(WordProcessorAction{act::SetBlockAttr{Region::kBody, {"b"}, "k", PropertyValue{PropInt{3}}}}),
            json::parse(R"({"SetBlockAttr":{"region":"Body","blocks":["b"],"key":"k","value":{"Int":3}}})"));
  // The unit table edit DeleteTable is written as "Delete".
  EXPECT_EQ(to_json(WordProcessorAction{act::EditTable{"t", TableEdit{DeleteTable{}}}}),
            json::parse(R"({"EditTable":{"table":"t","edit":"Delete"}})"));
  EXPECT_EQ(encode(WordProcessorOperation{op::NavigateTo{"b", 1, 2}}).kind, "word-processor.operation");
}

// Values inside actions, each in the form stored documents and peers rely on.
TEST(Codec, EachValueKindHasItsWrittenForm) {
  struct Case {
    WordProcessorAction action;
    const char* text;
  };
  const Case cases[] = {
      {act::SetMark{Region::kHeader, {}, "b", MarkValue{MarkBool{true}}, {}},
       R"({"SetMark":{"also_clear":[],"name":"b","region":"Header","spans":[],"value":{"Bool":true}}})"},
      {act::SetStyleProperty{"s", "k", PropertyValue{PropFloat{1.5}}},
       R"({"SetStyleProperty":{"key":"k","style":"s","value":{"Float":1.5}}})"},
      {act::SetStyleProperty{"s", "k", PropertyValue{PropStr{"x"}}},
       R"({"SetStyleProperty":{"key":"k","style":"s","value":{"Str":"x"}}})"},
      {act::EditTable{"t", TableEdit{DeleteColumn{4}}},
       R"({"EditTable":{"edit":{"DeleteColumn":{"column":4}},"table":"t"}})"},
      {act::InsertImage{"b", 0, {0, 7, 255}, -1, std::nullopt},
       R"({"InsertImage":{"at":0,"block":"b","bytes":[0,7,255],"height":null,"width":-1}})"},
      {act::SetPageMargins{72, 0.5, 0, 1}, R"({"SetPageMargins":{"bottom":0.0,"left":1.0,"right":0.5,"top":72.0}})"},
  };
  // Compares exact text: nlohmann::json keeps object members in sorted key order, and the margins,
  // built in the order top, right, bottom, left, are written as floating-point numbers, so 72
  // appears as 72.0.
  for (const auto& c : cases) EXPECT_EQ(to_json(c.action).dump(), c.text);
  EXPECT_EQ(to_json(WordProcessorOperation{op::NavigateTo{"b", 1, 2}}).dump(),
            R"({"NavigateTo":{"block":"b","end":2,"start":1}})");
  EXPECT_EQ(to_json(WordProcessorOperation{op::Unit::kToggleHistory}).dump(), R"("ToggleHistory")");
}

TEST(Codec, DecodingRules) {
  struct Case {
    std::string payload;
    std::optional<std::string> error;  // a piece of the message, when refused
  };
  const Case cases[] = {
      {R"({"AcceptChanges":{}})", std::nullopt},
      {R"({"AcceptChanges":{"id":null}})", std::nullopt},
      {R"({"ResolveComment":{"id":"c-1","extra":true}})", std::nullopt},
      {R"({"ResolveComment":{}})", "WordProcessorAction::ResolveComment with 1 fields: missing field `id`"},
      {R"({"SpliceText":{"region":"Body","block":"b","at":-1,"del":0,"ins":""}})", "field `at`: expected an unsigned integer"},
      {R"({"SpliceText":{"region":"Body","block":"b","at":1.5,"del":0,"ins":""}})", "field `at`"},
      {R"({"SpliceText":{"region":"Middle","block":"b","at":1,"del":0,"ins":""}})", "field `region`"},
      {R"({"InsertImage":{"block":"b","at":0,"bytes":[256]}})", "item 0: expected a byte"},
      {R"({"SetMark":{"region":"Body","spans":[],"name":"x","value":{"Float":1},"also_clear":[]}})", "field `value`: unknown variant `Float` of MarkValue"},
      {R"({"Teleport":{}})", "unknown variant `Teleport` of WordProcessorAction"},
      {R"("ZoomIn")", "expected a WordProcessorAction as an object with one member"},
      {R"({"SpliceText":{},"SetMark":{}})", "one member"},
  };
  for (const auto& c : cases) {
    auto decoded = action_from_json(json::parse(c.payload));
    if (!c.error) {
      EXPECT_TRUE(decoded) << c.payload << ": " << decoded.error().message();
      continue;
    }
    ASSERT_FALSE(decoded) << c.payload;
    EXPECT_EQ(decoded.error().code(), kelp::ErrorCode::kMalformed);
    // Only a piece of the message is required, matched anywhere in it.
    EXPECT_NE(decoded.error().message().find(*c.error), std::string::npos) << decoded.error().message();
  }
  // Operations accept a unit as a bare string, read an Open without a path as an empty optional,
  // and refuse an unknown unit name.
  EXPECT_EQ(std::get<op::Unit>(operation_from_json(json("ToggleHistory")).value()), op::Unit::kToggleHistory);
  EXPECT_FALSE(std::get<op::Open>(operation_from_json(json::parse(R"({"Open":{}})")).value()).path);
  EXPECT_FALSE(operation_from_json(json("Fly")));
}

TEST(Codec, TextThatIsNotUtf8IsRepairedNotThrown) {
  // A block id or a text read from a peer's document may hold bytes that are not UTF-8.
  const auto encoded = encode(WordProcessorAction{act::SpliceText{Region::kBody, "b\xff", 0, 0,
                                                                  "a\xc3"}});
  std::string text;
  ASSERT_NO_THROW(text = encoded.payload.dump());
  // Each bad byte became the three-byte UTF-8 encoding of U+FFFD.
  EXPECT_EQ(text,
            "{\"SpliceText\":{\"at\":0,\"block\":\"b\xEF\xBF\xBD\",\"del\":0,"
            "\"ins\":\"a\xEF\xBF\xBD\",\"region\":\"Body\"}}");
}

TEST(Codec, ImageBytesAreCountedBeforeTheyAreRead) {
  struct Case {
    const char* bytes;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"[1,2,3]", std::nullopt},
      {"[1,2,3,4]", "InsertImage with 5 fields: field `bytes`: more than 3 bytes"},
      // The length alone refuses: the items past the limit are never looked at.
      {R"([1,2,3,"x"])", "field `bytes`: more than 3 bytes"},
  };
  for (const auto& c : cases) {
    const auto payload =
        json::parse(std::string(R"({"InsertImage":{"block":"b","at":0,"bytes":)") + c.bytes + "}}");
    // With a limit of 3, three bytes pass and a fourth is refused; the message names InsertImage's
    // five fields.
    auto decoded = action_from_json(payload, DecodeLimits{.max_image_bytes = 3});
    if (!c.error) {
      EXPECT_TRUE(decoded) << c.bytes;
      continue;
    }
    ASSERT_FALSE(decoded) << c.bytes;
    EXPECT_EQ(decoded.error().code(), kelp::ErrorCode::kMalformed);
    EXPECT_NE(decoded.error().message().find(*c.error), std::string::npos)
        << decoded.error().message();
  }
  // The default bound is 64 << 20, that is 67,108,864 bytes.
  EXPECT_EQ(DecodeLimits{}.max_image_bytes, 64u << 20);
}

}  // namespace
}  // namespace word_processor

#include "apps/word-processor/src/registration.h"

namespace word_processor {
namespace {

TEST(Registration, PayloadsAreCheckedAndNormalised) {
  auto registry = kelp_actions::registry::ActionRegistry::new_registry();
  register_kinds(registry);
  const auto* actions = registry.find("word-processor.action");
  ASSERT_NE(actions, nullptr);
  // Encoding through the registry decodes and re-encodes, so the unknown field is dropped and the
  // absent optional id is written as null.
  auto normalised = actions->encode(json::parse(R"({"AcceptChanges":{"extra":1}})"));
  ASSERT_TRUE(normalised);
  EXPECT_EQ(normalised->payload, json::parse(R"({"AcceptChanges":{"id":null}})"));
  // A payload the codec refuses is refused by the registry, with the codec's message.
  auto refused = actions->encode(json::parse(R"({"ResolveComment":{}})"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("missing field `id`"), std::string::npos);
  const auto* operations = registry.find("word-processor.operation");
  ASSERT_NE(operations, nullptr);
  // The operation kind accepts a known unit and refuses an unknown one.
  EXPECT_TRUE(operations->encode(json("ZoomOut")));
  EXPECT_FALSE(operations->encode(json("Teleport")));
}

}  // namespace
}  // namespace word_processor
