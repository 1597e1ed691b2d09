/*
 * Checks that debug_text writes each action as its record name followed by its fields in declared
 * order. The cases cover several shapes: a string escapes its quote but keeps é as is, an enum
 * appears by name, and optionals appear as Some(...) or None. A variant shows its tag, bytes
 * appear as a number list, and a table edit without fields appears as the bare Delete.
 */
#include "apps/word-processor/src/debug_text.h"

#include <gtest/gtest.h>

namespace word_processor {
namespace {

TEST(DebugText, FieldsInDeclaredOrder) {
  struct Case {
    WordProcessorAction action;
    std::string text;
  };
  // Each case builds an action positionally and gives the exact text expected, spacing included.
  const Case cases[] = {
      {act::SpliceText{Region::kHeader, "b-1", 3, 1, "a\"é"},
       R"(SpliceText { region: Header, block: "b-1", at: 3, del: 1, ins: "a\"é" })"},
      {act::InsertField{Region::kBody, "b-1", 3, "page-number"},
       R"(InsertField { region: Body, block: "b-1", at: 3, field: "page-number" })"},
      {act::SetMark{Region::kBody, {{"b-1", 0, 4}}, "link", MarkValue{MarkStr{"#top"}}, {"bold"}},
       R"(SetMark { region: Body, spans: [Span { block: "b-1", start: 0, end: 4 }], name: "link", value: Some(Str("#top")), also_clear: ["bold"] })"},
      {act::SetBlockAttr{Region::kFooter, {"b-2"}, "indent", PropertyValue{PropFloat{1.5}}},
       R"(SetBlockAttr { region: Footer, blocks: ["b-2"], key: "indent", value: Float(1.5) })"},
      {act::EditTable{"t", TableEdit{InsertRow{2}}},
       R"(EditTable { table: "t", edit: InsertRow { at: 2 } })"},
      {act::EditTable{"t", TableEdit{DeleteTable{}}}, R"(EditTable { table: "t", edit: Delete })"},
      {act::InsertImage{"b-1", 0, {0, 255}, 640, std::nullopt},
       R"(InsertImage { block: "b-1", at: 0, bytes: [0, 255], width: Some(640), height: None })"},
      {act::GenerateToc{{{"h-1", 2, "Intro", std::nullopt}}},
       R"(GenerateToc { entries: [TocTarget { heading: "h-1", level: 2, text: "Intro", page: None }] })"},
      {act::AcceptChanges{std::nullopt}, "AcceptChanges { id: None }"},
  };
  // Comparing whole strings makes any change to a name, order or spacing fail here.
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.action), c.text);
}

}  // namespace
}  // namespace word_processor
