/*
 * Tests the run recorder and the diffed text splice. The first test checks that a run is written
 * only when there are steps and the schema is present, and that its fields read back. The others
 * check that splice_text_diffed reaches the target text across edge cases, and that a concurrent
 * insert at the end survives a merge.
 */
#include "runtime/kelp_ui/history_source.h"

#include <gtest/gtest.h>

#include "runtime/folio/history.h"
#include "runtime/folio/model.h"
#include "runtime/kelp_ui/doc_text.h"

namespace kelp_ui {
namespace {

TEST(Runs, RecordedOnlyWithStepsAndReadable) {
  crdt::Document doc(crdt::ActorId::from_string("Claude"));
  auto h = folio::model::create(doc).value();
  // Committing the schema gives the document a head, and that head's hash becomes the step's entry
  // id.
  folio::history::commit_schema(doc);
  const auto entry = history_source::entry_id_from_hash(doc.heads()[0]);
  EXPECT_EQ(entry, doc.heads()[0].to_hex());

  EXPECT_FALSE(history_source::runs::record_run_with_details(doc, "make a table", "436c61756465",
                                                             std::nullopt, "make a table",
                                                             "keywords", {}));
  // No pending operations shows that the refused call wrote nothing.
  EXPECT_EQ(doc.pending_ops(), 0u);

  const std::vector<history_source::runs::RunStep> steps = {
      {"so.kelp.word-processor", "", "Insert table", entry}};
  auto id = history_source::runs::record_run_with_details(doc, "make a table", "436c61756465",
                                                          std::string("616e6e"), "make a table",
                                                          "keywords", steps);
  ASSERT_TRUE(id);
  // Commits the recorded run before reading it back through the model helpers.
  folio::history::commit_stamped(doc);
  const auto run = folio::model::read_obj(doc, h.runs, *id, crdt::ObjType::kMap);
  ASSERT_TRUE(run);
  EXPECT_EQ(folio::model::read_str(doc, *run, "instruction"), "make a table");
  EXPECT_EQ(folio::model::read_str(doc, *run, "agent"), "436c61756465");
  EXPECT_EQ(folio::model::read_str(doc, *run, "assigner"), "616e6e");
  EXPECT_EQ(folio::model::read_str(doc, *run, "decision"), "keywords");
  const auto list = folio::model::read_obj(doc, *run, "steps", crdt::ObjType::kList);
  ASSERT_TRUE(list);
  EXPECT_EQ(doc.length(*list).value(), 1u);

  // A bare document never had its schema created, so opening the model fails and nothing is
  // recorded even with steps.
  crdt::Document plain;
  EXPECT_FALSE(history_source::runs::record_run_with_details(plain, "x", "00", std::nullopt, "x",
                                                             "keywords", steps));
}

TEST(SpliceTextDiffed, TouchesOnlyWhatDiffers) {
  struct Case {
    const char* before;
    const char* after;
  };
  // The cases cover a middle insertion, truncation, no change, an empty start, an empty end, a
  // two-byte character right after the common prefix, and repeated characters where prefix and
  // suffix could overlap.
  for (auto c : {Case{"hello world", "hello brave world"}, Case{"hello world", "hello"},
                 Case{"abc", "abc"}, Case{"", "new"}, Case{"old", ""}, Case{"héllo", "hallo"},
                 Case{"aaa", "aaaa"}}) {
    crdt::Document doc(crdt::ActorId::from_string("a"));
    const auto text = doc.put_object(crdt::kRoot, "t", crdt::ObjType::kText).value();
    ASSERT_TRUE(doc.splice_text(text, 0, 0, c.before));
    // Committing first makes the diffed splice a separate change from the seed text.
    doc.commit();
    ASSERT_TRUE(doc::splice_text_diffed(doc, text, c.after));
    EXPECT_EQ(doc.text(text).value(), c.after) << c.before << " -> " << c.after;
  }
}

TEST(SpliceTextDiffed, ConcurrentEditsElsewhereSurvive) {
  crdt::Document a(crdt::ActorId::from_string("a"));
  const auto text = a.put_object(crdt::kRoot, "t", crdt::ObjType::kText).value();
  ASSERT_TRUE(a.splice_text(text, 0, 0, "one two three"));
  a.commit();
  // b is a copy of a's committed state loaded from saved bytes, then given its own actor so that
  // its operations are distinct from a's.
  auto b = crdt::Document::load(crdt::ByteView(a.save())).value();
  b.set_actor(crdt::ActorId::from_string("b"));
  ASSERT_TRUE(doc::splice_text_diffed(a, text, "one 2 three"));
  a.commit();
  // Index 13 is the end of "one two three" in b's copy, which a's concurrent edit does not touch.
  ASSERT_TRUE(b.splice_text(text, 13, 0, "!"));
  b.commit();
  ASSERT_TRUE(a.merge(b));
  // Because a's splice replaced only "two", b's appended "!" merges in after " three".
  EXPECT_EQ(a.text(text).value(), "one 2 three!");
}

}  // namespace
}  // namespace kelp_ui
