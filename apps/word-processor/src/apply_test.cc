/*
 * Tests `apply_action` on a fixture document. It holds a styled intro paragraph, a Greek
 * paragraph, a heading, an image, a two-by-three table, a closing paragraph, a header block, a
 * comment and a tracked change. One table of cases puts each limit check just inside and just
 * outside its boundary. Every call goes through `apply_and_check`, which commits and, on refusal,
 * requires the outside-limits message with unchanged heads. The other tests read the body back to
 * show where the effects put things.
 */
#include "apps/word-processor/src/apply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "apps/word-processor/src/test_document.h"
#include "runtime/folio/review.h"

namespace word_processor {
namespace {

using testing::TestDocument;
using Fixture = TestDocument;
// Used as `del` so that `at + del` wraps.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// Applies `action` and commits; a refused action must leave the heads where they were.
bool apply_and_check(TestDocument& t, const WordProcessorAction& action) {
  // The heads are taken before applying, so a refusal that wrote anything would show up as moved
  // heads.
  const auto before = t.doc.heads();
  auto applied = apply_action(t.doc, action);
  // Commits even after a refusal, so any stray change would reach the heads.
  t.doc.commit();
  if (!applied) {
    // Every refusal here must be the limits one, never unavailable or internal.
    EXPECT_EQ(applied.error().message, kOutsideLimits);
    EXPECT_EQ(t.doc.heads(), before) << "a refused action changed the document";
  }
  return applied.has_value();
}

struct CheckCase {
  const char* name;
  // Built from the fixture, so block ids belong to that case's fresh document.
  std::function<WordProcessorAction(const Fixture&)> action;
  bool passes;
};

// `n` copies of one span, used to reach the 10,000-span cap.
std::vector<Span> spans(const std::string& block, std::size_t n, std::uint64_t start, std::uint64_t end) {
  return std::vector<Span>(n, Span{block, start, end});
}

// "Intro text here" has 15 characters, so a splice at 15 appends while 14 + 2 reaches 16. "αβγδ"
// has 4 characters in 8 bytes, so 4 passes and 5 fails. The table has rows 0–1 and columns 0–2, so
// index 2 passes and 3 fails.
const CheckCase kCheckCases[] = {
    {"splice appends at the end", [](const Fixture& f) { return act::SpliceText{Region::kBody, f.intro, 15, 0, "!"}; }, true},
    {"splice deletes one past the end", [](const Fixture& f) { return act::SpliceText{Region::kBody, f.intro, 14, 2, ""}; }, false},
    {"splice at the end of multi-byte text", [](const Fixture& f) { return act::SpliceText{Region::kBody, f.greek, 4, 0, "x"}; }, true},
    {"splice past multi-byte text", [](const Fixture& f) { return act::SpliceText{Region::kBody, f.greek, 5, 0, "x"}; }, false},
    {"splice whose at + del wraps", [](const Fixture& f) { return act::SpliceText{Region::kBody, f.intro, 1, kMax, ""}; }, false},
    {"splice in the header", [](const Fixture& f) { return act::SpliceText{Region::kHeader, f.header, 0, 0, "x"}; }, true},
    {"splice of a body block named in the header", [](const Fixture& f) { return act::SpliceText{Region::kHeader, f.intro, 0, 0, "x"}; }, false},
    {"replace within one block", [](const Fixture& f) { return act::ReplaceSelection{Region::kBody, f.intro, 2, f.intro, 2, "x"}; }, true},
    {"replace with start after end", [](const Fixture& f) { return act::ReplaceSelection{Region::kBody, f.intro, 3, f.intro, 2, "x"}; }, false},
    {"replace backwards over blocks", [](const Fixture& f) { return act::ReplaceSelection{Region::kBody, f.greek, 0, f.intro, 0, ""}; }, false},
    {"mark with 10,000 spans", [](const Fixture& f) { return act::SetMark{Region::kBody, spans(f.intro, 10'000, 0, 1), "bold", MarkBool{true}, {}}; }, true},
    {"mark with 10,001 spans", [](const Fixture& f) { return act::SetMark{Region::kBody, spans(f.intro, 10'001, 0, 1), "bold", MarkBool{true}, {}}; }, false},
    {"mark over an empty span", [](const Fixture& f) { return act::SetMark{Region::kBody, spans(f.intro, 1, 2, 2), "bold", MarkBool{true}, {}}; }, false},
    {"link cleared", [](const Fixture& f) { return act::SetMark{Region::kBody, spans(f.intro, 1, 0, 3), "link", std::nullopt, {}}; }, true},
    {"link to https", [](const Fixture& f) { return act::SetMark{Region::kBody, spans(f.intro, 1, 0, 3), "link", MarkStr{"https://example.org"}, {}}; }, true},
    {"link with an integer value", [](const Fixture& f) { return act::SetMark{Region::kBody, spans(f.intro, 1, 0, 3), "link", MarkInt{1}, {}}; }, false},
    {"mark name with a blank", [](const Fixture& f) { return act::SetMark{Region::kBody, spans(f.intro, 1, 0, 3), "a b", MarkBool{true}, {}}; }, false},
    {"style level 9", [](const Fixture& f) { return act::SetParagraphStyle{Region::kBody, {f.intro}, "heading", 9, std::nullopt}; }, true},
    {"style level 10", [](const Fixture& f) { return act::SetParagraphStyle{Region::kBody, {f.intro}, "heading", 10, std::nullopt}; }, false},
    {"style listing a block twice", [](const Fixture& f) { return act::SetParagraphStyle{Region::kBody, {f.intro, f.intro}, "quote", std::nullopt, std::nullopt}; }, false},
    {"align centre", [](const Fixture& f) { return act::SetBlockAttr{Region::kBody, {f.intro}, "align", PropStr{"center"}}; }, true},
    {"align middle", [](const Fixture& f) { return act::SetBlockAttr{Region::kBody, {f.intro}, "align", PropStr{"middle"}}; }, false},
    {"indent infinite", [](const Fixture& f) { return act::SetBlockAttr{Region::kBody, {f.intro}, "indent", PropFloat{INFINITY}}; }, false},
    {"width 0", [](const Fixture& f) { return act::SetBlockAttr{Region::kBody, {f.intro}, "width", PropInt{0}}; }, false},
    {"unknown attribute", [](const Fixture& f) { return act::SetBlockAttr{Region::kBody, {f.intro}, "colour", PropStr{"red"}}; }, false},
    {"margins 4 and 10,000", [](const Fixture&) { return act::SetPageMargins{4, 10'000, 4, 10'000}; }, true},
    {"margin 3.9", [](const Fixture&) { return act::SetPageMargins{3.9, 72, 72, 72}; }, false},
    {"margin infinite", [](const Fixture&) { return act::SetPageMargins{72, INFINITY, 72, 72}; }, false},
    {"style colour", [](const Fixture&) { return act::SetStyleProperty{"fancy", "color", PropStr{"#ff0000"}}; }, true},
    {"style colour by name", [](const Fixture&) { return act::SetStyleProperty{"fancy", "color", PropStr{"red"}}; }, false},
    {"style size 5", [](const Fixture&) { return act::SetStyleProperty{"fancy", "size", PropFloat{5}}; }, false},
    {"delete a user style", [](const Fixture& f) { return act::DeleteStyle{"fancy", {f.intro}}; }, true},
    {"delete a built-in style", [](const Fixture&) { return act::DeleteStyle{"heading1", {}}; }, false},
    {"delete naming a block of another style", [](const Fixture& f) { return act::DeleteStyle{"fancy", {f.greek}}; }, false},
    {"crop 5,000 and 4,500", [](const Fixture& f) { return act::SetImageCrop{f.image, 5'000, 0, 4'500, 0}; }, true},
    {"crop 5,000 and 4,501", [](const Fixture& f) { return act::SetImageCrop{f.image, 5'000, 0, 4'501, 0}; }, false},
    {"crop a paragraph", [](const Fixture& f) { return act::SetImageCrop{f.intro, 0, 0, 0, 0}; }, false},
    {"image 16 wide", [](const Fixture& f) { return act::SetImageSize{f.image, 16, 16}; }, true},
    {"image 15 wide", [](const Fixture& f) { return act::SetImageSize{f.image, 15, 16}; }, false},
    {"place on the page", [](const Fixture& f) { return act::SetImagePlacement{f.image, "page", "none", 0, 0, 0}; }, true},
    {"place floating", [](const Fixture& f) { return act::SetImagePlacement{f.image, "floating", "none", 0, 0, 0}; }, false},
    {"table of 100 rows", [](const Fixture& f) { return act::InsertTable{f.intro, 100, 1}; }, true},
    {"table of 101 rows", [](const Fixture& f) { return act::InsertTable{f.intro, 101, 1}; }, false},
    {"table of 0 columns", [](const Fixture& f) { return act::InsertTable{f.intro, 1, 0}; }, false},
    {"insert row at the end", [](const Fixture& f) { return act::EditTable{f.table, InsertRow{2}}; }, true},
    {"insert row past the end", [](const Fixture& f) { return act::EditTable{f.table, InsertRow{3}}; }, false},
    {"delete the last column", [](const Fixture& f) { return act::EditTable{f.table, DeleteColumn{2}}; }, true},
    {"delete a column past the end", [](const Fixture& f) { return act::EditTable{f.table, DeleteColumn{3}}; }, false},
    {"edit an unknown table", [](const Fixture&) { return act::EditTable{"tbl-none", DeleteTable{}}; }, false},
    {"image of one byte", [](const Fixture& f) { return act::InsertImage{f.intro, 0, {1}, std::nullopt, std::nullopt}; }, true},
    {"image of no bytes", [](const Fixture& f) { return act::InsertImage{f.intro, 0, {}, std::nullopt, std::nullopt}; }, false},
    {"page-number field", [](const Fixture& f) { return act::InsertField{Region::kBody, f.intro, 0, "page-number"}; }, true},
    {"date field", [](const Fixture& f) { return act::InsertField{Region::kBody, f.intro, 0, "date"}; }, false},
    {"split into a list item", [](const Fixture& f) { return act::SplitBlock{Region::kBody, f.intro, 3, "list_item", true}; }, true},
    {"split into a heading", [](const Fixture& f) { return act::SplitBlock{Region::kBody, f.intro, 3, "heading", std::nullopt}; }, false},
    {"contents of one heading", [](const Fixture& f) { return act::GenerateToc{{TocTarget{f.heading, 2, "One", 3}}}; }, true},
    {"contents listing a heading twice", [](const Fixture& f) { return act::GenerateToc{{TocTarget{f.heading, 1, "a", {}}, TocTarget{f.heading, 1, "b", {}}}}; }, false},
    {"contents entry of a huge level", [](const Fixture& f) { return act::GenerateToc{{TocTarget{f.heading, 1'000'000'000'000, "a", {}}}}; }, false},
    {"paste one block", [](const Fixture& f) { return act::PasteFragment{Region::kBody, f.intro, 0, f.intro, 0, {ClipBlock{"paragraph", "x", {}, {}, {}, {}}}, false}; }, true},
    {"paste nothing", [](const Fixture& f) { return act::PasteFragment{Region::kBody, f.intro, 0, f.intro, 0, {}, false}; }, false},
    {"paste a mark past its text", [](const Fixture& f) { return act::PasteFragment{Region::kBody, f.intro, 0, f.intro, 0, {ClipBlock{"paragraph", "x", {MarkSpan{0, 2, "bold", MarkBool{true}}}, {}, {}, {}}}, false}; }, false},
    {"paragraph after a body block", [](const Fixture& f) { return act::InsertParagraph{f.intro, "new"}; }, true},
    {"paragraph after a header block", [](const Fixture& f) { return act::InsertParagraph{f.header, "new"}; }, false},
    {"remove no blocks", [](const Fixture&) { return act::RemoveBlocks{{}}; }, false},
    {"accept a change", [](const Fixture& f) { return act::AcceptChanges{f.change}; }, true},
    {"accept an unknown change", [](const Fixture&) { return act::AcceptChanges{"t-none"}; }, false},
    {"resolve a comment", [](const Fixture& f) { return act::ResolveComment{f.comment}; }, true},
    {"resolve an empty id", [](const Fixture&) { return act::ResolveComment{""}; }, false},
    {"comment dated in 128 characters", [](const Fixture& f) { return act::AddComment{f.intro, 0, 3, "Ann", std::string(128, 'd'), "t"}; }, true},
    {"comment dated in 129 characters", [](const Fixture& f) { return act::AddComment{f.intro, 0, 3, "Ann", std::string(129, 'd'), "t"}; }, false},
    {"comment by white space", [](const Fixture& f) { return act::AddComment{f.intro, 0, 3, " \t", "", "t"}; }, false},
    {"reply to an unknown comment", [](const Fixture&) { return act::ReplyToComment{"c-none", "Ann", "", "t"}; }, false},
};

// Each case gets a fresh document, so an earlier effect cannot shift a later boundary.
TEST(WriterLimits, EachCheckPassesAndFailsAtItsBoundary) {
  for (const auto& c : kCheckCases) {
    TestDocument t;
    EXPECT_EQ(apply_and_check(t, c.action(t)), c.passes) << c.name;
  }
}

// A bare document has no model, so it is refused as unavailable before the action is looked at.
TEST(WriterLimits, ADocumentWithoutTheModelIsUnavailable) {
  crdt::Document empty;
  auto applied = apply_action(empty, act::InsertParagraph{"b", "x"});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message, kUnavailable);
}

TEST(WriterLimits, TableRowsStopAtOneHundred) {
  TestDocument t;
  // 99 rows, one under the cap.
  ASSERT_TRUE(apply_and_check(t, act::InsertTable{t.intro, 99, 1}));
  std::string table;
  // The new table is found from a cell whose table id differs from the fixture's table.
  for (const auto& b : t.body()) {
    if (b.kind == "cell" && b.attrs.at("table") != folio::model::AttrValue(t.table)) {
      table = std::get<std::string>(b.attrs.at("table"));
    }
  }
  // One more row makes 100, which is allowed; a 101st is refused.
  EXPECT_TRUE(apply_and_check(t, act::EditTable{table, InsertRow{0}}));
  EXPECT_FALSE(apply_and_check(t, act::EditTable{table, InsertRow{0}}));
}

TEST(WriterLimits, ATableMissingACellIsNotEdited) {
  TestDocument t;
  // Removing cell (1,2) leaves the table ragged; after that, every edit of it is refused, even
  // deleting it.
  ASSERT_TRUE(apply_and_check(t, act::RemoveBlocks{{t.cells[1][2]}}));
  EXPECT_FALSE(apply_and_check(t, act::EditTable{t.table, InsertRow{0}}));
  EXPECT_FALSE(apply_and_check(t, act::EditTable{t.table, DeleteTable{}}));
}

// Kind and text of each body block, with the table position of cells.
std::vector<std::string> outline(TestDocument& t) {
  std::vector<std::string> out;
  for (const auto& b : t.body()) {
    std::string line = b.kind + ":" + b.text;
    if (b.kind == "cell") {
      line += "@" + std::to_string(std::get<std::int64_t>(b.attrs.at("row"))) + "," +
              std::to_string(std::get<std::int64_t>(b.attrs.at("col")));
    }
    out.push_back(line);
  }
  return out;
}

// The fixture's cell texts name their own positions, so moved cells are easy to follow.
const std::vector<std::string> kTable = {"cell:c00@0,0", "cell:c01@0,1", "cell:c02@0,2",
                                         "cell:c10@1,0", "cell:c11@1,1", "cell:c12@1,2"};

// The table sits between the image and the closing paragraph.
std::vector<std::string> with_table(std::vector<std::string> table) {
  std::vector<std::string> out = {"paragraph:Intro text here", "paragraph:αβγδ",
                                  "heading:Section one", "image:"};
  out.insert(out.end(), table.begin(), table.end());
  out.push_back("paragraph:Closing words");
  return out;
}

TEST(WriterEffects, NewTableCellsGoWhereTheEditPutsThem) {
  struct Case {
    const char* name;
    TableEdit edit;
    std::vector<std::string> table;
  };
  // New cells are empty ("cell:@1,0"), and the old ones are renumbered: `InsertColumn{1}` moves
  // c01 from column 1 to 2.
  const Case cases[] = {
      {"row at the top", InsertRow{0},
       {"cell:@0,0", "cell:@0,1", "cell:@0,2", "cell:c00@1,0", "cell:c01@1,1", "cell:c02@1,2",
        "cell:c10@2,0", "cell:c11@2,1", "cell:c12@2,2"}},
      {"row in the middle", InsertRow{1},
       {"cell:c00@0,0", "cell:c01@0,1", "cell:c02@0,2", "cell:@1,0", "cell:@1,1", "cell:@1,2",
        "cell:c10@2,0", "cell:c11@2,1", "cell:c12@2,2"}},
      {"column at the left", InsertColumn{0},
       {"cell:@0,0", "cell:c00@0,1", "cell:c01@0,2", "cell:c02@0,3", "cell:@1,0", "cell:c10@1,1",
        "cell:c11@1,2", "cell:c12@1,3"}},
      {"column after the first", InsertColumn{1},
       {"cell:c00@0,0", "cell:@0,1", "cell:c01@0,2", "cell:c02@0,3", "cell:c10@1,0", "cell:@1,1",
        "cell:c11@1,2", "cell:c12@1,3"}},
      {"first row deleted", DeleteRow{0}, {"cell:c10@0,0", "cell:c11@0,1", "cell:c12@0,2"}},
      {"middle column deleted", DeleteColumn{1},
       {"cell:c00@0,0", "cell:c02@0,1", "cell:c10@1,0", "cell:c12@1,1"}},
      {"whole table deleted", DeleteTable{}, {}},
  };
  for (const auto& c : cases) {
    TestDocument t;
    ASSERT_TRUE(apply_and_check(t, act::EditTable{t.table, c.edit})) << c.name;
    EXPECT_EQ(outline(t), with_table(c.table)) << c.name;
  }
}

TEST(WriterEffects, SplitsMoveTheTailIntoTheNewBlock) {
  TestDocument t;
  // Splitting "αβγδ" at 2 leaves "αβ" and puts "γδ" in a new ordered list item.
  ASSERT_TRUE(apply_and_check(t, act::SplitBlock{Region::kBody, t.greek, 2, "list_item", true}));
  auto body = t.body();
  EXPECT_EQ(body[1].text, "αβ");
  EXPECT_EQ(body[2].kind, "list_item");
  EXPECT_EQ(body[2].text, "γδ");
  EXPECT_EQ(body[2].attrs.at("ordered"), folio::model::AttrValue(true));

  // A page break at 5 splits "Intro" from " text here"; the flag goes on the second block, not
  // into a block of its own.
  ASSERT_TRUE(apply_and_check(t, act::InsertPageBreak{Region::kBody, t.intro, 5}));
  body = t.body();
  EXPECT_EQ(body[0].text, "Intro");
  EXPECT_EQ(body[1].text, " text here");
  EXPECT_EQ(body[1].attrs.at("page_break_before"), folio::model::AttrValue(true));

  // An image at 2 of "Intro" gives "In", the image, then "tro". The width 10 is stored, and the
  // empty height is not.
  ASSERT_TRUE(apply_and_check(t, act::InsertImage{t.intro, 2, {1, 2, 3}, 10, std::nullopt}));
  body = t.body();
  EXPECT_EQ(body[0].text, "In");
  EXPECT_EQ(body[1].kind, "image");
  EXPECT_EQ(body[1].attrs.at("width"), folio::model::AttrValue(std::int64_t{10}));
  EXPECT_FALSE(body[1].attrs.contains("height"));
  EXPECT_EQ(body[2].kind, "paragraph");
  EXPECT_EQ(body[2].text, "tro");
}

TEST(WriterEffects, ReplacingAcrossBlocksJoinsTheEnds) {
  TestDocument t;
  // "Intro " + "X" + "γδ" makes "Intro Xγδ". The joined block keeps the intro's "fancy" style, and
  // the Greek block is gone, so the heading moves up to index 1.
  ASSERT_TRUE(apply_and_check(t, act::ReplaceSelection{Region::kBody, t.intro, 6, t.greek, 2, "X"}));
  auto body = t.body();
  EXPECT_EQ(body[0].text, "Intro Xγδ");
  EXPECT_EQ(body[0].style, "fancy");
  EXPECT_EQ(body[1].text, "Section one");
}

TEST(WriterEffects, PastedBlocksSplitAroundTheRest) {
  TestDocument t;
  // Offsets 6–10 remove "text". The first clip joins "Intro " as "Intro A", keeping paragraph kind
  // but gaining its bold mark. The last clip's "B" joins the tail " here" and brings heading kind,
  // level and align.
  ASSERT_TRUE(apply_and_check(
      t, act::PasteFragment{Region::kBody, t.intro, 6, t.intro, 10,
                            {ClipBlock{"quote", "A", {MarkSpan{0, 1, "bold", MarkBool{true}}}, {}, {}, {}},
                             ClipBlock{"heading", "B", {}, 2, {}, "center"}},
                            false}));
  auto body = t.body();
  EXPECT_EQ(body[0].kind, "paragraph");  // the first clip does not adopt its style
  EXPECT_EQ(body[0].text, "Intro A");
  ASSERT_FALSE(body[0].marks.empty());
  EXPECT_EQ(body[1].kind, "heading");
  EXPECT_EQ(body[1].text, "B here");
  EXPECT_EQ(body[1].attrs.at("level"), folio::model::AttrValue(std::int64_t{2}));
  EXPECT_EQ(body[1].attrs.at("align"), folio::model::AttrValue(std::string("center")));
}

TEST(WriterEffects, TableOfContentsGoesOnTopAndReplacesTheLastOne) {
  TestDocument t;
  // Applied twice: the second list replaces the first, so only two contents lines sit above the
  // intro. " One " is trimmed with no indent at level 1, while level 3 gets four spaces and a
  // leader to 12.
  ASSERT_TRUE(apply_and_check(t, act::GenerateToc{{TocTarget{t.heading, 1, " One ", {}},
                                                   TocTarget{t.intro, 3, "Deep", 12}}}));
  ASSERT_TRUE(apply_and_check(t, act::GenerateToc{{TocTarget{t.heading, 1, " One ", {}},
                                                   TocTarget{t.intro, 3, "Deep", 12}}}));
  auto body = t.body();
  EXPECT_EQ(body[0].text, "One");
  EXPECT_EQ(body[1].text, "    Deep .......... 12");
  EXPECT_EQ(body[1].attrs.at("toc_heading"), folio::model::AttrValue(t.intro));
  EXPECT_EQ(body[2].text, "Intro text here");
}

TEST(WriterEffects, MarginsAreStoredAsShortestDecimals) {
  TestDocument t;
  // Whole numbers lose any fraction: 72 and 10000, while 72.5 stays as it is.
  ASSERT_TRUE(apply_and_check(t, act::SetPageMargins{72, 72.5, 4, 10'000}));
  EXPECT_EQ(folio::model::read_str(t.doc, t.h.meta, "page_margin_top"), "72");
  EXPECT_EQ(folio::model::read_str(t.doc, t.h.meta, "page_margin_right"), "72.5");
  EXPECT_EQ(folio::model::read_str(t.doc, t.h.meta, "page_margin_left"), "10000");
}

TEST(WriterEffects, ReviewActionsSettleCommentsChangesAndStyles) {
  TestDocument t;
  // Resolving removes the comment and its replies.
  ASSERT_TRUE(apply_and_check(t, act::ResolveComment{t.comment}));
  EXPECT_TRUE(folio::model::comments(t.doc, t.h).value().empty());
  EXPECT_TRUE(folio::model::comment_reply_ids(t.doc, t.h, t.comment).value().empty());

  // Rejecting every change removes the tracked insertion from the intro, leaving two spaces.
  ASSERT_TRUE(apply_and_check(t, act::RejectChanges{std::nullopt}));
  EXPECT_TRUE(folio::model::changes(t.doc, t.h).value().empty());
  EXPECT_EQ(t.text(t.intro), "Intro  here");  // the rejected insertion's text is gone

  // The intro is left with no style, and "fancy" is tombstoned.
  ASSERT_TRUE(apply_and_check(t, act::DeleteStyle{"fancy", {t.intro}}));
  EXPECT_EQ(t.body()[0].style, "");
  EXPECT_TRUE(folio::model::style_is_tombstoned(t.doc, t.h, "fancy").value());

  ASSERT_TRUE(apply_and_check(t, act::AddComment{t.intro, 0, 5, "Dee", "", "Why?"}));
  auto comments = folio::model::comments(t.doc, t.h).value();
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].text, "Why?");
  EXPECT_EQ(comments[0].anchor, (folio::model::Range{t.intro, 0, 5}));
}

TEST(WriterEffects, ReplaceBodyImportsMarkdown) {
  TestDocument t;
  // The markdown replaces the whole body, table and image included; the emphasis markers do not
  // stay in the text.
  ASSERT_TRUE(apply_and_check(t, act::ReplaceBody{"# Title\n\nSome *text*."}));
  EXPECT_EQ(outline(t), (std::vector<std::string>{"heading:Title", "paragraph:Some text."}));
}

}  // namespace
}  // namespace word_processor
