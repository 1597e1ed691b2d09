// The editing side of the rich-text model: every change a word-processor action makes, as
// operations of the document's open transaction (the caller commits, see `history`).
//
// Block edits touch only the block they name: a text splice reads and writes that block's text
// object alone, so its cost does not grow with the document. Errors: kNotFound for unknown or
// removed blocks, comments, changes and styles; kInvalidArgument for offsets out of range.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/base/error.h"
#include "runtime/crdt/document.h"
#include "runtime/folio/ids.h"
#include "runtime/folio/model.h"

namespace folio {

class DocMut {
 public:
  using Region = model::Region;

  // Borrows both; they must outlive this object.
  DocMut(crdt::Document& doc, const model::Handles& handles) : doc_(doc), h_(handles) {}

  crdt::Document& document() { return doc_; }
  const model::Handles& handles() const { return h_; }

  // Text.
  kelp::Result<void> splice_text(std::string_view block, std::size_t at, std::size_t del,
                                 std::string_view insert);
  kelp::Result<void> splice_text_in(Region region, std::string_view block, std::size_t at,
                                    std::size_t del, std::string_view insert);
  kelp::Result<crdt::ObjId> text_obj(std::string_view block);
  kelp::Result<crdt::ObjId> region_text_obj(Region region, std::string_view block);

  // Blocks. A new block goes right after `after`, or first when it is empty.
  kelp::Result<std::string> insert_block(std::optional<std::string_view> after,
                                         std::string_view kind, IdGen& ids);
  kelp::Result<std::string> insert_block_in(Region region, std::optional<std::string_view> after,
                                            std::string_view kind, IdGen& ids);
  kelp::Result<void> tombstone_block_in(Region region, std::string_view block);
  // Brings a removed block back where it was, with its text and marks (kNotFound for a block
  // the region never had; a live block stays as it is).
  kelp::Result<void> restore_block_in(Region region, std::string_view block);
  kelp::Result<void> set_kind(Region region, std::string_view block, std::string_view kind);
  kelp::Result<void> set_style(Region region, std::string_view block, std::string_view style);
  kelp::Result<void> set_attr(Region region, std::string_view block, std::string_view key,
                              const model::AttrValue& value);
  // Takes an attribute off the block (nothing happens when it has none).
  kelp::Result<void> clear_attr(Region region, std::string_view block, std::string_view key);

  // Marks over a block's characters [start, end).
  kelp::Result<void> set_mark(Region region, std::string_view block, std::size_t start,
                              std::size_t end, std::string_view name, crdt::ScalarValue value);
  kelp::Result<void> remove_mark(Region region, std::string_view block, std::size_t start,
                                 std::size_t end, std::string_view name);

  // Named styles.
  kelp::Result<void> set_style_props(std::string_view name,
                                     const std::map<std::string, model::AttrValue>& props);
  kelp::Result<void> tombstone_style(std::string_view name);

  // Tracked changes: an insertion or a deletion by an author over a range of a body block.
  kelp::Result<std::string> track_change(std::string_view kind, std::string_view block,
                                         std::size_t start, std::size_t end,
                                         std::string_view author, IdGen& ids);
  // A whole body block suggested as inserted or removed: the block stays as it is and carries
  // the change's id in its "change" attribute until the change is settled (accepting an
  // insertion or rejecting a removal keeps it; the other two remove it).
  kelp::Result<std::string> track_block_change(std::string_view kind, std::string_view block,
                                               std::string_view author, IdGen& ids);
  // A suggested change of a body block's kind, attributes or marks, holding what the block had
  // `before`: rejecting it gives the block those back.
  kelp::Result<std::string> track_format_change(std::string_view block,
                                                const model::BlockView& before,
                                                std::string_view author, IdGen& ids);
  // Notes where a tracked change came from ("origin"), for whoever settles changes by origin.
  kelp::Result<void> set_change_origin(std::string_view id, std::string_view origin);
  kelp::Result<void> accept_change(std::string_view id);
  kelp::Result<void> reject_change(std::string_view id);

  // Comments: anchored to a range of a body block, with paragraph blocks and replies.
  kelp::Result<std::string> insert_comment(std::string_view block, std::size_t start,
                                           std::size_t end, std::string_view author,
                                           std::string_view date, IdGen& ids);
  kelp::Result<std::string> add_comment_block(std::string_view comment, std::string_view text,
                                              IdGen& ids);
  kelp::Result<std::string> add_reply(std::string_view comment, std::string_view author,
                                      std::string_view date, std::string_view text, IdGen& ids);
  // Marks the comment removed and clears its mark.
  kelp::Result<void> tombstone_comment(std::string_view comment);
  kelp::Result<void> delete_reply(std::string_view reply);

  // Notes: a reference mark and paragraph blocks. Bookmarks: a name at a place in a body block.
  kelp::Result<std::string> insert_note(std::string_view reference, std::string_view text,
                                        IdGen& ids);
  kelp::Result<void> set_bookmark(std::string_view name, std::string_view block,
                                  std::int64_t offset);

  kelp::Result<std::string> put_blob(crdt::ByteView bytes);
  kelp::Result<void> set_meta_str(std::string_view key, std::string_view value);
  // A page-number field: one object replacement character marked "field" = "page-number".
  kelp::Result<void> insert_page_number_field(Region region, std::string_view block,
                                              std::size_t at);

 private:
  kelp::Result<std::string> new_block(crdt::ObjId blocks, std::string_view kind, IdGen& ids);
  kelp::Result<void> fill_block(crdt::ObjId block, std::string_view id, std::string_view kind);
  kelp::Result<void> delete_text_range(const model::Range& range);
  kelp::Result<void> settle_change(std::string_view id, bool accept);
  kelp::Result<crdt::ObjId> new_change(std::string_view kind, std::string_view block,
                                       std::string_view author, const std::string& id);
  kelp::Result<void> restore_format(std::string_view block, crdt::ObjId before);

  crdt::Document& doc_;
  const model::Handles& h_;
  // Where the last block went: blocks are mostly inserted one after another, and this saves
  // searching the region's order for the block to insert after.
  struct LastInsert {
    Region region;
    std::string id;
    std::size_t index;
  };
  std::optional<LastInsert> last_insert_;
};

}  // namespace folio
