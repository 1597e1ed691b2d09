// The rich-text document model over a CRDT document.
//
// Layout under the root map (created by `create` as the document's first change):
//   "folio"            1 (the schema version)
//   "document_id"      random hexadecimal, so that each created document has its own history
//   "regions"          map: "body", "header", "footer", each a region map:
//                        "order"   list of block ids (a CRDT sequence: concurrent insertions
//                                  both survive)
//                        "blocks"  map id -> block map
//   "styles"           map name -> style map (properties; "deleted" true when tombstoned)
//   "comments"         map id -> {"author", "date", "block", "blocks": list of block maps,
//                                  "deleted"}
//   "comment_replies"  map reply id -> {"comment", "author", "date", "text"}
//   "changes"          map id -> {"kind": "insertion" | "deletion" | "format", "author", "block",
//                                  "scope": "block" for a whole block, "before" (a format
//                                  change: what the block had: "kind", "attrs", "marks"),
//                                  "origin" (who made it, for settling together), "deleted"}
//   "notes"            map id -> {"reference", "blocks": list of block maps}
//   "bookmarks"        map name -> {"block", "offset"}
//   "meta"             map key -> text
//   "blobs"            map SHA-256 hex -> bytes
//   "runs"             map run id -> recorded agent run
// A block map holds "id", "kind", "text" (a text object, so that two people typing in one
// paragraph both keep their words), "attrs" (a map) and, once removed, "deleted" true; readers
// skip removed blocks and styles. Comment and tracked-change ranges are marks named
// "comment:{id}" and "change:{id}" on the block's text; a block suggested as inserted or
// removed carries the change's id in its "change" attribute.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/crdt/document.h"

namespace folio::model {

// The numbers are not stored; regions are stored by name.
enum class Region : std::uint8_t { kBody, kHeader, kFooter };
std::string_view region_name(Region region);

struct RegionHandles {
  crdt::ObjId region;
  crdt::ObjId order;
  crdt::ObjId blocks;
};

// The schema's objects in one document (valid for that document).
struct Handles {
  RegionHandles body, header, footer;
  crdt::ObjId styles, comments, replies, changes, notes, bookmarks, meta, blobs, runs;
  const RegionHandles& region(Region r) const;
};

// A block attribute or style property.
using AttrValue = std::variant<bool, std::int64_t, double, std::string>;

struct BlockView {
  std::string id;
  std::string kind;
  std::string text;
  std::vector<crdt::Mark> marks;
  std::string style;  // the "style" attribute, empty when unset
  std::map<std::string, AttrValue> attrs;
};

// The id of the table a cell belongs to (its "table" attribute); none for any other block.
std::optional<std::string> table_of(const BlockView& block);

struct Range {
  std::string block;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

inline constexpr std::string_view kBuiltinStyles[] = {"body",     "heading1", "heading2",
                                                      "heading3", "list",     "quote"};

// Writes the schema into an empty document's open transaction; commit it on its own, as the
// document's first change (see `history::commit_schema`). kConflict when the document is not
// empty.
kelp::Result<Handles> create(crdt::Document& doc);

// The schema's objects, or kNotFound "no folio schema" / kMalformed naming what is wrong.
kelp::Result<Handles> open(const crdt::Document& doc, crdt::ObjId root = crdt::kRoot);

// The blocks of the body (or a region) in order, removed ones skipped.
kelp::Result<std::vector<BlockView>> materialize(const crdt::Document& doc, const Handles& h);
kelp::Result<std::vector<BlockView>> materialize_region(const crdt::Document& doc,
                                                        const Handles& h, Region region);
kelp::Result<std::vector<std::string>> blocks_in_order(const crdt::Document& doc,
                                                       const Handles& h, Region region);
// A live block's map and its text (kNotFound for unknown or removed blocks).
kelp::Result<crdt::ObjId> block_obj(const crdt::Document& doc, const Handles& h, Region region,
                                    std::string_view id);
kelp::Result<crdt::ObjId> block_text_obj(const crdt::Document& doc, const Handles& h,
                                         Region region, std::string_view id);
kelp::Result<std::string> block_text(const crdt::Document& doc, const Handles& h, Region region,
                                     std::string_view id);
crdt::ObjId region_obj(const Handles& h, Region region);
// A removed block as it holds now (its text, marks and attributes stay under the removal), its
// text object, and who removed it (the writers of its "deleted" flag). kNotFound for an unknown
// block or one that is live.
struct RemovedBlock {
  BlockView block;
  crdt::ObjId text;
  std::vector<crdt::ActorId> removed_by;
};
kelp::Result<RemovedBlock> removed_block(const crdt::Document& doc, const Handles& h, Region region,
                                         std::string_view id);
// Which actors wrote the block's visible characters.
kelp::Result<std::vector<crdt::ActorId>> block_attribution(const crdt::Document& doc,
                                                           const Handles& h, Region region,
                                                           std::string_view id);

kelp::Result<std::vector<std::string>> change_ids(const crdt::Document& doc, const Handles& h);
kelp::Result<std::optional<Range>> change_range(const crdt::Document& doc, const Handles& h,
                                                std::string_view id);
kelp::Result<std::vector<std::string>> comment_ids(const crdt::Document& doc, const Handles& h);
kelp::Result<std::optional<Range>> comment_range(const crdt::Document& doc, const Handles& h,
                                                 std::string_view id);
// Replies of a comment, in order of date, then id.
kelp::Result<std::vector<std::string>> comment_reply_ids(const crdt::Document& doc,
                                                         const Handles& h, std::string_view id);
// Built-in styles, then the document's own, in name order (tombstoned ones included).
kelp::Result<std::vector<std::string>> style_ids(const crdt::Document& doc, const Handles& h);
kelp::Result<bool> style_is_tombstoned(const crdt::Document& doc, const Handles& h,
                                       std::string_view name);

struct NoteView {
  std::string id;
  std::string reference;  // the note's reference mark, as shown in the text ("1", "*")
  std::string text;       // its blocks' texts joined with one blank
};
kelp::Result<std::vector<NoteView>> notes(const crdt::Document& doc, const Handles& h);

struct Bookmark {
  std::string name;
  std::string block;
  std::int64_t offset = 0;
};
// Bookmarks in name order.
kelp::Result<std::vector<Bookmark>> bookmarks(const crdt::Document& doc, const Handles& h);

// Small typed reads of map entries; a missing key or another type gives nothing.
std::optional<std::string> read_str(const crdt::Document& doc, crdt::ObjId map, std::string_view key);
std::optional<AttrValue> read_attr(const crdt::Document& doc, crdt::ObjId map, std::string_view key);
std::optional<crdt::ObjId> read_obj(const crdt::Document& doc, crdt::ObjId map, std::string_view key,
                                    crdt::ObjType type);
bool read_flag(const crdt::Document& doc, crdt::ObjId map, std::string_view key);

}  // namespace folio::model
