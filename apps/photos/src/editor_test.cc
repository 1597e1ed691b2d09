/*
 * Checks the editor state against real documents: when the schema counts as missing, the order in
 * which edits are read, that writes put only changed fields and upgrade the earlier text, that
 * concurrent edits maps merge into one on the next write, and that seeding adds an image to the
 * library once. Each table test builds a fresh document per case and names the case in the trace.
 */
#include "apps/photos/src/editor.h"

#include <gtest/gtest.h>

#include <functional>

#include "apps/photos/src/test_document.h"

namespace photos {
namespace {

using testing::Replica;

// The last field is the content reference, so this image's id takes the content form
// "photos.photo:hash-a".
const OpenImage kOpened{"/pictures/a.jpg", "a.jpg", 40, 30, "hash-a"};

TEST(PhotoEditorState, SchemaIsNeededUntilEditsAreStoredAsAMapOrAnEarlierScalar) {
  struct Case {
    const char* name;
    std::function<void(crdt::Document&)> write;
    bool needed;
  };
  const std::vector<Case> cases = {
      {"empty", [](crdt::Document&) {}, true},
      {"an edits map",
       [](crdt::Document& d) {
         ASSERT_TRUE(d.put_object(crdt::kRoot, "photos_edits", crdt::ObjType::kMap));
       },
       false},
      {"an earlier edits text",
       [](crdt::Document& d) { ASSERT_TRUE(d.put(crdt::kRoot, "edits", std::string("{}"))); },
       false},
      {"edits as text under the map's key",
       [](crdt::Document& d) {
         // Text under the newer key is not a map, so the schema still counts as missing.
         ASSERT_TRUE(d.put(crdt::kRoot, "photos_edits", std::string("{}")));
       },
       true},
      {"a list under the earlier key",
       [](crdt::Document& d) {
         // Only a scalar under the earlier key counts; a list there does not.
         ASSERT_TRUE(d.put_object(crdt::kRoot, "edits", crdt::ObjType::kList));
       },
       true},
      {"a library without editor state",
       [](crdt::Document& d) { ASSERT_TRUE(doc::store_library(d, PhotoLibrary{})); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    crdt::Document d;
    c.write(d);
    EXPECT_EQ(doc::needs_photos_schema(d), c.needed);
  }
}

TEST(PhotoEditorState, EditsReadFromTheMapThenTheEarlierTextThenTheDefault) {
  // A crop from x 0.25 spanning half the width, turned one quarter.
  const Edits turned{{0.25, 0, 0.5, 1}, 1};
  struct Case {
    const char* name;
    std::function<void(crdt::Document&)> write;
    Edits read;
  };
  const std::vector<Case> cases = {
      {"nothing stored", [](crdt::Document&) {}, Edits{}},
      {"the earlier text",
       [&](crdt::Document& d) {
         ASSERT_TRUE(doc::put_text(d, crdt::kRoot, "edits", to_json_text(turned)));
       },
       turned},
      {"a map with an unreadable crop keeps its turn",
       [](crdt::Document& d) {
         // The crop text lacks fields and does not parse, so the crop falls back to the full frame
         // {0, 0, 1, 1} while the turn count of 3 is kept.
         const auto map = d.put_object(crdt::kRoot, "photos_edits", crdt::ObjType::kMap).value();
         ASSERT_TRUE(d.put(map, "crop", std::string(R"({"x":0})")));
         ASSERT_TRUE(d.put(map, "rotate_quarters", std::string("3")));
       },
       Edits{Rect01{0, 0, 1, 1}, 3}},
      {"a turn that does not fit in 8 bits is the default",
       [](crdt::Document& d) {
         const auto map = d.put_object(crdt::kRoot, "photos_edits", crdt::ObjType::kMap).value();
         // 256 is one past the largest 8-bit count, so the read falls back to the defaults.
         ASSERT_TRUE(d.put(map, "rotate_quarters", std::string("256")));
       },
       Edits{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    crdt::Document d;
    c.write(d);
    EXPECT_EQ(doc::read_edits(d), c.read);
  }
}

TEST(PhotoEditorState, WritingEditsPutsOnlyWhatChangedAndUpgradesTheEarlierText) {
  crdt::Document d;
  // Starts from the earlier layout only: a turn of 2 stored as whole-edits text.
  ASSERT_TRUE(doc::put_text(d, crdt::kRoot, "edits", to_json_text(Edits{{0, 0, 0.5, 0.5}, 2})));
  d.commit();
  ASSERT_TRUE(doc::write_edits(d, Edits{{0, 0, 0.5, 0.5}, 3}));
  d.commit();
  // The upgrade removed the earlier text and the map now holds the turn of 3.
  EXPECT_FALSE(d.get(crdt::kRoot, "edits").value().has_value());
  EXPECT_EQ(doc::read_edits(d), (Edits{{0, 0, 0.5, 0.5}, 3}));
  ASSERT_TRUE(doc::write_edits(d, Edits{{0, 0, 0.5, 0.5}, 3}));
  // Writing the same edits again against the single map produces no operations at all.
  EXPECT_EQ(d.pending_ops(), 0u);
  ASSERT_TRUE(doc::write_edits(d, Edits{{0, 0, 0.5, 0.5}, 0}));
  // Only the turn count changed, so exactly one put is pending.
  EXPECT_EQ(d.pending_ops(), 1u);
}

TEST(PhotoEditorState, ConcurrentEditsMapsAreConsolidatedOnTheNextWrite) {
  Replica base("base");
  ASSERT_TRUE(doc::write_open_image(base.doc, std::nullopt));
  base.doc.commit();
  // Both replicas fork from a base without edits, so each write creates its own edits map.
  Replica a(base, "a"), b(base, "b");
  ASSERT_TRUE(doc::write_edits(a.doc, Edits{{0, 0, 1, 1}, 1}));
  a.doc.commit();
  ASSERT_TRUE(doc::write_edits(b.doc, Edits{{0.5, 0, 0.5, 1}, 0}));
  b.doc.commit();
  testing::exchange(a, b);
  const auto read = doc::read_edits(a.doc);
  // Both replicas list the concurrent maps in the same order, so they read the same edits.
  EXPECT_EQ(read, doc::read_edits(b.doc));
  ASSERT_TRUE(doc::write_edits(a.doc, Edits{{0.5, 0, 0.5, 1}, 2}));
  a.doc.commit();
  // The next write on one replica leaves a single map holding the newly written values.
  EXPECT_EQ(doc::objects_at(a.doc, crdt::kRoot, "photos_edits", crdt::ObjType::kMap).size(), 1u);
  EXPECT_EQ(doc::read_edits(a.doc), (Edits{{0.5, 0, 0.5, 1}, 2}));
}

TEST(PhotoEditorState, SeedingShowsTheImageAndAddsItToTheLibraryOnce) {
  Replica r("a");
  ASSERT_TRUE(doc::seed_photos_document(r.doc, kOpened));
  r.doc.commit();
  // The second seed finds the photo's id in the library and adds nothing.
  ASSERT_TRUE(doc::seed_photos_document(r.doc, kOpened));
  r.doc.commit();
  EXPECT_EQ(doc::read_open_image(r.doc), kOpened);
  EXPECT_FALSE(doc::needs_photos_schema(r.doc));
  const auto library = r.load();
  ASSERT_EQ(library.photos.size(), 1u);
  EXPECT_EQ(library.photos[0].id, "photos.photo:hash-a");
  EXPECT_EQ(library.photos[0].image, kOpened);

  Replica empty("b");
  ASSERT_TRUE(doc::seed_photos_document(empty.doc, std::nullopt));
  EXPECT_EQ(doc::read_open_image(empty.doc), std::nullopt);
  // Seeding without an image leaves the library untouched, as the helper's root_count of zero
  // shows.
  EXPECT_EQ(empty.root_count(), 0u);
}

TEST(PhotoEditorState, ImageIdIsItsContentElseItsPath) {
  OpenImage unsaved = kOpened;
  // Dropping the content switches the id to the path form.
  unsaved.content.reset();
  EXPECT_EQ(doc::image_resource_id(kOpened), "photos.photo:hash-a");
  EXPECT_EQ(doc::image_resource_id(unsaved), "photos.photo:path:/pictures/a.jpg");
}

}  // namespace
}  // namespace photos
