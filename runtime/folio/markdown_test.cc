/*
 * Tests the Markdown import by running each sample into a fresh document whose schema is already
 * committed, then comparing the materialized body block by block: kind, text, the attributes named
 * in the case and the exact list of marks. Further tests check two things: cells of one table all
 * share one table id while a second table gets another, and text that is not valid UTF-8 is
 * refused with kInvalidArgument.
 */
#include "runtime/folio/markdown.h"

#include <gtest/gtest.h>

#include "runtime/folio/history.h"

namespace folio::codecs::markdown {
namespace {

// Marks are compared as a whole vector, so every mark's name, value, offsets and position in the
// list must match.
struct Expected {
  std::string kind;
  std::string text;
  std::map<std::string, model::AttrValue> attrs;  // those named must match
  std::vector<crdt::Mark> marks;
};

// The schema is committed before the import, so the import's writes land in a later transaction; a
// failed import is reported, but the body is still read back so the size check can run.
std::vector<model::BlockView> import_into_new(const std::string& markdown) {
  crdt::Document doc(crdt::ActorId::from_string("md"));
  auto h = model::create(doc).value();
  history::commit_schema(doc);
  DocMut mut(doc, h);
  auto ids = seeded_id_gen(doc);
  auto imported = MarkdownCodec::import(mut, markdown, ids);
  EXPECT_TRUE(imported) << imported.error().report();
  return model::materialize(doc, h).value();
}

TEST(MarkdownImport, BlocksAndMarks) {
  struct Case {
    std::string markdown;
    std::vector<Expected> blocks;
  };
  const auto level = [](std::int64_t l) { return model::AttrValue(l); };
  // Mark offsets count positions in the block's plain text: in "Some nested bold words." italic
  // spans 5 to 22, from "nested" up to but not including the full stop, and bold spans 12 to 16.
  const Case cases[] = {
      {"# Title\n\nSome *nested **bold** words*.",
       {{"heading", "Title", {{"level", level(1)}}, {}},
        {"paragraph", "Some nested bold words.", {},
         {{"italic", true, 5, 22}, {"bold", true, 12, 16}}}}},
      {"- one\n- two\n  1. inner\n",
       {{"list_item", "one", {{"ordered", false}, {"level", level(0)}}, {}},
        {"list_item", "two", {{"level", level(0)}}, {}},
        {"list_item", "inner", {{"ordered", true}, {"level", level(1)}}, {}}}},
      {"> quoted\n\n---\n\n```cpp\nint x;\n```",
       {{"quote", "quoted", {}, {}}, {"rule", "", {}, {}},
        {"code", "int x;", {{"language", std::string("cpp")}}, {}}}},
      {"a `code` ~~gone~~ [link](https://example.org)",
       {{"paragraph", "a code gone link", {},
         {{"code", true, 2, 6}, {"strike", true, 7, 11},
          {"link", std::string("https://example.org"), 12, 16}}}}},
      {"| a | b |\n|---|---|\n| 1 | **2** |\n",
       {{"cell", "a", {{"row", level(0)}, {"col", level(0)}}, {}},
        {"cell", "b", {{"row", level(0)}, {"col", level(1)}}, {}},
        {"cell", "1", {{"row", level(1)}, {"col", level(0)}}, {}},
        {"cell", "2", {{"row", level(1)}, {"col", level(1)}}, {{"bold", true, 0, 1}}}}},
      {"![a cat](cat.png)",
       {{"image", "a cat", {{"src", std::string("cat.png")}}, {}}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markdown);
    const auto view = import_into_new(c.markdown);
    ASSERT_EQ(view.size(), c.blocks.size());
    for (std::size_t i = 0; i < view.size(); ++i) {
      EXPECT_EQ(view[i].kind, c.blocks[i].kind) << i;
      EXPECT_EQ(view[i].text, c.blocks[i].text) << i;
      for (const auto& [key, value] : c.blocks[i].attrs) {
        ASSERT_TRUE(view[i].attrs.contains(key)) << key;
        EXPECT_EQ(view[i].attrs.at(key), value) << key;
      }
      auto marks = view[i].marks;
      EXPECT_EQ(marks, c.blocks[i].marks) << i;
    }
  }
}

TEST(MarkdownImport, CellsOfOneTableShareItsId) {
  // The blank line ends the first table, so the trailing header-only table is a table of its own
  // and gets a different id.
  const auto view = import_into_new("|x|y|\n|-|-|\n|1|2|\n\n|z|\n|-|\n");
  ASSERT_EQ(view.size(), 5u);  // the second table is a header row of one cell
  const auto table = [&](std::size_t i) { return std::get<std::string>(view[i].attrs.at("table")); };
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(table(i), table(0));
  EXPECT_NE(table(4), table(0));
}

// The byte 0xff never occurs in valid UTF-8.
TEST(MarkdownImport, RefusesInvalidUtf8) {
  crdt::Document doc;
  auto h = model::create(doc).value();
  DocMut mut(doc, h);
  auto ids = seeded_id_gen(doc);
  EXPECT_EQ(MarkdownCodec::import(mut, "bad \xff", ids).error().code(),
            kelp::ErrorCode::kInvalidArgument);
}

}  // namespace
}  // namespace folio::codecs::markdown
