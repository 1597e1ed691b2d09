/*
 * Applies a decoded word-processor action to a mutable document. apply_effects visits the action
 * with an Effects functor holding the DocMut, the WriterState describing the document before the
 * action, and the id generator. Each handler turns its action into a sequence of DocMut calls and
 * returns the first failure without running later steps. Block lists are sorted first, so input
 * order never changes call order. replace_range and split_block are shared by the selection,
 * paste, image, page-break and split handlers.
 */
#include "apps/word-processor/src/internal/effects.h"

#include <algorithm>
#include <charconv>

#include "runtime/base/text.h"
#include "runtime/folio/markdown.h"
#include "runtime/folio/review.h"

namespace word_processor::internal {

namespace model = folio::model;
using folio::DocMut;
using folio::IdGen;
using kelp::Result;

namespace {

// Each alternative wraps one value, which the visit passes unchanged to the ScalarValue
// constructor.
crdt::ScalarValue to_scalar(const MarkValue& value) {
  return std::visit([](const auto& v) { return crdt::ScalarValue(v.value); }, value);
}

model::AttrValue to_attr(const PropertyValue& value) {
  return std::visit([](const auto& v) { return model::AttrValue(v.value); }, value);
}

// Takes the list by value, so the caller's order is untouched; sorting makes the call order depend
// only on which ids are given.
std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::ranges::sort(ids);
  return ids;
}

// Shortest decimal text that reads back as the same number: 72 -> "72", 72.5 -> "72.5".
std::string decimal(double value) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, end);
}

// Removes (start block, start) to (end block, end) and puts `ins` there: the end block's tail
// joins the start block, the blocks after it up to the end block are removed.
Result<void> replace_range(DocMut& doc, const WriterState& state, Region where,
                           const std::string& start_block, std::uint64_t start,
                           const std::string& end_block, std::uint64_t end, std::string_view ins) {
  const auto region = to_model(where);
  // Within one block this is a single splice that deletes end - start units, so start 2 and end 5
  // removes 3.
  if (start_block == end_block) {
    return doc.splice_text_in(region, start_block, start, end - start, ins);
  }
  const auto& blocks = state.region(where).blocks;
  // Positions come from the state, so both blocks must be listed in that region, with the start
  // block first, for the loop below to remove the right blocks.
  const auto first = *state.region(where).position(start_block);
  const auto last = *state.region(where).position(end_block);
  KELP_ASSIGN_OR_RETURN(auto end_text, model::block_text(doc.document(), doc.handles(), region, end_block));
  // For example, start block a reads Hello with start 2, end block c reads World with end 3, and
  // ins is X. The tail is ld, a becomes HeXld, and every block after a through c is tombstoned.
  const std::string tail = end_text.substr(kelp::byte_offset(end_text, end));
  // The start block's length comes from the state, and the splice deletes from start to the end of
  // that block.
  const auto start_length = blocks[first].length;
  std::string joined(ins);
  joined += tail;
  KELP_TRY(doc.splice_text_in(region, start_block, start, start_length - start, joined));
  // The end block is tombstoned too, since its tail has already been copied into the start block.
  for (auto at = first + 1; at <= last; ++at) KELP_TRY(doc.tombstone_block_in(region, blocks[at].id));
  return {};
}

std::string toc_text(const TocTarget& entry) {
  std::string out;
  // Two spaces per level above 1, then the trimmed text and the optional page. Level 2, Intro and
  // page 4 give two spaces, Intro, the dots, then 4; level 1 or below gets no indent.
  for (std::int64_t i = 1; i < entry.level; ++i) out += "  ";
  out += kelp::trim(entry.text);
  if (entry.page) out += " .......... " + std::to_string(*entry.page);
  return out;
}

// One operator() per action alternative. The members are references, so an Effects value must not
// outlive the visit in apply_effects.
struct Effects {
  DocMut& doc;
  const WriterState& state;
  IdGen& ids;

  Result<void> operator()(const act::SpliceText& a) {
    return doc.splice_text_in(to_model(a.region), a.block, a.at, a.del, a.ins);
  }
  Result<void> operator()(const act::ReplaceSelection& a) {
    return replace_range(doc, state, a.region, a.start_block, a.start, a.end_block, a.end,
                         a.ins);
  }
  Result<void> operator()(const act::SetMark& a) {
    auto spans = a.spans;
    // Spans are copied and sorted by block, start and end. Because also_clear runs first on each
    // span, a name listed both there and as name ends up set when a value is given.
    std::ranges::sort(spans, {}, [](const Span& s) { return std::tie(s.block, s.start, s.end); });
    const auto region = to_model(a.region);
    for (const auto& s : spans) {
      for (const auto& name : a.also_clear) KELP_TRY(doc.remove_mark(region, s.block, s.start, s.end, name));
      if (a.value) {
        KELP_TRY(doc.set_mark(region, s.block, s.start, s.end, a.name, to_scalar(*a.value)));
      } else {
        KELP_TRY(doc.remove_mark(region, s.block, s.start, s.end, a.name));
      }
    }
    return {};
  }
  // kind is always written; level and ordered are written only when given, otherwise the block's
  // existing attributes stay.
  Result<void> set_shape(model::Region region, const std::string& block, const std::string& kind,
                         std::optional<std::int64_t> level, std::optional<bool> ordered) {
    KELP_TRY(doc.set_kind(region, block, kind));
    if (level) KELP_TRY(doc.set_attr(region, block, "level", *level));
    if (ordered) KELP_TRY(doc.set_attr(region, block, "ordered", *ordered));
    return {};
  }
  Result<void> operator()(const act::SetParagraphStyle& a) {
    for (const auto& block : sorted(a.blocks)) {
      KELP_TRY(set_shape(to_model(a.region), block, a.kind, a.level, a.ordered));
    }
    return {};
  }
  Result<void> operator()(const act::ApplyNamedStyle& a) {
    const auto region = to_model(a.region);
    for (const auto& block : sorted(a.blocks)) {
      if (a.kind) KELP_TRY(set_shape(region, block, *a.kind, a.level, a.ordered));
      // The style name is written after any shape change, for each block in sorted order.
      KELP_TRY(doc.set_style(region, block, a.style));
    }
    return {};
  }
  Result<void> operator()(const act::SetBlockAttr& a) {
    for (const auto& block : sorted(a.blocks)) {
      KELP_TRY(doc.set_attr(to_model(a.region), block, a.key, to_attr(a.value)));
    }
    return {};
  }
  Result<void> operator()(const act::SetPageMargins& a) {
    // Margins are stored as shortest decimal text, so 72 is stored as 72 and 72.5 as 72.5.
    KELP_TRY(doc.set_meta_str("page_margin_top", decimal(a.top)));
    KELP_TRY(doc.set_meta_str("page_margin_right", decimal(a.right)));
    KELP_TRY(doc.set_meta_str("page_margin_bottom", decimal(a.bottom)));
    return doc.set_meta_str("page_margin_left", decimal(a.left));
  }
  Result<void> operator()(const act::SetStyleProperty& a) {
    return doc.set_style_props(a.style, {{a.key, to_attr(a.value)}});
  }
  Result<void> operator()(const act::DeleteStyle& a) {
    // Only body blocks are cleared, to an empty style name, before the style is tombstoned.
    for (const auto& block : sorted(a.fallback_blocks)) {
      KELP_TRY(doc.set_style(model::Region::kBody, block, ""));
    }
    return doc.tombstone_style(a.style);
  }
  // Writes body-region attributes in list order and stops at the first failing key.
  Result<void> set_body_attrs(const std::string& block,
                              std::initializer_list<std::pair<const char*, model::AttrValue>> attrs) {
    for (const auto& [key, value] : attrs) KELP_TRY(doc.set_attr(model::Region::kBody, block, key, value));
    return {};
  }
  Result<void> operator()(const act::SetImageCrop& a) {
    return set_body_attrs(a.block, {{"crop_left", a.left}, {"crop_top", a.top},
                                    {"crop_right", a.right}, {"crop_bottom", a.bottom}});
  }
  Result<void> operator()(const act::SetImageSize& a) {
    return set_body_attrs(a.block, {{"width", a.width}, {"height", a.height}});
  }
  Result<void> operator()(const act::SetImagePlacement& a) {
    return set_body_attrs(a.block, {{"anchor", a.anchor}, {"wrap", a.wrap}, {"offset_x", a.x},
                                    {"offset_y", a.y}, {"page", a.page}});
  }
  Result<void> operator()(const act::InsertTable& a) {
    // Cells are inserted row by row, each after the previous, and share one minted table id; a 2
    // by 3 table gives (0,0), (0,1), (0,2), then (1,0). Zero rows or columns inserts no cells but
    // still mints an id.
    const auto table = ids.mint("tbl");
    std::string after = a.after;
    for (std::uint64_t row = 0; row < a.rows; ++row) {
      for (std::uint64_t col = 0; col < a.cols; ++col) {
        KELP_ASSIGN_OR_RETURN(after, doc.insert_block(after, "cell", ids));
        KELP_TRY(set_body_attrs(after, {{"table", table},
                                        {"row", static_cast<std::int64_t>(row)},
                                        {"col", static_cast<std::int64_t>(col)}}));
      }
    }
    return {};
  }
  Result<void> operator()(const act::EditTable& a) { return edit_table(doc, state, ids, a); }
  Result<void> operator()(const act::InsertImage& a) {
    // The bytes are stored as a blob first, and the image block keeps only its hash.
    KELP_ASSIGN_OR_RETURN(auto hash, doc.put_blob(crdt::ByteView(a.bytes)));
    // The tail goes into a new paragraph first; the image then goes between the two halves.
    KELP_TRY(split_block(doc, model::Region::kBody, a.block, a.at, "paragraph", ids));
    KELP_ASSIGN_OR_RETURN(auto image, doc.insert_block(a.block, "image", ids));
    KELP_TRY(doc.set_attr(model::Region::kBody, image, "blob", hash));
    // Width and height are written only when given.
    if (a.width) KELP_TRY(doc.set_attr(model::Region::kBody, image, "width", *a.width));
    if (a.height) KELP_TRY(doc.set_attr(model::Region::kBody, image, "height", *a.height));
    return {};
  }
  Result<void> operator()(const act::InsertPageBreak& a) {
    const auto region = to_model(a.region);
    // The new block holding the text after at carries page_break_before, so the break falls before
    // that text.
    KELP_ASSIGN_OR_RETURN(auto block, split_block(doc, region, a.block, a.at, "paragraph", ids));
    return doc.set_attr(region, block, "page_break_before", true);
  }
  Result<void> operator()(const act::SplitBlock& a) {
    const auto region = to_model(a.region);
    KELP_ASSIGN_OR_RETURN(auto block, split_block(doc, region, a.block, a.at, a.kind, ids));
    // The new block takes a.kind; ordered is written only when given.
    if (a.ordered) KELP_TRY(doc.set_attr(region, block, "ordered", *a.ordered));
    return {};
  }
  Result<void> operator()(const act::InsertField& a) {
    return doc.insert_page_number_field(to_model(a.region), a.block, a.at);
  }
  Result<void> operator()(const act::GenerateToc& a) {
    // Earlier table-of-contents blocks are found in the state snapshot and tombstoned first, so
    // regenerating replaces the old entries rather than adding to them. With no entries, only the
    // removal happens.
    for (const auto& block : state.body.blocks) {
      if (block.flag("toc")) KELP_TRY(doc.tombstone_block_in(model::Region::kBody, block.id));
    }
    std::optional<std::string> after;
    for (const auto& entry : a.entries) {
      // The first entry is inserted with no predecessor and each later one after the entry before
      // it, so the entries keep their given order.
      KELP_ASSIGN_OR_RETURN(auto block, doc.insert_block(after, "paragraph", ids));
      KELP_TRY(set_body_attrs(block, {{"toc", true}, {"toc_level", entry.level},
                                      {"toc_heading", entry.heading}}));
      KELP_TRY(doc.splice_text(block, 0, 0, toc_text(entry)));
      after = block;
    }
    return {};
  }
  Result<void> operator()(const act::PasteFragment& a);
  Result<void> operator()(const act::InsertParagraph& a) {
    KELP_ASSIGN_OR_RETURN(auto block, doc.insert_block(a.after, "paragraph", ids));
    // Empty text leaves the new paragraph without a splice.
    if (!a.text.empty()) KELP_TRY(doc.splice_text(block, 0, 0, a.text));
    return {};
  }
  Result<void> operator()(const act::RemoveBlocks& a) {
    for (const auto& block : sorted(a.blocks)) KELP_TRY(doc.tombstone_block_in(model::Region::kBody, block));
    return {};
  }
  Result<void> operator()(const act::ReplaceBody& a) {
    // Every body block in the state is tombstoned before the Markdown import.
    for (const auto& block : state.body.blocks) KELP_TRY(doc.tombstone_block_in(model::Region::kBody, block.id));
    KELP_TRY(folio::codecs::markdown::MarkdownCodec::import(doc, a.markdown, ids));
    return {};
  }
  // With an id only that change is settled; otherwise every change in the state is settled in
  // order, and the first failure stops the loop.
  Result<void> settle(const std::optional<std::string>& id, bool accept) {
    const auto settle_one = [&](std::string_view one) {
      return accept ? doc.accept_change(one) : doc.reject_change(one);
    };
    if (id) return settle_one(*id);
    for (const auto& change : state.changes) KELP_TRY(settle_one(change));
    return {};
  }
  Result<void> operator()(const act::AcceptChanges& a) { return settle(a.id, true); }
  Result<void> operator()(const act::RejectChanges& a) { return settle(a.id, false); }
  Result<void> operator()(const act::ResolveComment& a) {
    // Reply ids are read before the comment is tombstoned; if that read fails, nothing has been
    // changed yet.
    KELP_ASSIGN_OR_RETURN(auto replies, model::comment_reply_ids(doc.document(), doc.handles(), a.id));
    KELP_TRY(doc.tombstone_comment(a.id));
    for (const auto& reply : replies) KELP_TRY(doc.delete_reply(reply));
    return {};
  }
  Result<void> operator()(const act::AddComment& a) {
    // The comment is anchored first, and its text then becomes a block under the new comment id.
    KELP_ASSIGN_OR_RETURN(auto id, doc.insert_comment(a.block, a.start, a.end, a.author, a.date, ids));
    KELP_TRY(doc.add_comment_block(id, a.text, ids));
    return {};
  }
  Result<void> operator()(const act::ReplyToComment& a) {
    KELP_TRY(doc.add_reply(a.comment, a.author, a.date, a.text, ids));
    return {};
  }
};

// Clears the range, then inserts the clips: the first at start in the start block, each later one
// after splitting at the running offset, so the rest of the start block ends up after the last
// clip. For example, abXYZ at 2 with clips 12 and 34 gives ab12, then 34XYZ.
Result<void> Effects::operator()(const act::PasteFragment& a) {
  const auto region = to_model(a.region);
  KELP_TRY(replace_range(doc, state, a.region, a.start_block, a.start, a.end_block, a.end, ""));
  std::string current = a.start_block;
  std::uint64_t offset = a.start;
  for (std::size_t i = 0; i < a.blocks.size(); ++i) {
    const auto& clip = a.blocks[i];
    if (i > 0) {
      KELP_ASSIGN_OR_RETURN(current, split_block(doc, region, current, offset, "paragraph", ids));
      offset = 0;
    }
    KELP_TRY(doc.splice_text_in(region, current, offset, 0, clip.text));
    for (const auto& m : clip.marks) {
      // Mark offsets are relative to the clip, so each one is shifted by the insertion point.
      KELP_TRY(doc.set_mark(region, current, offset + m.start, offset + m.end, m.name, to_scalar(m.value)));
    }
    if (i > 0 || a.adopt_first_style) {
      KELP_TRY(set_shape(region, current, clip.kind, clip.level, clip.ordered));
      if (clip.align) KELP_TRY(doc.set_attr(region, current, "align", *clip.align));
    }
    // The offset advances by the clip's scalar count, so the next split falls just after the
    // inserted text.
    offset += kelp::scalar_count(clip.text);
  }
  return {};
}

}  // namespace

// Moves the text after at into a new block of the given kind placed right after, and returns its
// id; Hello split at 2 leaves He, with llo in the new block. With an empty tail the new block is
// empty and neither splice runs.
Result<std::string> split_block(DocMut& doc, model::Region region, std::string_view block,
                                std::uint64_t at, std::string_view kind, IdGen& ids) {
  KELP_ASSIGN_OR_RETURN(auto text, model::block_text(doc.document(), doc.handles(), region, block));
  const std::string tail = text.substr(kelp::byte_offset(text, at));
  const auto tail_chars = kelp::scalar_count(tail);
  if (tail_chars > 0) KELP_TRY(doc.splice_text_in(region, block, at, tail_chars, ""));
  KELP_ASSIGN_OR_RETURN(auto next, doc.insert_block_in(region, block, kind, ids));
  if (tail_chars > 0) KELP_TRY(doc.splice_text_in(region, next, 0, 0, tail));
  return next;
}

// state must describe the document before this action, since several handlers read their block
// lists and change ids from it.
Result<void> apply_effects(DocMut& doc, const WriterState& state, IdGen& ids,
                           const WordProcessorAction& action) {
  return std::visit(Effects{doc, state, ids}, action);
}

}  // namespace word_processor::internal
