/*
 * Builds read-only views of a rich-text document's review data: comments with their joined text
 * and anchor, single replies, tracked changes, and the properties of a named style. Each function
 * works from the model's handles and reads fields through read_obj and read_str, filling absent
 * string fields with defaults rather than failing. Id order and anchors come from comment_ids,
 * change_ids and comment_range, and their errors are passed straight back to the caller.
 */
#include "runtime/folio/review.h"

namespace folio::model {

using crdt::Document;
using crdt::ObjId;
using crdt::ObjType;
using kelp::Result;

namespace {

// Walks the blocks list in order and skips entries that are not maps, are flagged deleted, or have
// no text object. The remaining texts are joined with single spaces, so blocks "Hi" and "there"
// give "Hi there". A list that cannot be read yields an empty string.
std::string joined_block_texts(const Document& doc, ObjId blocks) {
  std::string out;
  for (const auto& item : doc.list_items(blocks).value_or(std::vector<crdt::Value>{})) {
    const auto* ref = std::get_if<crdt::ObjectRef>(&item);
    if (ref == nullptr || ref->type != ObjType::kMap || read_flag(doc, ref->id, "deleted")) continue;
    auto text = read_obj(doc, ref->id, "text", ObjType::kText);
    if (!text) continue;
    // The separator goes in only before the second and later kept blocks, so the result has no
    // leading or trailing space.
    if (!out.empty()) out += ' ';
    out += doc.text(*text).value_or("");
  }
  return out;
}

}  // namespace

Result<std::vector<CommentView>> comments(const Document& doc, const Handles& h) {
  std::vector<CommentView> out;
  KELP_ASSIGN_OR_RETURN(auto ids, comment_ids(doc, h));
  for (auto& id : ids) {
    const auto obj = read_obj(doc, h.comments, id, ObjType::kMap);
    // Author and date default to empty strings; text starts empty and anchor unset until the steps
    // below fill them.
    CommentView view{id, read_str(doc, *obj, "author").value_or(""),
                     read_str(doc, *obj, "date").value_or(""), "", std::nullopt};
    // A comment without a blocks list keeps its empty text.
    if (auto blocks = read_obj(doc, *obj, "blocks", ObjType::kList)) {
      view.text = joined_block_texts(doc, *blocks);
    }
    // An error from the anchor lookup ends the whole listing instead of skipping that one comment.
    KELP_ASSIGN_OR_RETURN(view.anchor, comment_range(doc, h, id));
    out.push_back(std::move(view));
  }
  return out;
}

// An unknown id gives nullopt, while a known reply with unwritten fields gets empty strings for
// them.
std::optional<ReplyView> reply(const Document& doc, const Handles& h, std::string_view id) {
  auto obj = read_obj(doc, h.replies, id, ObjType::kMap);
  if (!obj) return std::nullopt;
  return ReplyView{std::string(id), read_str(doc, *obj, "author").value_or(""),
                   read_str(doc, *obj, "date").value_or(""),
                   read_str(doc, *obj, "text").value_or("")};
}

Result<std::vector<ChangeView>> changes(const Document& doc, const Handles& h) {
  std::vector<ChangeView> out;
  KELP_ASSIGN_OR_RETURN(auto ids, change_ids(doc, h));
  for (auto& id : ids) {
    const auto obj = read_obj(doc, h.changes, id, ObjType::kMap);
    // A change whose kind was never written reads as an insertion.
    out.push_back(ChangeView{id, read_str(doc, *obj, "kind").value_or("insertion"),
                             read_str(doc, *obj, "author").value_or("")});
  }
  return out;
}

// Copies each key of the style map that read_attr can turn into an AttrValue; keys it gives
// nothing for are left out without error.
std::map<std::string, AttrValue> style_props(const Document& doc, const Handles& h,
                                             std::string_view name) {
  std::map<std::string, AttrValue> out;
  auto style = read_obj(doc, h.styles, name, ObjType::kMap);
  if (!style) return out;
  for (const auto& key : doc.keys(*style).value_or(std::vector<std::string>{})) {
    if (auto value = read_attr(doc, *style, key)) out.emplace(key, std::move(*value));
  }
  return out;
}

}  // namespace folio::model
