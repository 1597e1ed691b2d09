// The word processor's actions (document changes) and operations (user-interface steps), as
// values. Their JSON encoding is in `codec.h`; applying actions to a document is separate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace word_processor {

// The most bytes an image may carry (64 MiB): decoding refuses more, and so do the checks before
// an action is applied.
inline constexpr std::size_t kMaxImageBytes = 67'108'864;

// Declaration orders below are part of the encoding's vocabulary and must not change.
enum class Region { kBody, kHeader, kFooter };

// Each wrapper gives a mark value its own alternative in `MarkValue`. A mark that expects one
// alternative refuses another: a link given `MarkInt` is refused.
struct MarkBool { bool value; friend bool operator==(const MarkBool&, const MarkBool&) = default; };
struct MarkInt { std::int64_t value; friend bool operator==(const MarkInt&, const MarkInt&) = default; };
struct MarkStr { std::string value; friend bool operator==(const MarkStr&, const MarkStr&) = default; };
using MarkValue = std::variant<MarkBool, MarkInt, MarkStr>;

// Block and style property values. A `PropFloat` must be finite before an action is applied: an
// infinite indent is refused.
struct PropBool { bool value; friend bool operator==(const PropBool&, const PropBool&) = default; };
struct PropInt { std::int64_t value; friend bool operator==(const PropInt&, const PropInt&) = default; };
struct PropFloat { double value; friend bool operator==(const PropFloat&, const PropFloat&) = default; };
struct PropStr { std::string value; friend bool operator==(const PropStr&, const PropStr&) = default; };
using PropertyValue = std::variant<PropBool, PropInt, PropFloat, PropStr>;

// A range of one block's text, counted in characters rather than bytes. "αβγδ" is 8 bytes but
// takes offsets up to 4. A `SetMark` span with start equal to end is refused.
struct Span {
  std::string block;
  std::uint64_t start = 0, end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};
// A mark inside a clipped block, with offsets into that block's own text; a span ending past that
// text is refused.
struct MarkSpan {
  std::uint64_t start = 0, end = 0;
  std::string name;
  MarkValue value;
  friend bool operator==(const MarkSpan&, const MarkSpan&) = default;
};
// One pasted block. Its optional level, ordered and align become attributes of the block it
// creates, as the paste test reads level 2 and "center" back.
struct ClipBlock {
  std::string kind, text;
  std::vector<MarkSpan> marks;
  std::optional<std::int64_t> level;
  std::optional<bool> ordered;
  std::optional<std::string> align;
  friend bool operator==(const ClipBlock&, const ClipBlock&) = default;
};
// One contents entry: the heading block it points to, its level, its text and an optional page
// number. The text is trimmed and indented by level, so level 1 " One " gives "One" and level 3
// with page 12 gives "    Deep .......... 12".
struct TocTarget {
  std::string heading;
  std::int64_t level = 0;
  std::string text;
  std::optional<std::uint64_t> page;
  friend bool operator==(const TocTarget&, const TocTarget&) = default;
};

// Table edits count from 0. An insertion may sit one past the end, so `InsertRow{2}` on a two-row
// table appends. A deletion must name an existing row or column.
struct InsertRow { std::uint64_t at = 0; friend bool operator==(const InsertRow&, const InsertRow&) = default; };
struct InsertColumn { std::uint64_t at = 0; friend bool operator==(const InsertColumn&, const InsertColumn&) = default; };
struct DeleteRow { std::uint64_t row = 0; friend bool operator==(const DeleteRow&, const DeleteRow&) = default; };
struct DeleteColumn { std::uint64_t column = 0; friend bool operator==(const DeleteColumn&, const DeleteColumn&) = default; };
struct DeleteTable { friend bool operator==(const DeleteTable&, const DeleteTable&) = default; };
using TableEdit = std::variant<InsertRow, InsertColumn, DeleteRow, DeleteColumn, DeleteTable>;

namespace act {
// Defaulted equality for every action, so decoded and built values can be compared directly.
#define KELP_WP_EQ(T) friend bool operator==(const T&, const T&) = default
// Replaces `del` characters at `at` with `ins`. `at + del` must not pass the block's length, and a
// sum that would wrap is refused too.
struct SpliceText { Region region; std::string block; std::uint64_t at = 0, del = 0; std::string ins; KELP_WP_EQ(SpliceText); };
// The selection may cross blocks but must run forward: a start after the end, within one block or
// across blocks, is refused.
struct ReplaceSelection { Region region; std::string start_block; std::uint64_t start = 0; std::string end_block; std::uint64_t end = 0; std::string ins; KELP_WP_EQ(ReplaceSelection); };
// An empty `value` clears the mark. There may be at most 10,000 spans, none of them empty, and the
// mark name must not contain a blank.
struct SetMark { Region region; std::vector<Span> spans; std::string name; std::optional<MarkValue> value; std::vector<std::string> also_clear; KELP_WP_EQ(SetMark); };
// `level` goes up to 9 for headings, and each block may be listed only once.
struct SetParagraphStyle { Region region; std::vector<std::string> blocks; std::string kind; std::optional<std::int64_t> level; std::optional<bool> ordered; KELP_WP_EQ(SetParagraphStyle); };
struct ApplyNamedStyle { Region region; std::vector<std::string> blocks; std::string style; std::optional<std::string> kind; std::optional<std::int64_t> level; std::optional<bool> ordered; KELP_WP_EQ(ApplyNamedStyle); };
// Only known keys are taken (an unknown key such as "colour" is refused), each with its own value
// rule: align "center" passes but "middle" does not, and width 0 is refused.
struct SetBlockAttr { Region region; std::vector<std::string> blocks; std::string key; PropertyValue value; KELP_WP_EQ(SetBlockAttr); };
// Each margin must be finite and at least 4 (3.9 fails, 10,000 passes). They are stored as
// shortest decimal text: 72, 72.5, 10000.
struct SetPageMargins { double top = 0, right = 0, bottom = 0, left = 0; KELP_WP_EQ(SetPageMargins); };
struct SetStyleProperty { std::string style, key; PropertyValue value; KELP_WP_EQ(SetStyleProperty); };
// Built-in styles cannot be deleted. Every listed block must carry the style, and after deletion
// those blocks are left with no style.
struct DeleteStyle { std::string style; std::vector<std::string> fallback_blocks; KELP_WP_EQ(DeleteStyle); };
// The block must be an image, and opposing crops are bounded together: left 5,000 with right 4,500
// passes, while right 4,501 fails.
struct SetImageCrop { std::string block; std::int64_t left = 0, top = 0, right = 0, bottom = 0; KELP_WP_EQ(SetImageCrop); };
// Width and height are each at least 16: 15 is refused.
struct SetImageSize { std::string block; std::int64_t width = 0, height = 0; KELP_WP_EQ(SetImageSize); };
// The anchor "page" is accepted and "floating" is not.
struct SetImagePlacement { std::string block, anchor, wrap; std::int64_t x = 0, y = 0, page = 0; KELP_WP_EQ(SetImagePlacement); };
// Rows run from 1 to 100, and there must be at least one column.
struct InsertTable { std::string after; std::uint64_t rows = 0, cols = 0; KELP_WP_EQ(InsertTable); };
struct EditTable { std::string table; TableEdit edit; KELP_WP_EQ(EditTable); };
// The block is split at `at` with the image between the halves. There must be 1 to
// `kMaxImageBytes` bytes, and a size left empty is not stored.
struct InsertImage { std::string block; std::uint64_t at = 0; std::vector<std::uint8_t> bytes; std::optional<std::int64_t> width, height; KELP_WP_EQ(InsertImage); };
struct InsertPageBreak { Region region; std::string block; std::uint64_t at = 0; KELP_WP_EQ(InsertPageBreak); };
// Moves the text after `at` into a new block of `kind`; "list_item" is accepted but "heading" is
// refused.
struct SplitBlock { Region region; std::string block; std::uint64_t at = 0; std::string kind; std::optional<bool> ordered; KELP_WP_EQ(SplitBlock); };
// The field "page-number" is accepted and "date" is not.
struct InsertField { Region region; std::string block; std::uint64_t at = 0; std::string field; KELP_WP_EQ(InsertField); };
struct GenerateToc { std::vector<TocTarget> entries; KELP_WP_EQ(GenerateToc); };
// With `adopt_first_style` false, the first clip's text joins the target block, which keeps its
// own kind. At least one block is required.
struct PasteFragment { Region region; std::string start_block; std::uint64_t start = 0; std::string end_block; std::uint64_t end = 0; std::vector<ClipBlock> blocks; bool adopt_first_style = false; KELP_WP_EQ(PasteFragment); };
struct InsertParagraph { std::string after, text; KELP_WP_EQ(InsertParagraph); };
struct RemoveBlocks { std::vector<std::string> blocks; KELP_WP_EQ(RemoveBlocks); };
struct ReplaceBody { std::string markdown; KELP_WP_EQ(ReplaceBody); };
// An empty `id` settles every tracked change; a named change must exist.
struct AcceptChanges { std::optional<std::string> id; KELP_WP_EQ(AcceptChanges); };
struct RejectChanges { std::optional<std::string> id; KELP_WP_EQ(RejectChanges); };
struct ResolveComment { std::string id; KELP_WP_EQ(ResolveComment); };
// The author must not be blank, and the date may run to 128 characters.
struct AddComment { std::string block; std::uint64_t start = 0, end = 0; std::string author, date, text; KELP_WP_EQ(AddComment); };
struct ReplyToComment { std::string comment, author, date, text; KELP_WP_EQ(ReplyToComment); };
#undef KELP_WP_EQ
}  // namespace act

using WordProcessorAction = std::variant<
    act::SpliceText, act::ReplaceSelection, act::SetMark, act::SetParagraphStyle,
    act::ApplyNamedStyle, act::SetBlockAttr, act::SetPageMargins, act::SetStyleProperty,
    act::DeleteStyle, act::SetImageCrop, act::SetImageSize, act::SetImagePlacement,
    act::InsertTable, act::EditTable, act::InsertImage, act::InsertPageBreak, act::SplitBlock,
    act::InsertField, act::GenerateToc, act::PasteFragment, act::InsertParagraph,
    act::RemoveBlocks, act::ReplaceBody, act::AcceptChanges, act::RejectChanges,
    act::ResolveComment, act::AddComment, act::ReplyToComment>;

namespace op {
// An empty path names no file.
struct Open { std::optional<std::string> path; friend bool operator==(const Open&, const Open&) = default; };
struct Save { std::optional<std::string> path; friend bool operator==(const Save&, const Save&) = default; };
struct SaveAs { std::optional<std::string> path; friend bool operator==(const SaveAs&, const SaveAs&) = default; };
// The unit operations, in declaration order after SaveAs.
enum class Unit { kFind, kZoomIn, kZoomOut, kZoomReset, kToggleSpellcheck, kToggleMarkup,
                  kToggleStyles, kToggleRuler, kToggleOutline, kToggleHistory };
struct NavigateTo { std::string block; std::uint64_t start = 0, end = 0; friend bool operator==(const NavigateTo&, const NavigateTo&) = default; };
struct ShowRevision { std::uint64_t index = 0; friend bool operator==(const ShowRevision&, const ShowRevision&) = default; };
}  // namespace op

using WordProcessorOperation =
    std::variant<op::Open, op::Save, op::SaveAs, op::Unit, op::NavigateTo, op::ShowRevision>;

}  // namespace word_processor
