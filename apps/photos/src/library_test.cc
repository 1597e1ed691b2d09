/*
 * Checks that a library stored in the CRDT document reads back as stored, and that the reading
 * rules hold for what peers may leave behind. The single-replica tests cover round trips, the
 * upgrade from the earlier library text and from nested maps, raw oddities written straight into
 * the maps, the metadata indexes, and the completion of an incomplete root. The concurrency tests
 * fork replicas from one seeded document and let each store or edit. They then exchange the
 * replicas' changes and check that both sides load the same library and that the next store
 * consolidates concurrent roots.
 */
#include "apps/photos/src/library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "apps/photos/src/editor.h"
#include "apps/photos/src/metadata_index.h"
#include "apps/photos/src/test_document.h"

namespace photos {
namespace {

using testing::album;
using testing::ids_of;
using testing::photo;
using testing::Replica;

// A library with every field of a photograph set, and an album.
PhotoLibrary rich_library() {
  // Photograph a gets every field, including analysis provenance for both OCR and vision, so every
  // per-photograph map is exercised.
  auto a = photo("a");
  a.favorite = true;
  a.folder = "Trips";
  a.people = {"Anna", "Ben"};
  a.tags = {"beach"};
  a.captured_at = "2024-05-01T10:00:00Z";
  a.location = PhotoLocation{48.5, 2.25, "Paris", {"exif", "device"}};
  a.analysis = ImageAnalysis{"EXIT",
                             "a street",
                             {"car"},
                             {"dog"},
                             {},
                             {"local-vision"},
                             AnalysisProvenance{"local-ocr"},
                             AnalysisProvenance{"local-vision"}};
  // The album lists c before a, the reverse of the library's order, so membership order is checked
  // apart from photograph order.
  return PhotoLibrary{{a, photo("b"), photo("c")}, {album("trip", {"c", "a"})}};
}

// A document whose first change exists, so that replicas forked from it share one history.
Replica seeded(const char* actor = "base") {
  Replica r(actor);
  EXPECT_TRUE(doc::seed_photos_document(r.doc, std::nullopt));
  r.doc.commit();
  return r;
}

TEST(PhotoLibraryDocument, StoredLibraryLoadsBackAndStoringItAgainWritesNothing) {
  auto r = seeded();
  const auto library = rich_library();
  r.store(library);
  EXPECT_EQ(r.load(), library);
  // Storing the library just loaded must write nothing, since only differences are written; zero
  // pending operations shows this, and the rollback closes the transaction.
  ASSERT_TRUE(doc::store_library(r.doc, r.load()));
  EXPECT_EQ(r.doc.pending_ops(), 0u);
  r.doc.rollback();
}

TEST(PhotoLibraryDocument, EmptyDocumentLoadsEmpty) {
  Replica r("a");
  EXPECT_EQ(r.load(), PhotoLibrary{});
  // An empty document has no root yet, so it needs the schema.
  EXPECT_TRUE(doc::needs_photos_schema(r.doc));
}

TEST(PhotoLibraryDocument, EarlierLibraryTextIsUpgradedKeepingOrder) {
  Replica r("a");
  const auto library = rich_library();
  // The earlier layout is written directly as JSON text at the document root.
  ASSERT_TRUE(doc::put_text(r.doc, crdt::kRoot, doc::kEarlierLibrary, to_json_text(library)));
  r.doc.commit();
  EXPECT_EQ(r.load(), library);
  r.store(library);
  // Storing upgrades the document: the earlier text is deleted and a single root holds the
  // library, which still loads in the same order.
  EXPECT_FALSE(r.doc.get(crdt::kRoot, doc::kEarlierLibrary).value().has_value());
  EXPECT_EQ(r.root_count(), 1u);
  EXPECT_EQ(r.load(), library);
}

// Writes raw values into the maps of a stored library, as another peer might have.
struct RawRoot {
  Replica& r;
  crdt::ObjId map(const char* key) {
    // The first map under the key; the tests use it where only one exists.
    return doc::objects_at(r.doc, r.root(), key, crdt::ObjType::kMap).front();
  }
  void put(const char* key, const std::string& id, crdt::ScalarValue value) {
    ASSERT_TRUE(r.doc.put(map(key), id, std::move(value)));
  }
  void append_order(const std::string& id) {
    const auto list = doc::objects_at(r.doc, r.root(), doc::kPhotoOrder, crdt::ObjType::kList);
    // Inserting at the list's length appends at the end.
    ASSERT_TRUE(
        r.doc.insert(list.front(), r.doc.length(list.front()).value(), crdt::ScalarValue(id)));
  }
};

TEST(PhotoLibraryDocument, StoredOdditiesReadAsTheRulesSay) {
  struct Case {
    const char* name;
    std::function<void(RawRoot&)> write;
    std::function<void(const PhotoLibrary&)> check;
  };
  const std::string a = "photos.photo:a", b = "photos.photo:b";
  const std::vector<Case> cases = {
      {"an id twice in the order and one without an entry still give each photograph once",
       [&](RawRoot& raw) {
         // a is already in the order list, so it now appears twice; the ghost id has no entry
         // anywhere.
         raw.append_order(a);
         raw.append_order("photos.photo:ghost");
       },
       [&](const PhotoLibrary& lib) {
         EXPECT_EQ(ids_of(lib), (std::vector<std::string>{a, b, "photos.photo:c"}));
       }},
      {"an album member that is tombstoned is left out",
       [&](RawRoot& raw) { raw.put(doc::kRemovedPhotos, a, true); },
       [&](const PhotoLibrary& lib) {
         // The tombstone removes a from the photographs, so the album trip, which held c and a,
         // keeps only c.
         EXPECT_EQ(lib.albums.at(0).photo_ids, std::vector<std::string>{"photos.photo:c"});
       }},
      {"labels come back in byte order",
       [&](RawRoot& raw) {
         // put_object gives b a fresh tag set. The entry marked false does not count, and Apple
         // comes before zebra because uppercase bytes sort first.
         const auto set = raw.r.doc.put_object(raw.map(doc::kPhotoTags), b, crdt::ObjType::kMap);
         ASSERT_TRUE(raw.r.doc.put(*set, "zebra", true));
         ASSERT_TRUE(raw.r.doc.put(*set, "Apple", true));
         ASSERT_TRUE(raw.r.doc.put(*set, "gone", false));
       },
       [&](const PhotoLibrary& lib) {
         EXPECT_EQ(lib.photos.at(1).tags, (std::vector<std::string>{"Apple", "zebra"}));
       }},
      {"null in the whole analysis and both components means no analysis",
       [&](RawRoot& raw) {
         for (const char* key :
              {doc::kPhotoAnalysis, doc::kPhotoAnalysisOcr, doc::kPhotoAnalysisVision}) {
           // The text null in each of the three maps gives no whole record and no component, so
           // the photograph has no analysis.
           raw.put(key, a, std::string("null"));
         }
       },
       [&](const PhotoLibrary& lib) { EXPECT_EQ(lib.photos.at(0).analysis, std::nullopt); }},
      {"a cleared OCR component keeps the vision component and the whole record",
       [&](RawRoot& raw) { raw.put(doc::kPhotoAnalysisOcr, a, crdt::Null{}); },
       [&](const PhotoLibrary& lib) {
         // The OCR component reads as cleared while the vision component is still derived from the
         // whole record, so the provenance is vision's.
         const auto& analysis = lib.photos.at(0).analysis.value();
         EXPECT_EQ(analysis.description, "a street");
         EXPECT_EQ(analysis.provenance, AnalysisProvenance{"local-vision"});
       }},
      {"unreadable values are skipped: a number, bad JSON, a wrong type",
       [&](RawRoot& raw) {
         // Each put replaces a stored value: an integer is not a JSON boolean, { does not parse,
         // and 7 parses as a number rather than a string.
         raw.put(doc::kPhotoFavorite, a, std::int64_t{1});
         raw.put(doc::kPhotoFolder, a, std::string("{"));
         raw.put(doc::kPhotoCapturedAt, a, std::string("7"));
         // A core entry without the image's other fields cannot be read as an image, so b drops
         // out of the library.
         raw.put(doc::kPhotoCore, b, std::string(R"({"path":"x"})"));
       },
       [&](const PhotoLibrary& lib) {
         // The replaced favorite entry reads as false; the earlier true value is not fallen back
         // on.
         EXPECT_FALSE(lib.photos.at(0).favorite);
         EXPECT_EQ(lib.photos.at(0).folder, std::nullopt);
         EXPECT_EQ(lib.photos.at(0).captured_at, std::nullopt);
         EXPECT_EQ(ids_of(lib), (std::vector<std::string>{a, "photos.photo:c"}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = seeded();
    r.store(rich_library());
    RawRoot raw{r};
    c.write(raw);
    // The raw writes are committed before loading, so the load reads a committed document.
    r.doc.commit();
    c.check(r.load());
  }
}

TEST(PhotoLibraryDocument, EarlierNestedPhotographIsReadWhenTheCoreLacksIt) {
  auto r = seeded();
  r.store(PhotoLibrary{{photo("a")}, {}});
  const auto photos = doc::objects_at(r.doc, r.root(), doc::kPhotos, crdt::ObjType::kMap).front();
  const auto nested = r.doc.put_object(photos, "photos.photo:old", crdt::ObjType::kMap).value();
  ASSERT_TRUE(r.doc.put(nested, "name", std::string("old.jpg")));
  // 1e300 saturates to 0xFFFFFFFF, -5 reads as 0, and the string "true" is not the boolean true.
  ASSERT_TRUE(r.doc.put(nested, "width", 1e300));
  ASSERT_TRUE(r.doc.put(nested, "height", std::int64_t{-5}));
  ASSERT_TRUE(r.doc.put(nested, "favorite", std::string("true")));
  const auto tags = r.doc.put_object(nested, "tags", crdt::ObjType::kList).value();
  ASSERT_TRUE(r.doc.insert(tags, 0, std::string("sea")));
  r.doc.commit();
  // The nested map is not keyed by the core map, so it is found only through the order list.
  RawRoot{r}.append_order("photos.photo:old");
  r.doc.commit();
  const auto loaded = r.load();
  ASSERT_EQ(loaded.photos.size(), 2u);
  // The nested photograph was appended to the order list, so it loads second.
  const auto& old = loaded.photos[1];
  // No path was stored, so the name also serves as the path.
  EXPECT_EQ(old.image, (OpenImage{"old.jpg", "old.jpg", 0xFFFFFFFFu, 0, std::nullopt}));
  EXPECT_FALSE(old.favorite);
  EXPECT_EQ(old.tags, std::vector<std::string>{"sea"});
  // A change to it moves the whole photograph into the current maps.
  auto changed = loaded;
  changed.photos[1].favorite = true;
  r.store(changed);
  EXPECT_EQ(r.load(), changed);
}

TEST(PhotoLibraryDocument, MetadataIndexesCountLabelsAndDropZeroCounts) {
  auto r = seeded();
  auto library = rich_library();
  // Anna is then in both a and b, so her entry in the people index counts 2.
  library.photos[1].people = {"Anna"};
  r.store(library);
  const auto people = RawRoot{r}.map("metadata_people");
  const auto anna = doc::metadata_index_key("photos.person:", "Anna");
  EXPECT_EQ(doc::first_json<MetadataIndexEntry>(r.doc, {people}, anna),
            (MetadataIndexEntry{"Anna", 2}));
  // Once no photograph names Anna her entry is removed rather than kept at zero, leaving the
  // people index empty.
  library.photos[0].people = {};
  library.photos[1].people = {};
  r.store(library);
  EXPECT_EQ(doc::keys_of(r.doc, {people}), std::vector<std::string>{});
  // The pets index counts labels from the analysis: dog appears once, in a's.
  const auto pets = RawRoot{r}.map("metadata_pets");
  EXPECT_EQ(doc::first_json<MetadataIndexEntry>(r.doc, {pets},
                                                doc::metadata_index_key("photos.pet:", "dog")),
            (MetadataIndexEntry{"dog", 1}));
}

TEST(PhotoLibraryDocument, UnreadableOnlyRootIsCompletedInPlaceKeepingWhatItHeld) {
  Replica r("a");
  const auto library = rich_library();
  ASSERT_TRUE(doc::put_text(r.doc, crdt::kRoot, doc::kEarlierLibrary, to_json_text(library)));
  // The root holds photos and a core map but no albums, so it is unreadable; its core map already
  // names x.
  const auto root = r.doc.put_object(crdt::kRoot, doc::kLibraryRoot, crdt::ObjType::kMap).value();
  ASSERT_TRUE(r.doc.put_object(root, doc::kPhotos, crdt::ObjType::kMap));
  const auto core = r.doc.put_object(root, doc::kPhotoCore, crdt::ObjType::kMap).value();
  ASSERT_TRUE(doc::put_text(r.doc, core, "photos.photo:x", to_json_text(photo("x").image)));
  r.doc.commit();
  // Without "albums" the root cannot be read: the earlier text is the library.
  ASSERT_EQ(r.load(), library);
  r.store(library);
  // Storing completes this root in place instead of making a new one, and the earlier text is
  // deleted.
  EXPECT_EQ(r.root(), root);
  EXPECT_FALSE(r.doc.get(crdt::kRoot, doc::kEarlierLibrary).value().has_value());
  // x, held only by the old root's core map, is kept beside the earlier text's library and comes
  // last.
  auto expected = library;
  expected.photos.push_back(photo("x"));
  EXPECT_EQ(r.load(), expected);
}

TEST(PhotoLibraryDocument, SingleRootWithoutIndexesKeepsItsIdentityAndGetsThem) {
  auto r = seeded();
  r.store(rich_library());
  const auto root = r.root();
  for (const auto& index : doc::kMetadataIndexes) {
    // The metadata indexes and the OCR component map are deleted, leaving one readable but
    // incomplete root.
    ASSERT_TRUE(r.doc.delete_key(root, index.map));
  }
  ASSERT_TRUE(r.doc.delete_key(root, doc::kPhotoAnalysisOcr));
  r.doc.commit();
  const auto ensured = doc::ensure_library_schema(r.doc);
  ASSERT_TRUE(ensured);
  // The root keeps its identity, gets the missing maps back and has its indexes rebuilt; beach is
  // counted once.
  EXPECT_EQ(*ensured, root);
  r.doc.commit();
  const auto tags = RawRoot{r}.map("metadata_tags");
  EXPECT_EQ(doc::first_json<MetadataIndexEntry>(r.doc, {tags},
                                                doc::metadata_index_key("photos.tag:", "beach")),
            (MetadataIndexEntry{"beach", 1}));
  EXPECT_EQ(doc::objects_at(r.doc, root, doc::kPhotoAnalysisOcr, crdt::ObjType::kMap).size(), 1u);
  // With no OCR entries the component is derived from the whole record, so the library reads
  // unchanged.
  EXPECT_EQ(r.load(), rich_library());
}

TEST(PhotoLibraryConcurrency, ConcurrentRootsMergeAndConsolidateOnTheNextStore) {
  auto base = seeded();
  // Both replicas fork from one seeded history, and each first store makes its own root, so after
  // the exchange there are two.
  Replica a(base, "a"), b(base, "b");
  auto favorite = photo("p");
  favorite.favorite = true;
  auto tagged = photo("p");
  tagged.tags = {"beach"};
  a.store(PhotoLibrary{{favorite, photo("only-a")}, {album("x", {"p"})}});
  b.store(PhotoLibrary{{tagged}, {album("x", {"p"}), album("y", {})}});
  testing::exchange(a, b);
  ASSERT_EQ(a.root_count(), 2u);
  // p merges into a favorite from a and the beach tag from b; album x appears once and y comes
  // from b.
  auto merged = photo("p");
  merged.favorite = true;
  merged.tags = {"beach"};
  const PhotoLibrary expected{{merged, photo("only-a")}, {album("x", {"p"}), album("y", {})}};
  const auto first = a.load(), second = b.load();
  EXPECT_EQ(first.photos.size() + first.albums.size(), 4u);
  EXPECT_EQ(first, second);
  // Storing the merged library consolidates the two roots into one that reads the same.
  a.store(a.load());
  EXPECT_EQ(a.root_count(), 1u);
  EXPECT_EQ(a.load(), first);
  // Roots merge in the order the CRDT library lists them: here the first replica's first.
  EXPECT_EQ(first, expected);
}

TEST(PhotoLibraryConcurrency, RemovedThenReimportedPhotographDropsWhatItNoLongerHas) {
  auto base = seeded();
  base.store(rich_library());
  Replica a(base, "a"), b(base, "b");
  // a removes photograph a, leaving a tombstone, and b receives it.
  a.edit([](PhotoLibrary& lib) { lib.photos.erase(lib.photos.begin()); });
  testing::exchange(a, b);
  // Imported again without its location, labels, favorite or analysis, while the other replica
  // adds an unrelated photograph.
  b.edit([](PhotoLibrary& lib) { lib.photos.push_back(photo("a")); });
  a.edit([](PhotoLibrary& lib) { lib.photos.push_back(photo("d")); });
  testing::exchange(a, b);
  const auto loaded = a.load();
  EXPECT_EQ(loaded, b.load());
  const auto it =
      std::ranges::find(loaded.photos, std::string("photos.photo:a"), &LibraryPhoto::id);
  ASSERT_NE(it, loaded.photos.end());
  // The reimported a reads as the bare photograph, with none of its removed fields back, beside b,
  // c and d.
  EXPECT_EQ(*it, photo("a"));
  EXPECT_EQ(loaded.photos.size(), 4u);
}

TEST(PhotoLibraryConcurrency, AlbumMemberOfARemovedPhotographDoesNotReturnWithIt) {
  // Both arrangements, so that once the membership that still lists the photograph wins.
  for (const bool remover_first : {true, false}) {
    SCOPED_TRACE(remover_first ? "remover is a" : "remover is b");
    auto base = seeded();
    base.store(PhotoLibrary{{photo("p"), photo("q")}, {album("x", {"p"})}});
    Replica a(base, "a"), b(base, "b");
    auto& remover = remover_first ? a : b;
    auto& adder = remover_first ? b : a;
    // The remover drops p and empties the album while the adder concurrently adds q to it.
    remover.edit([](PhotoLibrary& lib) {
      lib.photos.erase(lib.photos.begin());
      lib.albums[0].photo_ids.clear();
    });
    adder.edit([](PhotoLibrary& lib) { lib.albums[0].photo_ids.push_back("photos.photo:q"); });
    testing::exchange(a, b);
    // After the exchange the remover imports p again without putting it back in the album.
    remover.edit([](PhotoLibrary& lib) {
      lib.photos.push_back(photo("p"));
      std::erase(lib.albums[0].photo_ids, "photos.photo:p");
    });
    testing::exchange(a, b);
    for (const auto* r : {&a, &b}) {
      const auto members = r->load().albums.at(0).photo_ids;
      // On both replicas p must be absent from the album, whichever membership won.
      EXPECT_EQ(std::ranges::count(members, "photos.photo:p"), 0);
    }
  }
}

TEST(PhotoLibraryConcurrency, LabelAddedAndRemovedAtOnceIsKept) {
  // Both arrangements, so that the removal is once the value a single-winner read would pick.
  for (const bool adder_first : {true, false}) {
    SCOPED_TRACE(adder_first ? "adder is a" : "adder is b");
    auto base = seeded();
    auto p = photo("p");
    p.people = {"Anna", "Ben"};
    base.store(PhotoLibrary{{p}, {}});
    Replica a(base, "a"), b(base, "b");
    for (auto* r : {&a, &b}) {
      const auto people = RawRoot{*r}.map(doc::kPhotoPeople);
      const auto set = doc::objects_at(r->doc, people, "photos.photo:p", crdt::ObjType::kMap);
      // One replica writes Anna true and the other false at the same time; which of them is a
      // flips with adder_first.
      ASSERT_TRUE(r->doc.put(set.front(), "Anna", (r == &a) == adder_first));
      r->doc.commit();
    }
    b.edit([](PhotoLibrary& lib) { lib.photos[0].people.push_back("Cleo"); });
    testing::exchange(a, b);
    // The concurrent add keeps Anna, with Ben and Cleo beside her.
    EXPECT_EQ(a.load().photos[0].people, (std::vector<std::string>{"Anna", "Ben", "Cleo"}));
    EXPECT_EQ(b.load(), a.load());
  }
}

// A root as an earlier peer left it: the two maps and no tombstone map yet.
Replica with_bare_root() {
  auto base = seeded();
  // The root is created with only the two maps before the first store.
  const auto root = base.doc.put_object(crdt::kRoot, doc::kLibraryRoot, crdt::ObjType::kMap);
  for (const char* key : {doc::kPhotos, doc::kAlbums}) {
    EXPECT_TRUE(base.doc.put_object(*root, key, crdt::ObjType::kMap));
  }
  base.doc.commit();
  base.store(PhotoLibrary{{photo("a"), photo("b"), photo("c")}, {}});
  // With the tombstone map deleted, each later removal creates its own.
  const auto removed = base.doc.delete_key(*root, doc::kRemovedPhotos);
  EXPECT_TRUE(removed);
  base.doc.commit();
  return base;
}

TEST(PhotoLibraryConcurrency, MapsCreatedTwiceAtOnceReadAsTheirUnion) {
  auto base = with_bare_root();
  Replica a(base, "a"), b(base, "b");
  // Each removal creates its own tombstone map under the same key.
  a.edit([](PhotoLibrary& lib) { lib.photos.erase(lib.photos.begin()); });
  b.edit([](PhotoLibrary& lib) { lib.photos.pop_back(); });
  testing::exchange(a, b);
  ASSERT_EQ(doc::objects_at(a.doc, a.root(), doc::kRemovedPhotos, crdt::ObjType::kMap).size(), 2u);
  const std::vector<std::string> only_b{"photos.photo:b"};
  // Read as their union, the two tombstone maps remove both a and c, leaving b.
  EXPECT_EQ(ids_of(a.load()), only_b);
  EXPECT_EQ(ids_of(b.load()), only_b);
  // The next store consolidates them into one root of single maps, reading the same.
  a.store(a.load());
  EXPECT_EQ(doc::objects_at(a.doc, a.root(), doc::kRemovedPhotos, crdt::ObjType::kMap).size(), 1u);
  EXPECT_EQ(ids_of(a.load()), only_b);
}

TEST(PhotoLibraryConcurrency, UnreadableRootIsSkippedAndNeverRewritesTheLibrary) {
  auto base = seeded();
  Replica a(base, "a"), b(base, "b");
  a.store(rich_library());
  // A foreign peer's root without "albums", created at the same time.
  const auto foreign = b.doc.put_object(crdt::kRoot, doc::kLibraryRoot, crdt::ObjType::kMap);
  const auto photos = b.doc.put_object(*foreign, doc::kPhotos, crdt::ObjType::kMap);
  ASSERT_TRUE(b.doc.put_object(*photos, "photos.photo:x", crdt::ObjType::kMap));
  b.doc.commit();
  testing::exchange(a, b);
  ASSERT_EQ(b.root_count(), 2u);
  // The unreadable root is skipped and b loads a's library.
  ASSERT_EQ(b.load(), rich_library());
  ASSERT_TRUE(doc::store_library(b.doc, b.load()));
  // Storing the loaded library writes nothing even though two roots exist.
  EXPECT_EQ(b.doc.pending_ops(), 0u);
  b.doc.rollback();
  b.edit([](PhotoLibrary& lib) { lib.photos[1].favorite = true; });
  // A real edit is written into the readable root while the unreadable one stays beside it, so
  // there are still two roots.
  EXPECT_EQ(b.root_count(), 2u);
  auto expected = rich_library();
  expected.photos[1].favorite = true;
  EXPECT_EQ(b.load(), expected);
}

}  // namespace
}  // namespace photos
