// What each record and variant of the word processor's vocabulary holds: its name and its
// fields, by name and member, in declaration order. The JSON encoding and the debug rendering
// both walk these lists, so the two always agree on names and order.
#pragma once

#include <array>
#include <tuple>

#include "apps/word-processor/src/actions.h"

namespace word_processor::internal {

// The names of the unit variants: regions in declaration order, and the whole-table edit.
inline constexpr std::array<const char*, 3> kRegionNames = {"Body", "Header", "Footer"};
inline constexpr const char* kDeleteTableName = "Delete";

template <typename T, typename M>
struct Field {
  const char* name;
  M T::*member;
};
template <typename T, typename M>
constexpr Field<T, M> field(const char* name, M T::*member) {
  return {name, member};
}

// `Describe<T>::name` and `Describe<T>::fields` (a tuple of `Field`s) for each described type.
template <typename T>
struct Describe;

#define KELP_DESCRIBE(T, NAME, ...)                              \
  template <>                                                    \
  struct Describe<T> {                                           \
    static constexpr const char* name = NAME;                    \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }

KELP_DESCRIBE(Span, "Span", field("block", &Span::block), field("start", &Span::start),
              field("end", &Span::end));
KELP_DESCRIBE(MarkSpan, "MarkSpan", field("start", &MarkSpan::start), field("end", &MarkSpan::end),
              field("name", &MarkSpan::name), field("value", &MarkSpan::value));
KELP_DESCRIBE(ClipBlock, "ClipBlock", field("kind", &ClipBlock::kind),
              field("text", &ClipBlock::text), field("marks", &ClipBlock::marks),
              field("level", &ClipBlock::level), field("ordered", &ClipBlock::ordered),
              field("align", &ClipBlock::align));
KELP_DESCRIBE(TocTarget, "TocTarget", field("heading", &TocTarget::heading),
              field("level", &TocTarget::level), field("text", &TocTarget::text),
              field("page", &TocTarget::page));
KELP_DESCRIBE(InsertRow, "InsertRow", field("at", &InsertRow::at));
KELP_DESCRIBE(InsertColumn, "InsertColumn", field("at", &InsertColumn::at));
KELP_DESCRIBE(DeleteRow, "DeleteRow", field("row", &DeleteRow::row));
KELP_DESCRIBE(DeleteColumn, "DeleteColumn", field("column", &DeleteColumn::column));

namespace a = act;
KELP_DESCRIBE(a::SpliceText, "SpliceText", field("region", &a::SpliceText::region),
              field("block", &a::SpliceText::block), field("at", &a::SpliceText::at),
              field("del", &a::SpliceText::del), field("ins", &a::SpliceText::ins));
KELP_DESCRIBE(a::ReplaceSelection, "ReplaceSelection",
              field("region", &a::ReplaceSelection::region),
              field("start_block", &a::ReplaceSelection::start_block),
              field("start", &a::ReplaceSelection::start),
              field("end_block", &a::ReplaceSelection::end_block),
              field("end", &a::ReplaceSelection::end), field("ins", &a::ReplaceSelection::ins));
KELP_DESCRIBE(a::SetMark, "SetMark", field("region", &a::SetMark::region),
              field("spans", &a::SetMark::spans), field("name", &a::SetMark::name),
              field("value", &a::SetMark::value), field("also_clear", &a::SetMark::also_clear));
KELP_DESCRIBE(a::SetParagraphStyle, "SetParagraphStyle",
              field("region", &a::SetParagraphStyle::region),
              field("blocks", &a::SetParagraphStyle::blocks),
              field("kind", &a::SetParagraphStyle::kind),
              field("level", &a::SetParagraphStyle::level),
              field("ordered", &a::SetParagraphStyle::ordered));
KELP_DESCRIBE(a::ApplyNamedStyle, "ApplyNamedStyle", field("region", &a::ApplyNamedStyle::region),
              field("blocks", &a::ApplyNamedStyle::blocks),
              field("style", &a::ApplyNamedStyle::style), field("kind", &a::ApplyNamedStyle::kind),
              field("level", &a::ApplyNamedStyle::level),
              field("ordered", &a::ApplyNamedStyle::ordered));
KELP_DESCRIBE(a::SetBlockAttr, "SetBlockAttr", field("region", &a::SetBlockAttr::region),
              field("blocks", &a::SetBlockAttr::blocks), field("key", &a::SetBlockAttr::key),
              field("value", &a::SetBlockAttr::value));
KELP_DESCRIBE(a::SetPageMargins, "SetPageMargins", field("top", &a::SetPageMargins::top),
              field("right", &a::SetPageMargins::right),
              field("bottom", &a::SetPageMargins::bottom), field("left", &a::SetPageMargins::left));
KELP_DESCRIBE(a::SetStyleProperty, "SetStyleProperty", field("style", &a::SetStyleProperty::style),
              field("key", &a::SetStyleProperty::key), field("value", &a::SetStyleProperty::value));
KELP_DESCRIBE(a::DeleteStyle, "DeleteStyle", field("style", &a::DeleteStyle::style),
              field("fallback_blocks", &a::DeleteStyle::fallback_blocks));
KELP_DESCRIBE(a::SetImageCrop, "SetImageCrop", field("block", &a::SetImageCrop::block),
              field("left", &a::SetImageCrop::left), field("top", &a::SetImageCrop::top),
              field("right", &a::SetImageCrop::right), field("bottom", &a::SetImageCrop::bottom));
KELP_DESCRIBE(a::SetImageSize, "SetImageSize", field("block", &a::SetImageSize::block),
              field("width", &a::SetImageSize::width), field("height", &a::SetImageSize::height));
KELP_DESCRIBE(a::SetImagePlacement, "SetImagePlacement",
              field("block", &a::SetImagePlacement::block),
              field("anchor", &a::SetImagePlacement::anchor),
              field("wrap", &a::SetImagePlacement::wrap), field("x", &a::SetImagePlacement::x),
              field("y", &a::SetImagePlacement::y), field("page", &a::SetImagePlacement::page));
KELP_DESCRIBE(a::InsertTable, "InsertTable", field("after", &a::InsertTable::after),
              field("rows", &a::InsertTable::rows), field("cols", &a::InsertTable::cols));
KELP_DESCRIBE(a::EditTable, "EditTable", field("table", &a::EditTable::table),
              field("edit", &a::EditTable::edit));
KELP_DESCRIBE(a::InsertImage, "InsertImage", field("block", &a::InsertImage::block),
              field("at", &a::InsertImage::at), field("bytes", &a::InsertImage::bytes),
              field("width", &a::InsertImage::width), field("height", &a::InsertImage::height));
KELP_DESCRIBE(a::InsertPageBreak, "InsertPageBreak", field("region", &a::InsertPageBreak::region),
              field("block", &a::InsertPageBreak::block), field("at", &a::InsertPageBreak::at));
KELP_DESCRIBE(a::SplitBlock, "SplitBlock", field("region", &a::SplitBlock::region),
              field("block", &a::SplitBlock::block), field("at", &a::SplitBlock::at),
              field("kind", &a::SplitBlock::kind), field("ordered", &a::SplitBlock::ordered));
KELP_DESCRIBE(a::InsertField, "InsertField", field("region", &a::InsertField::region),
              field("block", &a::InsertField::block), field("at", &a::InsertField::at),
              field("field", &a::InsertField::field));
KELP_DESCRIBE(a::GenerateToc, "GenerateToc", field("entries", &a::GenerateToc::entries));
KELP_DESCRIBE(a::PasteFragment, "PasteFragment", field("region", &a::PasteFragment::region),
              field("start_block", &a::PasteFragment::start_block),
              field("start", &a::PasteFragment::start),
              field("end_block", &a::PasteFragment::end_block),
              field("end", &a::PasteFragment::end), field("blocks", &a::PasteFragment::blocks),
              field("adopt_first_style", &a::PasteFragment::adopt_first_style));
KELP_DESCRIBE(a::InsertParagraph, "InsertParagraph", field("after", &a::InsertParagraph::after),
              field("text", &a::InsertParagraph::text));
KELP_DESCRIBE(a::RemoveBlocks, "RemoveBlocks", field("blocks", &a::RemoveBlocks::blocks));
KELP_DESCRIBE(a::ReplaceBody, "ReplaceBody", field("markdown", &a::ReplaceBody::markdown));
KELP_DESCRIBE(a::AcceptChanges, "AcceptChanges", field("id", &a::AcceptChanges::id));
KELP_DESCRIBE(a::RejectChanges, "RejectChanges", field("id", &a::RejectChanges::id));
KELP_DESCRIBE(a::ResolveComment, "ResolveComment", field("id", &a::ResolveComment::id));
KELP_DESCRIBE(a::AddComment, "AddComment", field("block", &a::AddComment::block),
              field("start", &a::AddComment::start), field("end", &a::AddComment::end),
              field("author", &a::AddComment::author), field("date", &a::AddComment::date),
              field("text", &a::AddComment::text));
KELP_DESCRIBE(a::ReplyToComment, "ReplyToComment", field("comment", &a::ReplyToComment::comment),
              field("author", &a::ReplyToComment::author), field("date", &a::ReplyToComment::date),
              field("text", &a::ReplyToComment::text));
KELP_DESCRIBE(op::Open, "Open", field("path", &op::Open::path));
KELP_DESCRIBE(op::Save, "Save", field("path", &op::Save::path));
KELP_DESCRIBE(op::SaveAs, "SaveAs", field("path", &op::SaveAs::path));
KELP_DESCRIBE(op::NavigateTo, "NavigateTo", field("block", &op::NavigateTo::block),
              field("start", &op::NavigateTo::start), field("end", &op::NavigateTo::end));
KELP_DESCRIBE(op::ShowRevision, "ShowRevision", field("index", &op::ShowRevision::index));
#undef KELP_DESCRIBE

}  // namespace word_processor::internal
