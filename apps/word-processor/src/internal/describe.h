// What each record, variant and enum of the word processor's vocabulary holds: its name and its
// fields, by name and member, in declaration order, and how each variant is written. The JSON
// encoding (`codec.cc`, through runtime/actions/json_codec.h) and the debug rendering both walk
// these descriptions, so the two always agree on names and order.
#pragma once

#include "apps/word-processor/src/actions.h"
#include "runtime/actions/describe.h"

namespace kelp_actions::describe {

// Regions in declaration order.
KELP_DESCRIBE_ENUM(word_processor::Region, "Region", "Body", "Header", "Footer");

// Mark and property values: `{"Bool": true}`, `{"Int": 3}`, `{"Float": 1.5}`, `{"Str": "x"}`.
KELP_DESCRIBE_NEWTYPE(word_processor::MarkBool, "Bool", value);
// The mark and property newtypes reuse the tags Bool, Int and Str, so the enclosing variant, not
// the tag, decides whether a value is a mark or a property.
KELP_DESCRIBE_NEWTYPE(word_processor::MarkInt, "Int", value);
KELP_DESCRIBE_NEWTYPE(word_processor::MarkStr, "Str", value);
// A MarkValue holds one of the three mark newtypes. Inside SetMark it is optional and renders as
// Some(Str("#top")) or None, and an absent value removes the mark.
KELP_DESCRIBE_VARIANT(word_processor::MarkValue, "MarkValue");
KELP_DESCRIBE_NEWTYPE(word_processor::PropBool, "Bool", value);
KELP_DESCRIBE_NEWTYPE(word_processor::PropInt, "Int", value);
// Float exists only among property values; the debug text writes 1.5 as Float(1.5).
KELP_DESCRIBE_NEWTYPE(word_processor::PropFloat, "Float", value);
KELP_DESCRIBE_NEWTYPE(word_processor::PropStr, "Str", value);
KELP_DESCRIBE_VARIANT(word_processor::PropertyValue, "PropertyValue");

// Table edits: the edits with fields externally tagged, the whole-table edit the bare "Delete".
KELP_DESCRIBE_UNIT(word_processor::DeleteTable, "Delete");
KELP_DESCRIBE_VARIANT(word_processor::TableEdit, "TableEdit");

// The quoted names here are both the JSON keys and the debug labels, so renaming one changes the
// encoding of every action that contains it.
KELP_DESCRIBE(word_processor::Span, "Span", field("block", &Self::block),
              field("start", &Self::start), field("end", &Self::end));
// start and end are relative to the start of the clip block's own text; pasting adds the insertion
// offset to both.
KELP_DESCRIBE(word_processor::MarkSpan, "MarkSpan", field("start", &Self::start),
              field("end", &Self::end), field("name", &Self::name), field("value", &Self::value));
// When pasted, every block after the first takes this kind, and the first takes it only under
// adopt_first_style. Level, ordered and align are applied only when present.
KELP_DESCRIBE(word_processor::ClipBlock, "ClipBlock", field("kind", &Self::kind),
              field("text", &Self::text), field("marks", &Self::marks),
              field("level", &Self::level), field("ordered", &Self::ordered),
              field("align", &Self::align));
// page is optional and renders as None; when set, the generated entry appends it after a run of
// dots.
KELP_DESCRIBE(word_processor::TocTarget, "TocTarget", field("heading", &Self::heading),
              field("level", &Self::level), field("text", &Self::text), field("page", &Self::page));
// at is the index to insert at; the catalogue passes the current row or column count to append at
// the end.
KELP_DESCRIBE(word_processor::InsertRow, "InsertRow", field("at", &Self::at));
KELP_DESCRIBE(word_processor::InsertColumn, "InsertColumn", field("at", &Self::at));
// The deletes name their index row and column, unlike the inserts, which use at.
KELP_DESCRIBE(word_processor::DeleteRow, "DeleteRow", field("row", &Self::row));
KELP_DESCRIBE(word_processor::DeleteColumn, "DeleteColumn", field("column", &Self::column));

// del counts the units removed at at before ins is put in their place.
KELP_DESCRIBE(word_processor::act::SpliceText, "SpliceText", field("region", &Self::region),
              field("block", &Self::block), field("at", &Self::at), field("del", &Self::del),
              field("ins", &Self::ins));
KELP_DESCRIBE(word_processor::act::ReplaceSelection, "ReplaceSelection",
              field("region", &Self::region), field("start_block", &Self::start_block),
              field("start", &Self::start), field("end_block", &Self::end_block),
              field("end", &Self::end), field("ins", &Self::ins));
// Every also_clear name is removed on each span before name is set, or removed when value is
// absent.
KELP_DESCRIBE(word_processor::act::SetMark, "SetMark", field("region", &Self::region),
              field("spans", &Self::spans), field("name", &Self::name),
              field("value", &Self::value), field("also_clear", &Self::also_clear));
KELP_DESCRIBE(word_processor::act::SetParagraphStyle, "SetParagraphStyle",
              field("region", &Self::region), field("blocks", &Self::blocks),
              field("kind", &Self::kind), field("level", &Self::level),
              field("ordered", &Self::ordered));
// kind is optional here; without it only the style name is applied, and level and ordered are
// ignored.
KELP_DESCRIBE(word_processor::act::ApplyNamedStyle, "ApplyNamedStyle",
              field("region", &Self::region), field("blocks", &Self::blocks),
              field("style", &Self::style), field("kind", &Self::kind),
              field("level", &Self::level), field("ordered", &Self::ordered));
KELP_DESCRIBE(word_processor::act::SetBlockAttr, "SetBlockAttr", field("region", &Self::region),
              field("blocks", &Self::blocks), field("key", &Self::key),
              field("value", &Self::value));
// Each side is stored as its own decimal string in the document metadata.
KELP_DESCRIBE(word_processor::act::SetPageMargins, "SetPageMargins", field("top", &Self::top),
              field("right", &Self::right), field("bottom", &Self::bottom),
              field("left", &Self::left));
KELP_DESCRIBE(word_processor::act::SetStyleProperty, "SetStyleProperty",
              field("style", &Self::style), field("key", &Self::key), field("value", &Self::value));
// fallback_blocks are body blocks whose style is cleared before the style itself is tombstoned.
KELP_DESCRIBE(word_processor::act::DeleteStyle, "DeleteStyle", field("style", &Self::style),
              field("fallback_blocks", &Self::fallback_blocks));
// The sides are stored as the integer attributes crop_left, crop_top, crop_right and crop_bottom,
// which the catalogue reads back clamped.
KELP_DESCRIBE(word_processor::act::SetImageCrop, "SetImageCrop", field("block", &Self::block),
              field("left", &Self::left), field("top", &Self::top), field("right", &Self::right),
              field("bottom", &Self::bottom));
KELP_DESCRIBE(word_processor::act::SetImageSize, "SetImageSize", field("block", &Self::block),
              field("width", &Self::width), field("height", &Self::height));
// anchor and wrap are plain strings; the catalogue uses page with none, and paragraph with left or
// right.
KELP_DESCRIBE(word_processor::act::SetImagePlacement, "SetImagePlacement",
              field("block", &Self::block), field("anchor", &Self::anchor),
              field("wrap", &Self::wrap), field("x", &Self::x), field("y", &Self::y),
              field("page", &Self::page));
KELP_DESCRIBE(word_processor::act::InsertTable, "InsertTable", field("after", &Self::after),
              field("rows", &Self::rows), field("cols", &Self::cols));
KELP_DESCRIBE(word_processor::act::EditTable, "EditTable", field("table", &Self::table),
              field("edit", &Self::edit));
// bytes render as a number list such as [0, 255]; width and height are optional and are written
// only when present.
KELP_DESCRIBE(word_processor::act::InsertImage, "InsertImage", field("block", &Self::block),
              field("at", &Self::at), field("bytes", &Self::bytes), field("width", &Self::width),
              field("height", &Self::height));
KELP_DESCRIBE(word_processor::act::InsertPageBreak, "InsertPageBreak",
              field("region", &Self::region), field("block", &Self::block), field("at", &Self::at));
KELP_DESCRIBE(word_processor::act::SplitBlock, "SplitBlock", field("region", &Self::region),
              field("block", &Self::block), field("at", &Self::at), field("kind", &Self::kind),
              field("ordered", &Self::ordered));
KELP_DESCRIBE(word_processor::act::InsertField, "InsertField", field("region", &Self::region),
              field("block", &Self::block), field("at", &Self::at), field("field", &Self::field));
// Generating removes every earlier table-of-contents paragraph, then writes one paragraph per
// entry, in entry order.
KELP_DESCRIBE(word_processor::act::GenerateToc, "GenerateToc", field("entries", &Self::entries));
// The range from start_block and start to end_block and end is cleared before the blocks are
// pasted. adopt_first_style lets the first clip reshape the start block.
KELP_DESCRIBE(word_processor::act::PasteFragment, "PasteFragment", field("region", &Self::region),
              field("start_block", &Self::start_block), field("start", &Self::start),
              field("end_block", &Self::end_block), field("end", &Self::end),
              field("blocks", &Self::blocks), field("adopt_first_style", &Self::adopt_first_style));
KELP_DESCRIBE(word_processor::act::InsertParagraph, "InsertParagraph", field("after", &Self::after),
              field("text", &Self::text));
KELP_DESCRIBE(word_processor::act::RemoveBlocks, "RemoveBlocks", field("blocks", &Self::blocks));
KELP_DESCRIBE(word_processor::act::ReplaceBody, "ReplaceBody", field("markdown", &Self::markdown));
// An absent id settles every change listed in the writer state, a present one only that change;
// RejectChanges follows the same rule.
KELP_DESCRIBE(word_processor::act::AcceptChanges, "AcceptChanges", field("id", &Self::id));
KELP_DESCRIBE(word_processor::act::RejectChanges, "RejectChanges", field("id", &Self::id));
KELP_DESCRIBE(word_processor::act::ResolveComment, "ResolveComment", field("id", &Self::id));
KELP_DESCRIBE(word_processor::act::AddComment, "AddComment", field("block", &Self::block),
              field("start", &Self::start), field("end", &Self::end),
              field("author", &Self::author), field("date", &Self::date),
              field("text", &Self::text));
KELP_DESCRIBE(word_processor::act::ReplyToComment, "ReplyToComment",
              field("comment", &Self::comment), field("author", &Self::author),
              field("date", &Self::date), field("text", &Self::text));
KELP_DESCRIBE(word_processor::op::Open, "Open", field("path", &Self::path));
KELP_DESCRIBE(word_processor::op::Save, "Save", field("path", &Self::path));
KELP_DESCRIBE(word_processor::op::SaveAs, "SaveAs", field("path", &Self::path));
// A selection within one block, such as a search hit or a whole table cell.
KELP_DESCRIBE(word_processor::op::NavigateTo, "NavigateTo", field("block", &Self::block),
              field("start", &Self::start), field("end", &Self::end));
// index counts from the start of the full revision history, even when the catalogue lists only the
// newest revisions.
KELP_DESCRIBE(word_processor::op::ShowRevision, "ShowRevision", field("index", &Self::index));

// The unit operations are bare names ("Find", "ZoomIn"), in declaration order; the others are
// externally tagged.
KELP_DESCRIBE_ENUM(word_processor::op::Unit, "unit operation", "Find", "ZoomIn", "ZoomOut",
                   "ZoomReset", "ToggleSpellcheck", "ToggleMarkup", "ToggleStyles", "ToggleRuler",
                   "ToggleOutline", "ToggleHistory");

// Each action is written tagged by its record name, as in AcceptChanges { id: None }.
KELP_DESCRIBE_VARIANT(word_processor::WordProcessorAction, "WordProcessorAction");
// Operations mix bare unit names with tagged records such as NavigateTo and ShowRevision.
KELP_DESCRIBE_VARIANT(word_processor::WordProcessorOperation, "WordProcessorOperation");

}  // namespace kelp_actions::describe
