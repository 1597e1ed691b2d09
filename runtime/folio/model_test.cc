/*
 * Tests the folio model through two replicas of one document. Room creates the schema on the first
 * replica, commits it alone, loads a copy as the second, gives that copy its own actor, and sync
 * merges both ways. The tests edit through DocMut and check the materialized views and the model's
 * readers: block editing and removal, the header and footer regions, convergence of concurrent
 * edits, comments, tracked changes, notes and bookmarks, styles, blobs and id generation. Several
 * tests read without committing first, so the readers see edits still in the open transaction.
 */
#include "runtime/folio/model.h"

#include <gtest/gtest.h>

#include "runtime/folio/blobstore.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"
#include "runtime/folio/ids.h"

namespace folio {
namespace {

using model::Region;

// A document with the schema, and a second replica of it.
struct Room {
  // Fixed actor ids keep the histories the same from run to run.
  crdt::Document a{crdt::ActorId::from_string("ann")};
  crdt::Document b{crdt::ActorId::from_string("ben")};
  model::Handles ha, hb;

  // The schema is committed before saving, so the second replica starts from the same first
  // change; set_actor then makes the second replica's later changes its own.
  Room() {
    ha = model::create(a).value();
    history::commit_schema(a);
    b = crdt::Document::load(crdt::ByteView(a.save())).value();
    b.set_actor(crdt::ActorId::from_string("ben"));
    hb = model::open(b).value();
  }
  // Merging both ways leaves the two replicas holding the same changes; a failed merge stops the
  // test.
  void sync() {
    ASSERT_TRUE(a.merge(b));
    ASSERT_TRUE(b.merge(a));
  }
  std::vector<model::BlockView> view_a() { return model::materialize(a, ha).value(); }
  std::vector<model::BlockView> view_b() { return model::materialize(b, hb).value(); }
};

std::vector<std::string> texts(const std::vector<model::BlockView>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) out.push_back(b.text);
  return out;
}

TEST(Schema, CreatedAsTheFirstChangeAndRequiredToOpen) {
  crdt::Document empty;
  // An empty document has no "folio" key, so open fails with the not-found message.
  auto opened = model::open(empty);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "no folio schema");

  Room room;
  // Right after Room is built, the schema change is the only version.
  const auto versions = history::versions(room.a);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_TRUE(history::is_schema_genesis(versions[0]));
  EXPECT_EQ(versions[0].actor, room.a.actor().to_hex());
  EXPECT_TRUE(model::materialize(room.a, room.ha).value().empty());

  // Another document made the same way is another history: it never merges in.
  crdt::Document other(crdt::ActorId::from_string("ann"));
  ASSERT_TRUE(model::create(other));
  history::commit_schema(other);
  auto merged = room.a.merge(other);
  // The random document_id makes the two first changes differ, so the merge is refused with
  // kConflict even though both replicas use the same actor.
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().code(), kelp::ErrorCode::kConflict) << merged.error().report();
  // A second create on a document that already has history is refused.
  EXPECT_EQ(model::create(room.a).error().code(), kelp::ErrorCode::kConflict);
}

TEST(Blocks, InsertEditStyleAndRemove) {
  Room room;
  DocMut mut(room.a, room.ha);
  auto ids = seeded_id_gen(room.a);
  // std::nullopt puts the heading first; each later block goes after the one before it.
  const auto first = mut.insert_block(std::nullopt, "heading", ids).value();
  const auto second = mut.insert_block(first, "paragraph", ids).value();
  const auto third = mut.insert_block(second, "paragraph", ids).value();
  ASSERT_TRUE(mut.splice_text(first, 0, 0, "Title"));
  ASSERT_TRUE(mut.splice_text(second, 0, 0, "héllo"));
  ASSERT_TRUE(mut.splice_text(third, 0, 0, "gone"));
  ASSERT_TRUE(mut.set_style(Region::kBody, second, "quote"));
  ASSERT_TRUE(mut.set_attr(Region::kBody, first, "level", std::int64_t{1}));
  ASSERT_TRUE(mut.set_attr(Region::kBody, second, "indent", 1.5));
  ASSERT_TRUE(mut.set_attr(Region::kBody, second, "page_break_before", true));
  ASSERT_TRUE(mut.set_mark(Region::kBody, second, 0, 2, "bold", true));
  // The third block is tombstoned, not erased: it drops out of views, but removed_block still
  // reads it.
  ASSERT_TRUE(mut.tombstone_block_in(Region::kBody, third));
  // Setting the kind the block already has is accepted.
  ASSERT_TRUE(mut.set_kind(Region::kBody, first, "heading"));
  history::commit_stamped_with_message(room.a, "edit");

  const auto view = room.view_a();
  // Two blocks, because the tombstoned third one is skipped.
  ASSERT_EQ(view.size(), 2u);
  EXPECT_EQ(view[0].kind, "heading");
  EXPECT_EQ(view[0].attrs.at("level"), model::AttrValue(std::int64_t{1}));
  EXPECT_EQ(view[1].text, "héllo");
  EXPECT_EQ(view[1].style, "quote");
  EXPECT_EQ(view[1].attrs.at("indent"), model::AttrValue(1.5));
  EXPECT_EQ(view[1].attrs.at("page_break_before"), model::AttrValue(true));
  EXPECT_EQ(view[1].marks, (std::vector<crdt::Mark>{{"bold", true, 0, 2}}));
  EXPECT_EQ(model::blocks_in_order(room.a, room.ha, Region::kBody).value(),
            (std::vector<std::string>{first, second}));
  // block_text refuses a removed block with kNotFound.
  EXPECT_EQ(model::block_text(room.a, room.ha, Region::kBody, third).error().code(),
            kelp::ErrorCode::kNotFound);
  // Only the first replica's actor wrote the second block's characters.
  EXPECT_EQ(model::block_attribution(room.a, room.ha, Region::kBody, second).value(),
            std::vector<crdt::ActorId>{room.a.actor()});
  // "héllo" is five characters but six bytes in UTF-8; offset 6 is refused because positions count
  // characters, not bytes.
  EXPECT_EQ(mut.splice_text(second, 6, 0, "x").error().code(), kelp::ErrorCode::kInvalidArgument);
  EXPECT_EQ(history::versions(room.a).back().message, "edit");
  // A removed block still reads as it holds, with who removed it; a live one is no removed block.
  const auto removed = model::removed_block(room.a, room.ha, Region::kBody, third).value();
  EXPECT_EQ(removed.block.text, "gone");
  EXPECT_EQ(removed.removed_by, std::vector<crdt::ActorId>{room.a.actor()});
  EXPECT_EQ(room.a.text(removed.text).value(), "gone");
  for (const auto& live_or_unknown : {second, std::string("nope")}) {
    EXPECT_EQ(model::removed_block(room.a, room.ha, Region::kBody, live_or_unknown).error().code(),
              kelp::ErrorCode::kNotFound);
  }

  // A removed block comes back where it was, with its text; an attribute can be taken off.
  ASSERT_TRUE(mut.restore_block_in(Region::kBody, third));
  ASSERT_TRUE(mut.restore_block_in(Region::kBody, third));  // already back: nothing more
  ASSERT_TRUE(mut.clear_attr(Region::kBody, second, "indent"));
  // Clearing an attribute that is already gone also succeeds.
  ASSERT_TRUE(mut.clear_attr(Region::kBody, second, "indent"));
  EXPECT_EQ(mut.restore_block_in(Region::kBody, "nope").error().code(), kelp::ErrorCode::kNotFound);
  const auto back = room.view_a();
  // The restored block comes back at its old place, after the second block.
  EXPECT_EQ(texts(back), (std::vector<std::string>{"Title", "héllo", "gone"}));
  EXPECT_FALSE(back[1].attrs.contains("indent"));
}

TEST(Blocks, HeaderAndFooterAreTheirOwnRegions) {
  Room room;
  DocMut mut(room.a, room.ha);
  auto ids = seeded_id_gen(room.a);
  const auto header = mut.insert_block_in(Region::kHeader, std::nullopt, "paragraph", ids).value();
  ASSERT_TRUE(mut.splice_text_in(Region::kHeader, header, 0, 0, "Draft"));
  // The page-number field goes at offset 5, just after the five letters of "Draft".
  ASSERT_TRUE(mut.insert_page_number_field(Region::kHeader, header, 5));
  // materialize reads only the body, so header blocks never appear in it.
  EXPECT_TRUE(model::materialize(room.a, room.ha).value().empty());
  const auto view = model::materialize_region(room.a, room.ha, Region::kHeader).value();
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view[0].text, "Draft\xEF\xBF\xBC");
  // The field adds one character at offset 5, and its mark covers just that character.
  EXPECT_EQ(view[0].marks, (std::vector<crdt::Mark>{{"field", std::string("page-number"), 5, 6}}));
}

// Concurrent edits of two peers converge to one view, and reading the merge never fails.
TEST(Concurrency, PeersConvergeOnOneView) {
  struct Case {
    const char* name;
    std::function<void(Room&, const std::string&, const std::string&)> edits;
  };
  const Case cases[] = {
      {"both type in one paragraph",
       [](Room& r, const std::string& p, const std::string&) {
         // Both replicas edit the same synced paragraph: one appends at 5, the end of "hello", and
         // the other prepends at 0.
         ASSERT_TRUE(DocMut(r.a, r.ha).splice_text(p, 5, 0, " ann"));
         ASSERT_TRUE(DocMut(r.b, r.hb).splice_text(p, 0, 0, "ben "));
       }},
      {"an insertion next to a block another peer removes",
       [](Room& r, const std::string& p, const std::string& q) {
         auto ids = seeded_id_gen(r.a);
         // One replica inserts after p while the other removes p, so after the merge the new
         // block's place in the order must still agree on both sides.
         ASSERT_TRUE(DocMut(r.a, r.ha).insert_block(p, "paragraph", ids));
         ASSERT_TRUE(DocMut(r.b, r.hb).tombstone_block_in(Region::kBody, p));
         (void)q;
       }},
      {"a style change racing a text edit",
       [](Room& r, const std::string& p, const std::string&) {
         ASSERT_TRUE(DocMut(r.a, r.ha).set_style(Region::kBody, p, "quote"));
         ASSERT_TRUE(DocMut(r.b, r.hb).splice_text(p, 0, 5, "HELLO"));
       }},
      {"a comment on text another peer deletes",
       [](Room& r, const std::string&, const std::string& q) {
         auto ids = seeded_id_gen(r.a);
         // The comment covers 0 to 5 of "world" while the other replica deletes those characters;
         // after merging, comment_range must still return without error.
         ASSERT_TRUE(DocMut(r.a, r.ha).insert_comment(q, 0, 5, "ann", "2026-01-01", ids));
         ASSERT_TRUE(DocMut(r.b, r.hb).splice_text(q, 0, 5, ""));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Room room;
    auto ids = seeded_id_gen(room.a);
    DocMut mut(room.a, room.ha);
    const auto p = mut.insert_block(std::nullopt, "paragraph", ids).value();
    // Both paragraphs are committed and synced before the edits, so both replicas start from the
    // same state.
    const auto q = mut.insert_block(p, "paragraph", ids).value();
    ASSERT_TRUE(mut.splice_text(p, 0, 0, "hello"));
    ASSERT_TRUE(mut.splice_text(q, 0, 0, "world"));
    room.a.commit();
    room.sync();
    c.edits(room, p, q);
    // Each replica commits its own edits before the final sync.
    room.a.commit();
    room.b.commit();
    room.sync();
    const auto view_a = room.view_a();
    const auto view_b = room.view_b();
    // Convergence is checked on texts, styles and marks, not on the attribute maps.
    EXPECT_EQ(texts(view_a), texts(view_b));
    ASSERT_EQ(view_a.size(), view_b.size());
    for (std::size_t i = 0; i < view_a.size(); ++i) {
      EXPECT_EQ(view_a[i].style, view_b[i].style);
      EXPECT_EQ(view_a[i].marks, view_b[i].marks);
    }
    const auto comments = model::comment_ids(room.a, room.ha).value();
    for (const auto& id : comments) {
      EXPECT_TRUE(model::comment_range(room.a, room.ha, id));
    }
  }
}

TEST(Comments, AnchoredRangeBlocksRepliesAndRemoval) {
  Room room;
  DocMut mut(room.a, room.ha);
  auto ids = seeded_id_gen(room.a);
  const auto p = mut.insert_block(std::nullopt, "paragraph", ids).value();
  ASSERT_TRUE(mut.splice_text(p, 0, 0, "the quick fox"));
  // The comment spans 4 to 9, the word "quick" in "the quick fox".
  const auto c = mut.insert_comment(p, 4, 9, "ann", "2026-01-02", ids).value();
  ASSERT_TRUE(mut.add_comment_block(c, "why quick?", ids));
  // r2 is added first but carries the later date, so the replies read back as r1, r2: by date, not
  // by insertion order.
  const auto r2 = mut.add_reply(c, "ben", "2026-01-04", "because", ids).value();
  const auto r1 = mut.add_reply(c, "cat", "2026-01-03", "agreed", ids).value();
  EXPECT_EQ(model::comment_range(room.a, room.ha, c).value(), (model::Range{p, 4, 9}));
  EXPECT_EQ(model::comment_reply_ids(room.a, room.ha, c).value(), (std::vector<std::string>{r1, r2}));
  EXPECT_EQ(model::comment_ids(room.a, room.ha).value(), std::vector<std::string>{c});
  // A reply to an unknown comment is refused with kNotFound.
  EXPECT_EQ(mut.add_reply("nope", "x", "", "y", ids).error().code(), kelp::ErrorCode::kNotFound);

  // Tombstoning the comment hides it from comment_ids and takes away its range, while its
  // remaining reply is still listed; deleting r1 leaves only r2.
  ASSERT_TRUE(mut.tombstone_comment(c));
  ASSERT_TRUE(mut.delete_reply(r1));
  EXPECT_TRUE(model::comment_ids(room.a, room.ha).value().empty());
  EXPECT_FALSE(model::comment_range(room.a, room.ha, c).value());
  EXPECT_EQ(model::comment_reply_ids(room.a, room.ha, c).value(), std::vector<std::string>{r2});
}

TEST(TrackedChanges, AcceptAndRejectEachKind) {
  struct Case {
    const char* kind;
    bool accept;
    const char* text_after;
  };
  // Accepting an insertion keeps the text; rejecting it removes 2 to 4, "cd", leaving "abef". A
  // deletion works the other way round.
  for (auto c : {Case{"insertion", true, "abcdef"}, Case{"insertion", false, "abef"},
                 Case{"deletion", true, "abef"}, Case{"deletion", false, "abcdef"}}) {
    Room room;
    DocMut mut(room.a, room.ha);
    auto ids = seeded_id_gen(room.a);
    const auto p = mut.insert_block(std::nullopt, "paragraph", ids).value();
    ASSERT_TRUE(mut.splice_text(p, 0, 0, "abcdef"));
    const auto id = mut.track_change(c.kind, p, 2, 4, "ann", ids).value();
    EXPECT_EQ(model::change_ids(room.a, room.ha).value(), std::vector<std::string>{id});
    EXPECT_EQ(model::change_range(room.a, room.ha, id).value(), (model::Range{p, 2, 4}));
    ASSERT_TRUE(c.accept ? mut.accept_change(id) : mut.reject_change(id));
    EXPECT_EQ(model::block_text(room.a, room.ha, Region::kBody, p).value(), c.text_after)
        << c.kind << (c.accept ? " accepted" : " rejected");
    EXPECT_TRUE(model::change_ids(room.a, room.ha).value().empty());
    // Settling a change also takes its change mark off the text.
    EXPECT_TRUE(model::materialize(room.a, room.ha).value()[0].marks.empty());
  }
}

// Whole blocks suggested as inserted or removed, and a suggested change of kind, style and
// marks: each settles both ways, and the block ends as the person chose.
TEST(TrackedChanges, BlocksAndFormatsSettleBothWays) {
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "rejected");
    Room room;
    DocMut mut(room.a, room.ha);
    auto ids = seeded_id_gen(room.a);
    const auto kept = mut.insert_block(std::nullopt, "list_item", ids).value();
    ASSERT_TRUE(mut.splice_text(kept, 0, 0, "milk"));
    ASSERT_TRUE(mut.set_mark(Region::kBody, kept, 0, 2, "bold", true));
    ASSERT_TRUE(mut.set_style(Region::kBody, kept, "list"));
    const auto added = mut.insert_block(kept, "cell", ids).value();
    const auto removed = mut.insert_block(added, "paragraph", ids).value();
    ASSERT_TRUE(mut.splice_text(removed, 0, 0, "old"));
    // A comment on the block is its own record: settling the format change leaves it be.
    const auto comment = mut.insert_comment(kept, 1, 3, "ann", "2026-01-01", ids).value();
    // This snapshot is what a rejected format change restores; its marks include the comment's
    // mark.
    const auto before = room.view_a()[0];

    // Whole-block changes put the change id into the block's "change" attribute, as the check
    // below shows.
    const auto insertion = mut.track_block_change("insertion", added, "agent", ids).value();
    const auto deletion = mut.track_block_change("deletion", removed, "agent", ids).value();
    ASSERT_TRUE(mut.set_kind(Region::kBody, kept, "heading"));
    ASSERT_TRUE(mut.clear_attr(Region::kBody, kept, "style"));
    ASSERT_TRUE(mut.set_attr(Region::kBody, kept, "level", std::int64_t{2}));
    ASSERT_TRUE(mut.remove_mark(Region::kBody, kept, 0, 2, "bold"));
    // The format change is recorded after the edits, with before holding the old kind, attrs and
    // marks.
    const auto format = mut.track_format_change(kept, before, "agent", ids).value();
    ASSERT_TRUE(mut.set_change_origin(format, "run-1"));
    // Three changes: the insertion, the deletion and the format change.
    EXPECT_EQ(model::change_ids(room.a, room.ha).value().size(), 3u);
    EXPECT_EQ(room.view_a()[1].attrs.at("change"), model::AttrValue(insertion));
    // A whole-block change of kind "format" is refused.
    EXPECT_EQ(mut.track_block_change("format", added, "agent", ids).error().code(),
              kelp::ErrorCode::kInvalidArgument);

    for (const auto& id : {insertion, deletion, format}) {
      ASSERT_TRUE(accept ? mut.accept_change(id) : mut.reject_change(id));
    }
    const auto view = room.view_a();
    EXPECT_TRUE(model::change_ids(room.a, room.ha).value().empty());
    // Either way two blocks remain: accepting keeps the inserted block and drops the removed one,
    // and rejecting does the opposite.
    ASSERT_EQ(view.size(), 2u);
    EXPECT_EQ(view[1].id, accept ? added : removed);
    EXPECT_FALSE(view[1].attrs.contains("change"));
    EXPECT_EQ(model::comment_range(room.a, room.ha, comment).value(), (model::Range{kept, 1, 3}));
    // Accepting keeps the new kind and the removal of bold, so only the comment's mark is left.
    if (accept) {
      EXPECT_EQ(view[0].kind, "heading");
      EXPECT_EQ(view[0].marks.size(), 1u);  // the comment's
    } else {
      EXPECT_EQ(view[0].kind, before.kind);
      EXPECT_EQ(view[0].attrs, before.attrs);
      EXPECT_EQ(view[0].marks, before.marks);
    }
  }
}

TEST(NotesAndBookmarks, WrittenAndRead) {
  Room room;
  DocMut mut(room.a, room.ha);
  auto ids = seeded_id_gen(room.a);
  const auto p = mut.insert_block(std::nullopt, "paragraph", ids).value();
  const auto note = mut.insert_note("1", "see the appendix", ids).value();
  ASSERT_TRUE(mut.set_bookmark("intro", p, 3));
  // A bookmark on an unknown block is refused with kNotFound.
  EXPECT_EQ(mut.set_bookmark("nowhere", "b-missing", 0).error().code(), kelp::ErrorCode::kNotFound);
  const auto notes = model::notes(room.a, room.ha).value();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].id, note);
  EXPECT_EQ(notes[0].reference, "1");
  // The note's text is the text of its single block.
  EXPECT_EQ(notes[0].text, "see the appendix");
  const auto marks = model::bookmarks(room.a, room.ha).value();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].name, "intro");
  EXPECT_EQ(marks[0].block, p);
  EXPECT_EQ(marks[0].offset, 3);
}

TEST(Styles, BuiltinsThenOwnAndTombstones) {
  Room room;
  DocMut mut(room.a, room.ha);
  ASSERT_TRUE(mut.set_style_props("memo", {{"font", std::string("serif")}, {"size", 12.0}}));
  auto styles = model::style_ids(room.a, room.ha).value();
  // The six built-in styles plus "memo".
  EXPECT_EQ(styles.size(), 7u);
  EXPECT_EQ(styles.back(), "memo");
  EXPECT_FALSE(model::style_is_tombstoned(room.a, room.ha, "memo").value());
  // style_ids does not filter tombstones, so "memo" stays listed and only its flag changes.
  ASSERT_TRUE(mut.tombstone_style("memo"));
  EXPECT_TRUE(model::style_is_tombstoned(room.a, room.ha, "memo").value());
  // Tombstoning a style that was never set gives kNotFound.
  EXPECT_EQ(mut.tombstone_style("nothing").error().code(), kelp::ErrorCode::kNotFound);
}

TEST(Blobs, StoredByHashAndSniffed) {
  // A 1 x 1 PNG and a 3 x 2 GIF header.
  const crdt::Bytes png = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                           0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                           0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89};
  const crdt::Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0, 0, 0, 0};
  // sniff reads the width and height from an image header and gives nothing for empty or non-image
  // input.
  EXPECT_EQ(blobstore::sniff(crdt::ByteView(png)), (blobstore::Dimensions{1, 1}));
  EXPECT_EQ(blobstore::sniff(crdt::ByteView(gif)), (blobstore::Dimensions{3, 2}));
  EXPECT_FALSE(blobstore::sniff(crdt::as_bytes("not an image")));
  EXPECT_FALSE(blobstore::sniff(crdt::ByteView{}));

  Room room;
  DocMut mut(room.a, room.ha);
  // The blob is keyed by its hash, 64 hexadecimal characters.
  const auto hash = mut.put_blob(crdt::ByteView(png)).value();
  EXPECT_EQ(hash, blobstore::hash_bytes(crdt::ByteView(png)));
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(blobstore::get(room.a, room.ha.blobs, hash).value(), png);
  // An unknown hash gives an empty optional, not an error.
  EXPECT_FALSE(blobstore::get(room.a, room.ha.blobs, "0").value());
  EXPECT_EQ(blobstore::hash_bytes(crdt::as_bytes("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Ids, NeverCollideAcrossReplicasOrWrites) {
  Room room;
  std::set<std::string> seen;
  auto a = seeded_id_gen(room.a);
  auto b = seeded_id_gen(room.b);
  // Generators seeded from the two replicas never mint the same id.
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(seen.insert(a.mint()).second);
    EXPECT_TRUE(seen.insert(b.mint()).second);
  }
  DocMut mut(room.a, room.ha);
  ASSERT_TRUE(mut.set_meta_str("title", "x"));
  auto again = seeded_id_gen(room.a);
  // A generator seeded again after a write still mints an id not seen before.
  EXPECT_TRUE(seen.insert(again.mint()).second);
  EXPECT_EQ(model::read_str(room.a, room.ha.meta, "title"), "x");
}

}  // namespace
}  // namespace folio
