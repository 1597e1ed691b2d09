/*
 * Applies editing operations for a folio document to its CRDT document, through doc_ and the
 * object handles in h_. h_ gives each region a blocks map and an order list: a block lives in the
 * map under its minted id and takes its place in the region by that id in the order list. Most
 * removals set a "deleted" flag rather than deleting the key, and entry treats flagged records as
 * not found. A tracked text change or a comment is both a mark on the text, named after its id,
 * and a record in the changes or comments map, and settling or tombstoning handles both halves.
 * insert_block_in remembers its last insert so that consecutive inserts can skip scanning the
 * order list.
 */
#include "runtime/folio/doc_mut.h"

#include <algorithm>

#include "runtime/folio/blobstore.h"

namespace folio {

using crdt::ObjId;
using crdt::ObjType;
using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;
using model::read_obj;
using model::read_str;

namespace {

crdt::ScalarValue to_scalar(const model::AttrValue& value) {
  // Each AttrValue alternative is converted to the matching ScalarValue alternative.
  return std::visit([](const auto& v) { return crdt::ScalarValue(v); }, value);
}

// Index of `id` in a region's order list (tombstoned blocks included), if present.
std::optional<std::size_t> order_index(const crdt::Document& doc, ObjId order, std::string_view id) {
  // A missing order list counts as length 0, so the search finds nothing instead of failing. The
  // search is linear, and unreadable or non-string entries are skipped.
  const auto len = doc.length(order).value_or(0);
  for (std::size_t i = 0; i < len; ++i) {
    auto value = doc.get(order, i);
    if (!value || !value->has_value()) continue;
    const auto* scalar = std::get_if<crdt::ScalarValue>(&**value);
    const auto* text = scalar ? std::get_if<std::string>(scalar) : nullptr;
    if (text != nullptr && *text == id) return i;
  }
  return std::nullopt;
}

// Checks a single slot; insert_block_in uses it to confirm that a cached index still holds the
// block, because the list may have changed since it was cached.
bool order_index_is(const crdt::Document& doc, ObjId order, std::size_t index, std::string_view id) {
  auto value = doc.get(order, index);
  if (!value || !value->has_value()) return false;
  const auto* scalar = std::get_if<crdt::ScalarValue>(&**value);
  const auto* text = scalar ? std::get_if<std::string>(scalar) : nullptr;
  return text != nullptr && *text == id;
}

// A record flagged "deleted" gives kNotFound just like a missing one, with the message "no " +
// what + the id.
Result<ObjId> entry(const crdt::Document& doc, ObjId map, std::string_view id, const char* what) {
  auto obj = read_obj(doc, map, id, ObjType::kMap);
  if (!obj || model::read_flag(doc, *obj, "deleted")) {
    return fail(ErrorCode::kNotFound, std::string("no ") + what + " " + std::string(id));
  }
  return *obj;
}

}  // namespace

Result<void> DocMut::splice_text(std::string_view block, std::size_t at, std::size_t del,
                                 std::string_view insert) {
  return splice_text_in(Region::kBody, block, at, del, insert);
}

Result<void> DocMut::splice_text_in(Region region, std::string_view block, std::size_t at,
                                    std::size_t del, std::string_view insert) {
  KELP_ASSIGN_OR_RETURN(auto text, region_text_obj(region, block));
  return doc_.splice_text(text, at, del, insert);
}

Result<ObjId> DocMut::text_obj(std::string_view block) { return region_text_obj(Region::kBody, block); }

Result<ObjId> DocMut::region_text_obj(Region region, std::string_view block) {
  // Errors from model::block_text_obj, such as an unknown block, pass through unchanged.
  return model::block_text_obj(doc_, h_, region, block);
}

// Gives a block map its id and kind strings, an empty text object and an empty attrs map. set_attr
// and clear_attr report kMalformed when attrs is missing, so every new block is filled here.
Result<void> DocMut::fill_block(ObjId block, std::string_view id, std::string_view kind) {
  KELP_TRY(doc_.put(block, "id", std::string(id)));
  KELP_TRY(doc_.put(block, "kind", std::string(kind)));
  KELP_TRY(doc_.put_object(block, "text", ObjType::kText));
  KELP_TRY(doc_.put_object(block, "attrs", ObjType::kMap));
  return {};
}

Result<std::string> DocMut::new_block(ObjId blocks, std::string_view kind, IdGen& ids) {
  auto id = ids.mint("b");
  // The block is only keyed in the blocks map here; placing its id in an order list is left to the
  // caller.
  KELP_ASSIGN_OR_RETURN(auto block, doc_.put_object(blocks, id, ObjType::kMap));
  KELP_TRY(fill_block(block, id, kind));
  return id;
}

Result<std::string> DocMut::insert_block(std::optional<std::string_view> after,
                                         std::string_view kind, IdGen& ids) {
  return insert_block_in(Region::kBody, after, kind, ids);
}

Result<std::string> DocMut::insert_block_in(Region region, std::optional<std::string_view> after,
                                            std::string_view kind, IdGen& ids) {
  const auto& r = h_.region(region);
  // Without `after` the block goes first, at index 0; otherwise it goes right after that block.
  // For example, after a block at index 3, at becomes 4.
  std::size_t at = 0;
  if (after) {
    std::optional<std::size_t> index;
    // Fast path: if the previous insert was in this region, `after` is the block it created, and
    // the order list still holds that id at the cached index, the scan is skipped. Successive
    // inserts that each follow the previous new block then cost one read each.
    if (last_insert_ && last_insert_->region == region && last_insert_->id == *after &&
        order_index_is(doc_, r.order, last_insert_->index, *after)) {
      index = last_insert_->index;
    } else {
      index = order_index(doc_, r.order, *after);
    }
    if (!index) return fail(ErrorCode::kNotFound, "no block " + std::string(*after));
    at = *index + 1;
  }
  KELP_ASSIGN_OR_RETURN(auto id, new_block(r.blocks, kind, ids));
  KELP_TRY(doc_.insert(r.order, at, id));
  // Caches the new block's position so that the next insert after it takes the fast path.
  last_insert_ = LastInsert{region, id, at};
  return id;
}

Result<void> DocMut::tombstone_block_in(Region region, std::string_view block) {
  KELP_ASSIGN_OR_RETURN(auto obj, model::block_obj(doc_, h_, region, block));
  // Only the flag is set; the block stays in the blocks map and keeps its slot in the order list.
  return doc_.put(obj, "deleted", true);
}

Result<void> DocMut::restore_block_in(Region region, std::string_view block) {
  // Reads the blocks map directly so that a flagged block is still found. An unflagged block
  // returns success without writing anything.
  const auto obj = model::read_obj(doc_, h_.region(region).blocks, block, ObjType::kMap);
  if (!obj) return fail(ErrorCode::kNotFound, "no block " + std::string(block));
  if (!model::read_flag(doc_, *obj, "deleted")) return {};
  return doc_.delete_key(*obj, "deleted");
}

Result<void> DocMut::set_kind(Region region, std::string_view block, std::string_view kind) {
  KELP_ASSIGN_OR_RETURN(auto obj, model::block_obj(doc_, h_, region, block));
  return doc_.put(obj, "kind", std::string(kind));
}

Result<void> DocMut::set_style(Region region, std::string_view block, std::string_view style) {
  return set_attr(region, block, "style", std::string(style));
}

Result<void> DocMut::set_attr(Region region, std::string_view block, std::string_view key,
                              const model::AttrValue& value) {
  KELP_ASSIGN_OR_RETURN(auto obj, model::block_obj(doc_, h_, region, block));
  // The attrs map must already exist; it is never created here.
  auto attrs = read_obj(doc_, obj, "attrs", ObjType::kMap);
  if (!attrs) return fail(ErrorCode::kMalformed, "block without attributes");
  return doc_.put(*attrs, key, to_scalar(value));
}

Result<void> DocMut::clear_attr(Region region, std::string_view block, std::string_view key) {
  KELP_ASSIGN_OR_RETURN(auto obj, model::block_obj(doc_, h_, region, block));
  auto attrs = read_obj(doc_, obj, "attrs", ObjType::kMap);
  if (!attrs) return fail(ErrorCode::kMalformed, "block without attributes");
  KELP_ASSIGN_OR_RETURN(auto value, doc_.get(*attrs, key));
  // An absent key returns success without writing a deletion.
  if (!value) return {};
  return doc_.delete_key(*attrs, key);
}

Result<void> DocMut::set_mark(Region region, std::string_view block, std::size_t start,
                              std::size_t end, std::string_view name, crdt::ScalarValue value) {
  KELP_ASSIGN_OR_RETURN(auto text, region_text_obj(region, block));
  // ExpandMark::kNone means text inserted at either edge of [start, end) does not take the mark.
  return doc_.mark(text, start, end, name, std::move(value), crdt::ExpandMark::kNone);
}

Result<void> DocMut::remove_mark(Region region, std::string_view block, std::size_t start,
                                 std::size_t end, std::string_view name) {
  KELP_ASSIGN_OR_RETURN(auto text, region_text_obj(region, block));
  return doc_.unmark(text, start, end, name, crdt::ExpandMark::kNone);
}

Result<void> DocMut::set_style_props(std::string_view name,
                                     const std::map<std::string, model::AttrValue>& props) {
  // Creates the named style on first use. Only keys present in props are written, so existing keys
  // not in props keep their values.
  auto style = read_obj(doc_, h_.styles, name, ObjType::kMap);
  if (!style) {
    KELP_ASSIGN_OR_RETURN(style, doc_.put_object(h_.styles, name, ObjType::kMap));
  }
  for (const auto& [key, value] : props) KELP_TRY(doc_.put(*style, key, to_scalar(value)));
  return {};
}

Result<void> DocMut::tombstone_style(std::string_view name) {
  KELP_ASSIGN_OR_RETURN(auto style, entry(doc_, h_.styles, name, "style"));
  return doc_.put(style, "deleted", true);
}

Result<std::string> DocMut::track_change(std::string_view kind, std::string_view block,
                                         std::size_t start, std::size_t end,
                                         std::string_view author, IdGen& ids) {
  // Any other kind is refused before an id is minted or anything is written.
  if (kind != "insertion" && kind != "deletion") {
    return fail(ErrorCode::kInvalidArgument, "a tracked change is an insertion or a deletion");
  }
  auto id = ids.mint("t");
  // The mark "change:<id>" with value true covers [start, end) of a body block. It is written
  // before the record, so a bad block or range fails before the record exists.
  KELP_TRY(set_mark(Region::kBody, block, start, end, "change:" + id, true));
  KELP_TRY(new_change(kind, block, author, id));
  return id;
}

Result<ObjId> DocMut::new_change(std::string_view kind, std::string_view block,
                                 std::string_view author, const std::string& id) {
  // These are the fields common to every tracked change; callers add "scope" for block changes or
  // "before" for format changes.
  KELP_ASSIGN_OR_RETURN(auto change, doc_.put_object(h_.changes, id, ObjType::kMap));
  KELP_TRY(doc_.put(change, "kind", std::string(kind)));
  KELP_TRY(doc_.put(change, "author", std::string(author)));
  KELP_TRY(doc_.put(change, "block", std::string(block)));
  return change;
}

Result<std::string> DocMut::track_block_change(std::string_view kind, std::string_view block,
                                               std::string_view author, IdGen& ids) {
  if (kind != "insertion" && kind != "deletion") {
    return fail(ErrorCode::kInvalidArgument,
                "a tracked block change is an insertion or a deletion");
  }
  auto id = ids.mint("t");
  // A block change has no text mark: the block's "change" attribute holds the id, and the record's
  // scope "block" routes settle_change.
  KELP_TRY(set_attr(Region::kBody, block, "change", id));
  KELP_ASSIGN_OR_RETURN(auto change, new_change(kind, block, author, id));
  KELP_TRY(doc_.put(change, "scope", std::string("block")));
  return id;
}

namespace {

// Comment anchors and tracked text changes are marks too, but they belong to their own records:
// a format change neither holds nor restores them.
bool is_review_mark(std::string_view name) {
  return name.starts_with("change:") || name.starts_with("comment:");
}

}  // namespace

Result<std::string> DocMut::track_format_change(std::string_view block,
                                                const model::BlockView& before,
                                                std::string_view author, IdGen& ids) {
  // The block must exist in the body before anything is minted or written.
  KELP_TRY(model::block_obj(doc_, h_, Region::kBody, block));
  auto id = ids.mint("t");
  KELP_ASSIGN_OR_RETURN(auto change, new_change("format", block, author, id));
  // Keeps the block's former kind, attributes and non-review marks under "before", with mark
  // offsets as uint64, for restore_format to reapply on rejection.
  KELP_ASSIGN_OR_RETURN(auto was, doc_.put_object(change, "before", ObjType::kMap));
  KELP_TRY(doc_.put(was, "kind", before.kind));
  KELP_ASSIGN_OR_RETURN(auto attrs, doc_.put_object(was, "attrs", ObjType::kMap));
  for (const auto& [key, value] : before.attrs) KELP_TRY(doc_.put(attrs, key, to_scalar(value)));
  KELP_ASSIGN_OR_RETURN(auto marks, doc_.put_object(was, "marks", ObjType::kList));
  // i counts only the copied marks, so list indexes stay contiguous when review marks are skipped.
  std::size_t i = 0;
  for (const auto& m : before.marks) {
    if (is_review_mark(m.name)) continue;
    KELP_ASSIGN_OR_RETURN(auto mark, doc_.insert_object(marks, i++, ObjType::kMap));
    KELP_TRY(doc_.put(mark, "name", m.name));
    KELP_TRY(doc_.put(mark, "value", m.value));
    KELP_TRY(doc_.put(mark, "start", static_cast<std::uint64_t>(m.start)));
    KELP_TRY(doc_.put(mark, "end", static_cast<std::uint64_t>(m.end)));
  }
  return id;
}

Result<void> DocMut::set_change_origin(std::string_view id, std::string_view origin) {
  // The origin can only be set on a change that exists and is not flagged deleted.
  KELP_ASSIGN_OR_RETURN(auto change, entry(doc_, h_.changes, id, "tracked change"));
  return doc_.put(change, "origin", std::string(origin));
}

namespace {

std::optional<std::uint64_t> read_count(const crdt::Document& doc, ObjId map,
                                        std::string_view key) {
  auto value = doc.get(map, key);
  if (!value || !*value) return std::nullopt;
  const auto* scalar = std::get_if<crdt::ScalarValue>(&**value);
  if (scalar == nullptr) return std::nullopt;
  // Only uint64 values count, which is how track_format_change writes start and end; any other
  // scalar reads as missing.
  if (const auto* u = std::get_if<std::uint64_t>(scalar)) return *u;
  return std::nullopt;
}

}  // namespace

// Gives the block back the kind, attributes and marks a format change recorded; a block that
// is gone meanwhile has nothing to give back.
Result<void> DocMut::restore_format(std::string_view block, ObjId before) {
  auto live = model::block_obj(doc_, h_, Region::kBody, block);
  // A block that no longer resolves in the body returns success with no writes.
  if (!live) return {};
  if (auto kind = read_str(doc_, before, "kind")) KELP_TRY(set_kind(Region::kBody, block, *kind));
  const auto attrs = read_obj(doc_, *live, "attrs", ObjType::kMap);
  const auto was_attrs = read_obj(doc_, before, "attrs", ObjType::kMap);
  if (attrs && was_attrs) {
    // First pass: deletes attributes the block has now but did not have before. Second pass:
    // writes back every recorded one. For example, before {style: h1} and now {style: h2, align:
    // center} end as {style: h1}. "change" is skipped both ways, so a pending block change keeps
    // its id.
    KELP_ASSIGN_OR_RETURN(auto keys, doc_.keys(*attrs));
    for (const auto& key : keys) {
      if (key == "change") continue;  // a pending block change is settled on its own
      KELP_ASSIGN_OR_RETURN(auto was, doc_.get(*was_attrs, key));
      if (!was) KELP_TRY(doc_.delete_key(*attrs, key));
    }
    KELP_ASSIGN_OR_RETURN(auto was_keys, doc_.keys(*was_attrs));
    for (const auto& key : was_keys) {
      if (key == "change") continue;
      if (auto value = model::read_attr(doc_, *was_attrs, key)) {
        KELP_TRY(set_attr(Region::kBody, block, key, *value));
      }
    }
  }
  const auto marks = read_obj(doc_, before, "marks", ObjType::kList);
  // With no recorded marks list, only the kind and attributes are restored.
  if (!marks) return {};
  std::vector<crdt::Mark> want;
  KELP_ASSIGN_OR_RETURN(auto items, doc_.list_items(*marks));
  for (const auto& item : items) {
    const auto* ref = std::get_if<crdt::ObjectRef>(&item);
    if (ref == nullptr) continue;
    auto name = read_str(doc_, ref->id, "name");
    auto value = doc_.get(ref->id, "value");
    auto start = read_count(doc_, ref->id, "start");
    auto end = read_count(doc_, ref->id, "end");
    // Entries missing a field, holding a non-scalar value, or naming a review mark are skipped.
    if (!name || is_review_mark(*name) || !value || !*value || !start || !end) continue;
    const auto* scalar = std::get_if<crdt::ScalarValue>(&**value);
    if (scalar == nullptr) continue;
    want.push_back(
        {*name, *scalar, static_cast<std::size_t>(*start), static_cast<std::size_t>(*end)});
  }
  KELP_ASSIGN_OR_RETURN(auto text, region_text_obj(Region::kBody, block));
  KELP_ASSIGN_OR_RETURN(auto length, doc_.length(text));
  KELP_ASSIGN_OR_RETURN(auto now, doc_.marks(text));
  // Removes current non-review marks that do not match a recorded one exactly in name, value,
  // start and end. Review marks are never touched.
  for (const auto& m : now) {
    if (!is_review_mark(m.name) && std::ranges::find(want, m) == want.end()) {
      KELP_TRY(remove_mark(Region::kBody, block, m.start, m.end, m.name));
    }
  }
  // Marks are read again because the removals above changed them; recorded marks not present now
  // are then added.
  KELP_ASSIGN_OR_RETURN(now, doc_.marks(text));
  for (const auto& m : want) {
    // Text changed since may have moved the range's end out of the block.
    if (m.end > length || m.start >= m.end) continue;
    if (std::ranges::find(now, m) == now.end()) {
      KELP_TRY(set_mark(Region::kBody, block, m.start, m.end, m.name, m.value));
    }
  }
  return {};
}

Result<void> DocMut::delete_text_range(const model::Range& range) {
  // The range runs from start to end, so end must not be below start for the unsigned length.
  return splice_text(range.block, range.start, range.end - range.start, "");
}

// Accepting keeps an insertion's text and drops a deletion's; rejecting does the opposite. The
// change's mark goes either way.
Result<void> DocMut::settle_change(std::string_view id, bool accept) {
  // Every branch below ends by flagging the record deleted, so a settled change then fails entry
  // with kNotFound.
  KELP_ASSIGN_OR_RETURN(auto change, entry(doc_, h_.changes, id, "tracked change"));
  const auto kind = read_str(doc_, change, "kind");
  const auto block = read_str(doc_, change, "block").value_or("");
  // Accepting a format change keeps the block as it is; only a rejection restores the recorded
  // "before" state.
  if (kind == "format") {
    if (!accept) {
      if (auto before = read_obj(doc_, change, "before", ObjType::kMap)) {
        KELP_TRY(restore_format(block, *before));
      }
    }
    return doc_.put(change, "deleted", true);
  }
  if (read_str(doc_, change, "scope") == "block") {
    // The block keeps its place either way until it is removed; a block someone removed
    // meanwhile stays removed.
    if (model::block_obj(doc_, h_, Region::kBody, block)) {
      KELP_TRY(clear_attr(Region::kBody, block, "change"));
      // The block is tombstoned when accepting a deletion or rejecting an insertion. When
      // accepting an insertion or rejecting a deletion, only the change attribute is cleared.
      if (accept != (kind == "insertion")) KELP_TRY(tombstone_block_in(Region::kBody, block));
    }
    return doc_.put(change, "deleted", true);
  }
  // The range is found from the change's mark. When none is found, only the record is flagged.
  KELP_ASSIGN_OR_RETURN(auto range, model::change_range(doc_, h_, id));
  if (range) {
    // Any kind other than "deletion" counts as an insertion here.
    const bool insertion = read_str(doc_, change, "kind") != "deletion";
    // Example: rejecting an insertion gives accept false and insertion true, so the text is
    // deleted. Accepting it gives true == true, so only the mark is removed.
    if (accept != insertion) {
      KELP_TRY(delete_text_range(*range));
    } else {
      KELP_TRY(remove_mark(Region::kBody, range->block, range->start, range->end,
                           "change:" + std::string(id)));
    }
  }
  return doc_.put(change, "deleted", true);
}

Result<void> DocMut::accept_change(std::string_view id) { return settle_change(id, true); }

Result<void> DocMut::reject_change(std::string_view id) { return settle_change(id, false); }

Result<std::string> DocMut::insert_comment(std::string_view block, std::size_t start,
                                           std::size_t end, std::string_view author,
                                           std::string_view date, IdGen& ids) {
  auto id = ids.mint("c");
  // The anchor mark "comment:<id>" is written before the record. The record gets an empty "blocks"
  // list that holds the comment's body.
  KELP_TRY(set_mark(Region::kBody, block, start, end, "comment:" + id, true));
  KELP_ASSIGN_OR_RETURN(auto comment, doc_.put_object(h_.comments, id, ObjType::kMap));
  KELP_TRY(doc_.put(comment, "author", std::string(author)));
  KELP_TRY(doc_.put(comment, "date", std::string(date)));
  KELP_TRY(doc_.put(comment, "block", std::string(block)));
  KELP_TRY(doc_.put_object(comment, "blocks", ObjType::kList));
  return id;
}

Result<std::string> DocMut::add_comment_block(std::string_view comment, std::string_view text,
                                              IdGen& ids) {
  // The comment must exist and not be flagged deleted.
  KELP_ASSIGN_OR_RETURN(auto obj, entry(doc_, h_.comments, comment, "comment"));
  auto blocks = read_obj(doc_, obj, "blocks", ObjType::kList);
  if (!blocks) return fail(ErrorCode::kMalformed, "comment without blocks");
  auto id = ids.mint("b");
  KELP_ASSIGN_OR_RETURN(auto len, doc_.length(*blocks));
  // Appends the new paragraph at the end of the comment's body list; the minted id is stored
  // inside the block, not used as a list key.
  KELP_ASSIGN_OR_RETURN(auto block, doc_.insert_object(*blocks, len, ObjType::kMap));
  KELP_TRY(fill_block(block, id, "paragraph"));
  auto text_obj = read_obj(doc_, block, "text", ObjType::kText);
  KELP_TRY(doc_.splice_text(*text_obj, 0, 0, text));
  return id;
}

Result<std::string> DocMut::add_reply(std::string_view comment, std::string_view author,
                                      std::string_view date, std::string_view text, IdGen& ids) {
  KELP_TRY(entry(doc_, h_.comments, comment, "comment"));
  auto id = ids.mint("r");
  // Replies live in their own map keyed by reply id and point back to their comment by id.
  KELP_ASSIGN_OR_RETURN(auto reply, doc_.put_object(h_.replies, id, ObjType::kMap));
  KELP_TRY(doc_.put(reply, "comment", std::string(comment)));
  KELP_TRY(doc_.put(reply, "author", std::string(author)));
  KELP_TRY(doc_.put(reply, "date", std::string(date)));
  KELP_TRY(doc_.put(reply, "text", std::string(text)));
  return id;
}

Result<void> DocMut::tombstone_comment(std::string_view comment) {
  KELP_ASSIGN_OR_RETURN(auto obj, entry(doc_, h_.comments, comment, "comment"));
  KELP_ASSIGN_OR_RETURN(auto range, model::comment_range(doc_, h_, comment));
  // An empty or unfound range skips removing the mark; the record is flagged either way.
  if (range && range->start < range->end) {
    KELP_TRY(remove_mark(Region::kBody, range->block, range->start, range->end,
                         "comment:" + std::string(comment)));
  }
  return doc_.put(obj, "deleted", true);
}

// Unlike comments and blocks, a reply is removed outright rather than flagged.
Result<void> DocMut::delete_reply(std::string_view reply) { return doc_.delete_key(h_.replies, reply); }

Result<std::string> DocMut::insert_note(std::string_view reference, std::string_view text,
                                        IdGen& ids) {
  // Two ids are minted: "n" for the note and "b" for its single paragraph block.
  auto id = ids.mint("n");
  KELP_ASSIGN_OR_RETURN(auto note, doc_.put_object(h_.notes, id, ObjType::kMap));
  KELP_TRY(doc_.put(note, "reference", std::string(reference)));
  KELP_ASSIGN_OR_RETURN(auto blocks, doc_.put_object(note, "blocks", ObjType::kList));
  KELP_ASSIGN_OR_RETURN(auto block, doc_.insert_object(blocks, 0, ObjType::kMap));
  KELP_TRY(fill_block(block, ids.mint("b"), "paragraph"));
  auto text_obj = read_obj(doc_, block, "text", ObjType::kText);
  KELP_TRY(doc_.splice_text(*text_obj, 0, 0, text));
  return id;
}

Result<void> DocMut::set_bookmark(std::string_view name, std::string_view block,
                                  std::int64_t offset) {
  // The bookmark is written only after the body block is found. A new map is written under the
  // name, holding the block id and the offset.
  KELP_TRY(model::block_obj(doc_, h_, Region::kBody, block));
  KELP_ASSIGN_OR_RETURN(auto entry, doc_.put_object(h_.bookmarks, name, ObjType::kMap));
  KELP_TRY(doc_.put(entry, "block", std::string(block)));
  return doc_.put(entry, "offset", offset);
}

Result<std::string> DocMut::put_blob(crdt::ByteView bytes) {
  // The returned hash is the key under which the bytes are stored in h_.blobs.
  return blobstore::put(doc_, h_.blobs, bytes);
}

Result<void> DocMut::set_meta_str(std::string_view key, std::string_view value) {
  return doc_.put(h_.meta, key, std::string(value));
}

Result<void> DocMut::insert_page_number_field(Region region, std::string_view block,
                                              std::size_t at) {
  KELP_ASSIGN_OR_RETURN(auto text, region_text_obj(region, block));
  KELP_TRY(doc_.splice_text(text, at, 0, "\xEF\xBF\xBC"));  // U+FFFC
  // The mark covers exactly [at, at + 1), the one inserted character. kNone keeps text typed
  // beside the field out of it.
  return doc_.mark(text, at, at + 1, "field", std::string("page-number"), crdt::ExpandMark::kNone);
}

}  // namespace folio
