/*
 * Creates and reads the folio schema on a CRDT document. create writes the root layout: the
 * version, a random document id, three regions each holding an order list and a blocks map, and
 * the side maps; it then hands over to open, which resolves those objects into the Handles that
 * every reader takes. Lookups are typed and give nothing for a missing key or a wrong type, and
 * readers skip entries flagged "deleted". Block lists come from walking a region's order list and
 * dropping non-string entries, repeated ids and missing or removed blocks. Comment and change
 * ranges come from marks named by a prefix plus the entry id.
 */
#include "runtime/folio/model.h"

#include <algorithm>
#include <set>

namespace folio::model {

using crdt::Document;
using crdt::ObjId;
using crdt::ObjType;
using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;

namespace {

// open refuses any stored version that is not exactly this value.
constexpr std::int64_t kSchemaVersion = 1;
constexpr Region kRegions[] = {Region::kBody, Region::kHeader, Region::kFooter};
// open fills the Handles fields from this list by index, so its order must match the pointer array
// in open.
constexpr std::string_view kMaps[] = {"styles", "comments", "comment_replies", "changes", "notes",
                                      "bookmarks", "meta", "blobs", "runs"};

// Like read_obj, but absence or a wrong type becomes kMalformed naming the key, for objects the
// schema requires.
Result<ObjId> need_obj(const Document& doc, ObjId map, std::string_view key, ObjType type) {
  auto obj = read_obj(doc, map, key, type);
  if (!obj) return fail(ErrorCode::kMalformed, "missing or mistyped \"" + std::string(key) + "\"");
  return *obj;
}

Result<RegionHandles> open_region(const Document& doc, ObjId regions, Region region) {
  RegionHandles out;
  KELP_ASSIGN_OR_RETURN(out.region, need_obj(doc, regions, region_name(region), ObjType::kMap));
  KELP_ASSIGN_OR_RETURN(out.order, need_obj(doc, out.region, "order", ObjType::kList));
  KELP_ASSIGN_OR_RETURN(out.blocks, need_obj(doc, out.region, "blocks", ObjType::kMap));
  return out;
}

// Gives nothing when the key is absent, holds no value, or holds an object rather than a scalar.
std::optional<crdt::ScalarValue> read_scalar(const Document& doc, ObjId map, std::string_view key) {
  auto value = doc.get(map, key);
  if (!value || !value->has_value()) return std::nullopt;
  const auto* scalar = std::get_if<crdt::ScalarValue>(&**value);
  if (scalar == nullptr) return std::nullopt;
  return *scalar;
}

// A block map that has been written whole, removed or not.
std::optional<BlockView> view_any_block(const Document& doc, ObjId block, const std::string& id) {
  // Both the text object and the attrs map must be present; a block lacking either counts as not
  // written whole.
  auto text = read_obj(doc, block, "text", ObjType::kText);
  auto attrs = read_obj(doc, block, "attrs", ObjType::kMap);
  if (!text || !attrs) return std::nullopt;
  BlockView view;
  view.id = id;
  // A missing or non-string kind reads as "paragraph".
  view.kind = read_str(doc, block, "kind").value_or("paragraph");
  view.text = doc.text(*text).value_or("");
  view.marks = doc.marks(*text).value_or(std::vector<crdt::Mark>{});
  // An attribute whose scalar type read_attr cannot map is left out of the view.
  for (const auto& key : doc.keys(*attrs).value_or(std::vector<std::string>{})) {
    if (auto v = read_attr(doc, *attrs, key)) view.attrs.emplace(key, std::move(*v));
  }
  // The style field mirrors a string "style" attribute; the attribute itself also stays in attrs.
  if (auto it = view.attrs.find("style"); it != view.attrs.end()) {
    if (const auto* s = std::get_if<std::string>(&it->second)) view.style = *s;
  }
  return view;
}

// A live block map that has been written whole (a peer's half-arrived or damaged block is
// skipped).
std::optional<BlockView> view_block(const Document& doc, ObjId block, const std::string& id) {
  // The removal check comes first, which is why removed_block calls view_any_block directly to
  // read a removed block.
  if (read_flag(doc, block, "deleted")) return std::nullopt;
  return view_any_block(doc, block, id);
}

// Live block ids of a region in order, each once.
std::vector<std::pair<std::string, ObjId>> live_blocks(const Document& doc, const RegionHandles& r) {
  std::vector<std::pair<std::string, ObjId>> out;
  // When the order list holds an id more than once, only its first position counts.
  std::set<std::string> seen;
  for (const auto& item : doc.list_items(r.order).value_or(std::vector<crdt::Value>{})) {
    const auto* scalar = std::get_if<crdt::ScalarValue>(&item);
    const auto* id = scalar ? std::get_if<std::string>(scalar) : nullptr;
    if (id == nullptr || !seen.insert(*id).second) continue;
    auto block = read_obj(doc, r.blocks, *id, ObjType::kMap);
    // An id in the order list with no block map behind it, or a removed one, is skipped.
    if (!block || read_flag(doc, *block, "deleted")) continue;
    out.emplace_back(*id, *block);
  }
  return out;
}

// The range of the mark `name` in a block of the body.
Result<std::optional<Range>> mark_range(const Document& doc, const Handles& h,
                                        const std::string& block, const std::string& name) {
  // An unknown or removed block, or one without a text object, gives an empty range rather than an
  // error.
  auto text = block_text_obj(doc, h, Region::kBody, block);
  if (!text) return std::optional<Range>();
  KELP_ASSIGN_OR_RETURN(auto marks, doc.marks(*text));
  std::optional<Range> out;
  // Several marks of one name merge into one span, from the smallest start to the largest end;
  // pieces 2-4 and 7-9 give 2-9.
  for (const auto& m : marks) {
    if (m.name != name) continue;
    if (!out) {
      out = Range{block, m.start, m.end};
    } else {
      out->start = std::min(out->start, m.start);
      out->end = std::max(out->end, m.end);
    }
  }
  return out;
}

// The range of an entry (a comment or tracked change) anchored to a block by the mark
// `{prefix}{id}`.
Result<std::optional<Range>> anchored_range(const Document& doc, const Handles& h, ObjId entries,
                                            std::string_view id, std::string_view prefix) {
  // A missing entry, or one without a "block" string, gives no range; the entry's own "deleted"
  // flag is not consulted here.
  auto entry = read_obj(doc, entries, id, ObjType::kMap);
  if (!entry) return std::optional<Range>();
  auto block = read_str(doc, *entry, "block");
  if (!block) return std::optional<Range>();
  // For example, entry "c1" under the prefix "comment:" is found through the mark "comment:c1".
  return mark_range(doc, h, *block, std::string(prefix) + std::string(id));
}

// Only keys whose value is a map without a true "deleted" flag are kept.
std::vector<std::string> live_keys(const Document& doc, ObjId map) {
  std::vector<std::string> out;
  for (const auto& key : doc.keys(map).value_or(std::vector<std::string>{})) {
    auto entry = read_obj(doc, map, key, ObjType::kMap);
    if (entry && !read_flag(doc, *entry, "deleted")) out.push_back(key);
  }
  return out;
}

}  // namespace

// Any value other than header or footer maps to body.
std::string_view region_name(Region region) {
  switch (region) {
    case Region::kHeader: return "header";
    case Region::kFooter: return "footer";
    default: return "body";
  }
}

const RegionHandles& Handles::region(Region r) const {
  switch (r) {
    case Region::kHeader: return header;
    case Region::kFooter: return footer;
    default: return body;
  }
}

std::optional<std::string> read_str(const Document& doc, ObjId map, std::string_view key) {
  auto scalar = read_scalar(doc, map, key);
  if (!scalar || !std::holds_alternative<std::string>(*scalar)) return std::nullopt;
  return std::get<std::string>(*scalar);
}

// Unsigned integers are returned as int64, so AttrValue needs only one integer type; any other
// scalar kind gives nothing.
std::optional<AttrValue> read_attr(const Document& doc, ObjId map, std::string_view key) {
  auto scalar = read_scalar(doc, map, key);
  if (!scalar) return std::nullopt;
  if (const auto* b = std::get_if<bool>(&*scalar)) return AttrValue(*b);
  if (const auto* i = std::get_if<std::int64_t>(&*scalar)) return AttrValue(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&*scalar)) return AttrValue(static_cast<std::int64_t>(*u));
  if (const auto* d = std::get_if<double>(&*scalar)) return AttrValue(*d);
  if (const auto* s = std::get_if<std::string>(&*scalar)) return AttrValue(*s);
  return std::nullopt;
}

// A value that is an object of a different type gives nothing, so callers can tell a list from a
// map under the same key.
std::optional<ObjId> read_obj(const Document& doc, ObjId map, std::string_view key, ObjType type) {
  auto value = doc.get(map, key);
  if (!value || !value->has_value()) return std::nullopt;
  const auto* ref = std::get_if<crdt::ObjectRef>(&**value);
  if (ref == nullptr || ref->type != type) return std::nullopt;
  return ref->id;
}

// Only a cell whose "table" attribute is a string has a table; a non-string value gives none.
std::optional<std::string> table_of(const BlockView& block) {
  if (block.kind != "cell") return std::nullopt;
  const auto it = block.attrs.find("table");
  if (it == block.attrs.end() || !std::holds_alternative<std::string>(it->second))
    return std::nullopt;
  return std::get<std::string>(it->second);
}

// Only a stored boolean true counts; an absent key, another type or false all read as false.
bool read_flag(const Document& doc, ObjId map, std::string_view key) {
  auto scalar = read_scalar(doc, map, key);
  return scalar && std::holds_alternative<bool>(*scalar) && std::get<bool>(*scalar);
}

Result<Handles> create(Document& doc) {
  // An existing root key and any change history each count as not empty, so create refuses a
  // document that has changes even if its root map is empty now.
  if (!doc.keys(crdt::kRoot).value().empty() || !doc.heads().empty()) {
    return fail(ErrorCode::kConflict, "the document is not empty");
  }
  // The version is written first; open checks it before anything else.
  KELP_TRY(doc.put(crdt::kRoot, "folio", kSchemaVersion));
  // A random id makes every created document's first change its own, even when two are made by
  // one actor in the same millisecond, so separately created documents never merge.
  KELP_TRY(doc.put(crdt::kRoot, "document_id", crdt::ActorId::random().to_hex()));
  KELP_ASSIGN_OR_RETURN(auto regions, doc.put_object(crdt::kRoot, "regions", ObjType::kMap));
  // Each region gets the same shape: a map holding an "order" list and a "blocks" map.
  for (auto region : kRegions) {
    KELP_ASSIGN_OR_RETURN(auto r, doc.put_object(regions, region_name(region), ObjType::kMap));
    KELP_TRY(doc.put_object(r, "order", ObjType::kList));
    KELP_TRY(doc.put_object(r, "blocks", ObjType::kMap));
  }
  for (auto key : kMaps) KELP_TRY(doc.put_object(crdt::kRoot, key, ObjType::kMap));
  // The handles come from open, so a freshly created document is resolved by the same lookups as a
  // loaded one.
  return open(doc);
}

Result<Handles> open(const Document& doc, ObjId root) {
  auto version = read_scalar(doc, root, "folio");
  if (!version) return fail(ErrorCode::kNotFound, "no folio schema");
  // Whole ScalarValues are compared, so a 1 stored as another numeric alternative also counts as
  // an unknown version.
  if (*version != crdt::ScalarValue(kSchemaVersion)) {
    return fail(ErrorCode::kMalformed, "unknown folio schema version");
  }
  Handles h;
  KELP_ASSIGN_OR_RETURN(auto regions, need_obj(doc, root, "regions", ObjType::kMap));
  KELP_ASSIGN_OR_RETURN(h.body, open_region(doc, regions, Region::kBody));
  KELP_ASSIGN_OR_RETURN(h.header, open_region(doc, regions, Region::kHeader));
  KELP_ASSIGN_OR_RETURN(h.footer, open_region(doc, regions, Region::kFooter));
  // Indices line up with kMaps, so "comment_replies" fills replies.
  ObjId* maps[] = {&h.styles, &h.comments, &h.replies,   &h.changes, &h.notes,
                   &h.bookmarks, &h.meta,  &h.blobs, &h.runs};
  for (std::size_t i = 0; i < std::size(kMaps); ++i) {
    KELP_ASSIGN_OR_RETURN(*maps[i], need_obj(doc, root, kMaps[i], ObjType::kMap));
  }
  return h;
}

Result<std::vector<BlockView>> materialize(const Document& doc, const Handles& h) {
  return materialize_region(doc, h, Region::kBody);
}

Result<std::vector<BlockView>> materialize_region(const Document& doc, const Handles& h,
                                                  Region region) {
  std::vector<BlockView> out;
  // live_blocks has already dropped removed blocks; view_block also drops blocks lacking their
  // text or attrs.
  for (const auto& [id, block] : live_blocks(doc, h.region(region))) {
    if (auto view = view_block(doc, block, id)) out.push_back(std::move(*view));
  }
  return out;
}

Result<std::vector<std::string>> blocks_in_order(const Document& doc, const Handles& h,
                                                 Region region) {
  std::vector<std::string> out;
  // Unlike materialize_region, this does not check for text and attrs, so a block that is not
  // written whole still gives its id.
  for (auto& [id, block] : live_blocks(doc, h.region(region))) out.push_back(std::move(id));
  return out;
}

// A removed block gives kNotFound, the same as an unknown one.
Result<ObjId> block_obj(const Document& doc, const Handles& h, Region region, std::string_view id) {
  auto block = read_obj(doc, h.region(region).blocks, id, ObjType::kMap);
  if (!block || read_flag(doc, *block, "deleted")) {
    return fail(ErrorCode::kNotFound, "no block " + std::string(id));
  }
  return *block;
}

Result<ObjId> block_text_obj(const Document& doc, const Handles& h, Region region,
                             std::string_view id) {
  KELP_ASSIGN_OR_RETURN(auto block, block_obj(doc, h, region, id));
  return need_obj(doc, block, "text", ObjType::kText);
}

Result<std::string> block_text(const Document& doc, const Handles& h, Region region,
                               std::string_view id) {
  KELP_ASSIGN_OR_RETURN(auto text, block_text_obj(doc, h, region, id));
  return doc.text(text);
}

ObjId region_obj(const Handles& h, Region region) { return h.region(region).region; }

Result<RemovedBlock> removed_block(const Document& doc, const Handles& h, Region region,
                                   std::string_view id) {
  // Every not-found path returns this one error, whether the block is unknown, live, or lacks its
  // text or attrs.
  const auto not_removed = fail(ErrorCode::kNotFound, "no removed block " + std::string(id));
  auto block = read_obj(doc, h.region(region).blocks, id, ObjType::kMap);
  if (!block || !read_flag(doc, *block, "deleted")) return not_removed;
  auto view = view_any_block(doc, *block, std::string(id));
  auto text = read_obj(doc, *block, "text", ObjType::kText);
  if (!view || !text) return not_removed;
  // The writers of the "deleted" key are taken as the actors who removed the block.
  KELP_ASSIGN_OR_RETURN(auto removers, doc.writers(*block, "deleted"));
  return RemovedBlock{std::move(*view), *text, std::move(removers)};
}

Result<std::vector<crdt::ActorId>> block_attribution(const Document& doc, const Handles& h,
                                                     Region region, std::string_view id) {
  // Attribution covers the whole text, from 0 to its length.
  KELP_ASSIGN_OR_RETURN(auto text, block_text_obj(doc, h, region, id));
  KELP_ASSIGN_OR_RETURN(auto len, doc.length(text));
  return doc.attribution(text, 0, len);
}

Result<std::vector<std::string>> change_ids(const Document& doc, const Handles& h) {
  return live_keys(doc, h.changes);
}

Result<std::optional<Range>> change_range(const Document& doc, const Handles& h,
                                          std::string_view id) {
  return anchored_range(doc, h, h.changes, id, "change:");
}

Result<std::vector<std::string>> comment_ids(const Document& doc, const Handles& h) {
  return live_keys(doc, h.comments);
}

Result<std::optional<Range>> comment_range(const Document& doc, const Handles& h,
                                           std::string_view id) {
  return anchored_range(doc, h, h.comments, id, "comment:");
}

Result<std::vector<std::string>> comment_reply_ids(const Document& doc, const Handles& h,
                                                   std::string_view id) {
  // Pairs sort by date first, then by reply id; a reply without a date sorts as the empty string,
  // ahead of dated ones.
  std::vector<std::pair<std::string, std::string>> found;  // (date, reply id)
  for (const auto& key : doc.keys(h.replies).value_or(std::vector<std::string>{})) {
    auto reply = read_obj(doc, h.replies, key, ObjType::kMap);
    // Replies that are not maps, have no "comment" string or name another comment are skipped; an
    // empty read never equals the id.
    if (!reply || read_str(doc, *reply, "comment") != std::string(id)) continue;
    found.emplace_back(read_str(doc, *reply, "date").value_or(""), key);
  }
  std::ranges::sort(found);
  std::vector<std::string> out;
  for (auto& [date, key] : found) out.push_back(std::move(key));
  return out;
}

Result<std::vector<std::string>> style_ids(const Document& doc, const Handles& h) {
  // Built-in names come first; document styles that reuse a built-in name are not repeated, and
  // tombstoned ones are kept.
  std::vector<std::string> out(std::begin(kBuiltinStyles), std::end(kBuiltinStyles));
  for (const auto& key : doc.keys(h.styles).value_or(std::vector<std::string>{})) {
    if (std::ranges::find(out, key) == out.end()) out.push_back(key);
  }
  return out;
}

Result<bool> style_is_tombstoned(const Document& doc, const Handles& h, std::string_view name) {
  auto style = read_obj(doc, h.styles, name, ObjType::kMap);
  // An unknown style reads as not tombstoned rather than as an error.
  return style && read_flag(doc, *style, "deleted");
}

Result<std::vector<NoteView>> notes(const Document& doc, const Handles& h) {
  std::vector<NoteView> out;
  for (const auto& id : live_keys(doc, h.notes)) {
    // live_keys has already found this entry to be a map, so the lookup is known to succeed.
    const auto note = *read_obj(doc, h.notes, id, ObjType::kMap);
    NoteView view{id, read_str(doc, note, "reference").value_or(""), ""};
    if (auto blocks = read_obj(doc, note, "blocks", ObjType::kList)) {
      // Only map entries of the note's block list count, and view_block drops removed or
      // incomplete ones; texts join with one space, so blocks "a" and "b" give "a b".
      for (const auto& item : doc.list_items(*blocks).value_or(std::vector<crdt::Value>{})) {
        const auto* ref = std::get_if<crdt::ObjectRef>(&item);
        if (ref == nullptr || ref->type != ObjType::kMap) continue;
        auto block = view_block(doc, ref->id, "");
        if (!block) continue;
        if (!view.text.empty()) view.text += ' ';
        view.text += block->text;
      }
    }
    out.push_back(std::move(view));
  }
  return out;
}

Result<std::vector<Bookmark>> bookmarks(const Document& doc, const Handles& h) {
  std::vector<Bookmark> out;
  for (const auto& name : live_keys(doc, h.bookmarks)) {
    const auto entry = *read_obj(doc, h.bookmarks, name, ObjType::kMap);
    Bookmark b{name, read_str(doc, entry, "block").value_or(""), 0};
    // read_attr turns an unsigned offset into int64, so it counts too; an offset stored as a
    // double, string or bool leaves the default 0.
    if (auto offset = read_attr(doc, entry, "offset")) {
      if (const auto* i = std::get_if<std::int64_t>(&*offset)) b.offset = *i;
    }
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace folio::model
