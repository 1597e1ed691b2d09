/*
 * Drives apply_action over a fixed library and checks both refusals and stored results. Fixture
 * stores three photographs and one album in a test replica. Its apply commits on success and, on
 * refusal, expects nothing pending, so every refused case also shows the action wrote nothing.
 * kCases pairs each action with its exact refusal message, or "" for success, and one test runs
 * them all, each on a fresh fixture. The later tests chain actions and read the library back to
 * check label merging, time normalisation, album order, the editor's open image and analysis
 * merging.
 */
#include "apps/photos/src/apply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "apps/photos/src/editor.h"
#include "apps/photos/src/test_document.h"

namespace photos {
namespace {

using testing::shot;

// The content is 64 copies of one character, so a provenance built with 'a' names the content of
// shot('a') and one built with 'b' names another photograph's content. For local-vision the engine
// and model revision are replaced; the other sources keep the placeholder values.
AnalysisProvenance provenance(const std::string& source, char content) {
  AnalysisProvenance p{source, "engine", "model", "", "en", std::string(64, content), "shared"};
  if (source == "local-vision") {
    p.engine = "kelp-vision";
    p.model_revision = std::string(40, 'f');
  }
  return p;
}

PhotoLocation place(const char* source) {
  // The argument becomes the location provenance's source; the scope is always "shared". Sources
  // such as "user", "map" and "exif" pass the checks here, while "guess" is refused on import.
  return PhotoLocation{52.5, 13.4, "Berlin", {source, "shared"}};
}

// A library of three photographs A, B and C (B with the person "Ann"; C with a location a person
// set) and the album "photos.album:trip" holding A and B.
struct Fixture {
  testing::Replica replica{"tester"};
  // Each photograph's id and content derive from its character, so a, b and c are distinct.
  LibraryPhoto a = shot('a'), b = shot('b'), c = shot('c');
  std::string album = "photos.album:trip";

  Fixture() {
    // b and c are changed before store, so the stored library already holds Ann on b and the
    // person-set location on c.
    b.people = {"Ann"};
    c.location = place("user");
    replica.store(PhotoLibrary{{a, b, c}, {Album{album, "Trip", {a.id, b.id}}}});
  }

  crdt::Document& doc() { return replica.doc; }
  PhotoLibrary load() const { return replica.load(); }
  // Scans a freshly loaded library each time. A missing id records a test failure and returns an
  // empty photograph, so the caller's checks fail instead of crashing.
  LibraryPhoto stored(const std::string& id) const {
    for (auto& p : load().photos) {
      if (p.id == id) return p;
    }
    ADD_FAILURE() << "no photograph " << id;
    return LibraryPhoto{};
  }

  // Applies and commits; on a refusal also checks that nothing was written.
  std::expected<void, kelp_actions::ActionFailure> apply(const PhotosAction& action) {
    // apply_action leaves the commit to its caller, so the fixture commits only after a success.
    auto applied = apply_action(replica.doc, action);
    if (applied) {
      replica.doc.commit();
    } else {
      EXPECT_EQ(replica.doc.pending_ops(), 0u)
          << "a refused action wrote " << applied.error().message;
    }
    return applied;
  }
  // The refusal message, or "" when the action applied.
  std::string outcome(const PhotosAction& action) {
    auto applied = apply(action);
    if (applied) return "";
    // Every refusal in the table must use the invalid-arguments code. A failure with the internal
    // code also fails here, even when its message matches.
    EXPECT_EQ(applied.error().code, "kelp.invalid_arguments");
    return applied.error().message;
  }
};

// Makes n ids "prefix0", "prefix1" and so on. None of them is in the library, so after the shape
// checks they fail as unknown, which lets cases reach a count limit or the lookup just past it.
std::vector<std::string> ids(const char* prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

struct ApplyCase {
  const char* name;
  std::function<PhotosAction(const Fixture&)> action;
  // The exact message expected, compared in full.
  const char* refusal;  // "" when the action applies
};

constexpr const char* kGone = "that photograph is no longer in the library";
constexpr const char* kBadId = "photograph resource id is invalid or too long";
constexpr const char* kBadEdits =
    "photo edits must name a non-empty crop inside the image and a quarter turn from 0 to 3";
constexpr const char* kBadImport = "photo metadata must be canonical, portable, and bounded";
constexpr const char* kBadLocation =
    "a shared location needs finite WGS-84 coordinates, an explicit shared scope, and safe "
    "provenance";
constexpr const char* kBadBatchIds = "metadata batch must contain unique, valid photograph ids";
constexpr const char* kBadBatch =
    "batch metadata must be short, valid, and free of duplicate labels";
constexpr const char* kBadFavorites = "favorite batch must contain unique, valid photograph ids";
constexpr const char* kAlbumGone = "that album is no longer in the library";
constexpr const char* kUnknownMember =
    "album membership contains an unknown or duplicate photograph";

// Keeps shot('d')'s id and content and changes only the image size, so only the pixel-count check
// can differ. For example 8192 × 4096 = 33554432 is accepted and 8193 × 4096 = 33558528 is
// refused.
LibraryPhoto sized(std::uint32_t width, std::uint32_t height) {
  auto p = shot('d');
  p.image.width = width;
  p.image.height = height;
  return p;
}

// Each case runs on its own fixture, so a case that applies cannot change the library a later case
// sees.
const ApplyCase kCases[] = {
    {"crop to the right half",
     [](const Fixture&) {
       // Rect01 of {x, y, width, height}: starting at half the width and half as wide, with three
       // quarter turns, is accepted.
       return act::SetEdits{{0.5, 0, 0.5, 1}, 3};
     },
     ""},
    {"crop of no width",
     [](const Fixture&) {
       // A width of 0 is refused even though the other fields are in range.
       return act::SetEdits{{0.5, 0, 0, 1}, 0};
     },
     kBadEdits},
    {"four quarter turns",
     [](const Fixture&) {
       // Four quarter turns is refused; the accepted range is 0 to 3.
       return act::SetEdits{{0, 0, 1, 1}, 4};
     },
     kBadEdits},
    {"import of 33554432 pixels",
     [](const Fixture&) { return act::ImportPhoto{sized(8192, 4096)}; }, ""},
    {"import of 33558528 pixels",
     [](const Fixture&) { return act::ImportPhoto{sized(8193, 4096)}; }, kBadImport},
    {"import whose pixels wrap in 32 bits",
     [](const Fixture&) { return act::ImportPhoto{sized(65536, 65536)}; }, kBadImport},
    {"import of no height", [](const Fixture&) { return act::ImportPhoto{sized(1, 0)}; },
     kBadImport},
    {"import whose id is not its content",
     [](const Fixture&) {
       auto p = shot('d');
       // The content stays shot('d')'s while the id names 64 'e's, so the id no longer matches the
       // content.
       p.id = "photos.photo:" + std::string(64, 'e');
       return act::ImportPhoto{p};
     },
     kBadImport},
    {"import of 63 hexadecimal digits",
     [](const Fixture&) {
       auto p = shot('d');
       // Both the content and the id are changed together, so only the length (63 rather than 64)
       // is wrong.
       p.image.content = std::string(63, 'd');
       p.id = "photos.photo:" + *p.image.content;
       return act::ImportPhoto{p};
     },
     kBadImport},
    {"import of content that is not hexadecimal",
     [](const Fixture&) {
       // 'g' is not a hexadecimal digit, so the content derived from it fails.
       auto p = shot('g');
       return act::ImportPhoto{p};
     },
     kBadImport},
    {"import with a time not canonical",
     [](const Fixture&) {
       auto p = shot('d');
       // Colon separators between the date parts are refused for an import, although SetMetadata
       // accepts and normalises "2024:05:06 07:08:09".
       p.captured_at = "2024:05:06";
       return act::ImportPhoto{p};
     },
     kBadImport},
    {"import with a location from nowhere",
     [](const Fixture&) {
       auto p = shot('d');
       p.location = place("guess");
       return act::ImportPhoto{p};
     },
     kBadImport},
    {"refresh with a time that is not a date",
     [](const Fixture& f) {
       // A time in ISO form with a day that does not exist is refused with the refresh's own
       // message.
       return act::RefreshImportedMetadata{f.a.id, "2024-02-30", std::nullopt};
     },
     "reindexed capture time is not valid EXIF or ISO metadata"},
    {"refresh with a location a person set",
     [](const Fixture& f) {
       // A refresh may carry only a location from local EXIF data, not one a person set.
       return act::RefreshImportedMetadata{f.a.id, std::nullopt, place("user")};
     },
     "reindexed metadata must be valid local EXIF metadata"},
    {"refresh of a removed photograph",
     [](const Fixture&) {
       // The values are valid, so only the missing photograph causes the refusal.
       return act::RefreshImportedMetadata{"photos.photo:x", "2024:05:06", place("exif")};
     },
     kGone},
    {"select a blank id", [](const Fixture&) { return act::SelectPhoto{" "}; }, kBadId},
    {"select a removed photograph",
     [](const Fixture&) { return act::SelectPhoto{"photos.photo:x"}; }, kGone},
    {"remove an id of 4097 characters",
     [](const Fixture&) { return act::RemovePhoto{std::string(4097, 'x')}; }, kBadId},
    {"favorite an id with a control character",
     [](const Fixture&) {
       // A control character inside an otherwise well-formed id makes it invalid.
       return act::SetFavorite{"photos.photo:\x01", true};
     },
     kBadId},
    {"favorite a removed photograph",
     [](const Fixture&) {
       return act::SetFavorite{"photos.photo:x", true};
     },
     kGone},
    {"favorites of no photographs",
     [](const Fixture&) {
       // An empty list is refused just like an oversized one.
       return act::SetFavorites{{}, true};
     },
     kBadFavorites},
    {"favorites of 257 photographs",
     [](const Fixture&) {
       return act::SetFavorites{ids("photos.photo:", 257), true};
     },
     kBadFavorites},
    {"favorites naming one twice",
     [](const Fixture& f) {
       // A duplicate is refused before the library is consulted.
       return act::SetFavorites{{f.a.id, f.a.id}, true};
     },
     kBadFavorites},
    {"favorites of 256 with one removed",
     [](const Fixture&) {
       // 256 unique ids pass the shape check, which puts the limit at 256; they are then refused
       // because none of them is in the library.
       return act::SetFavorites{ids("photos.photo:", 256), true};
     },
     "a selected photograph is no longer in the library"},
    {"metadata with a February 30",
     [](const Fixture& f) {
       return act::SetMetadata{f.a.id, std::nullopt, {}, {}, "2024-02-30"};
     },
     "capture date/time must be a valid ISO 8601 value"},
    {"metadata with 33 tags",
     [](const Fixture& f) {
       // 33 tags is one over the per-photograph limit of 32 that the membership test below
       // reaches.
       return act::SetMetadata{f.a.id, std::nullopt, {}, ids("t", 33), std::nullopt};
     },
     "photo metadata must be short, non-empty labels without duplicates"},
    {"metadata with a blank folder",
     [](const Fixture& f) {
       return act::SetMetadata{f.a.id, " ", {}, {}, std::nullopt};
     },
     "photo metadata must be short, non-empty labels without duplicates"},
    {"metadata of a removed photograph",
     [](const Fixture&) {
       return act::SetMetadata{"photos.photo:x", std::nullopt, {}, {}, std::nullopt};
     },
     kGone},
    {"batch of 257 photographs",
     [](const Fixture&) {
       return act::SetMetadataBatch{ids("photos.photo:", 257),
                                    update::Keep{},
                                    update::Keep{},
                                    update::Keep{},
                                    update::Keep{},
                                    update::Keep{}};
     },
     kBadBatchIds},
    {"batch with a time written +00:00",
     [](const Fixture& f) {
       // A batch refuses the +00:00 offset, whereas SetMetadata stores the same value as
       // "2024-05-06T07:08:09Z".
       return act::SetMetadataBatch{{f.a.id},
                                    update::Keep{},
                                    update::Keep{},
                                    update::Keep{},
                                    update::SetText{"2024-05-06T07:08:09+00:00"},
                                    update::Keep{}};
     },
     "capture date/time must be a valid canonical ISO 8601 value"},
    {"batch adding a label twice",
     [](const Fixture& f) {
       return act::SetMetadataBatch{
           {f.a.id},       update::Keep{}, update::AddLabels{{"Ann", "Ann"}},
           update::Keep{}, update::Keep{}, update::Keep{}};
     },
     kBadBatch},
    {"batch with an infinite latitude",
     [](const Fixture& f) {
       auto l = place("user");
       // A batch location with an infinite latitude gets the general batch message, not the
       // location message.
       l.latitude = INFINITY;
       return act::SetMetadataBatch{{f.a.id},       update::Keep{}, update::Keep{},
                                    update::Keep{}, update::Keep{}, update::SetLocation{l}};
     },
     kBadBatch},
    {"batch naming a removed photograph",
     [](const Fixture& f) {
       // a exists and the second id does not; the batch is refused with nothing changed for a.
       return act::SetMetadataBatch{{f.a.id, "photos.photo:x"},
                                    update::Clear{},
                                    update::Keep{},
                                    update::Keep{},
                                    update::Keep{},
                                    update::Keep{}};
     },
     "a selected photograph is no longer in the library"},
    {"membership of a blank person",
     [](const Fixture& f) {
       // A label of only blanks is refused.
       return act::SetPersonMembership{" ", {f.a.id}};
     },
     "person membership must name a short label and unique valid photograph ids"},
    {"membership of 257 photographs",
     [](const Fixture&) {
       // 257 ids is over the limit even for a valid label.
       return act::SetPersonMembership{"Ann", ids("photos.photo:", 257)};
     },
     "person membership must name a short label and unique valid photograph ids"},
    {"membership of a removed photograph",
     [](const Fixture&) {
       return act::SetPersonMembership{"Ann", {"photos.photo:x"}};
     },
     "a person membership photograph is no longer in the library"},
    {"rename to a label with a line break",
     [](const Fixture&) {
       // A line break in the new label is refused as a control character.
       return act::RenamePerson{"Ann", "An\nn"};
     },
     "person labels must be short, non-empty, and free of control characters"},
    {"rename a person nobody is",
     [](const Fixture&) {
       // No photograph carries "Bob", so there is nothing to rename.
       return act::RenamePerson{"Bob", "Rob"};
     },
     "that person is no longer in the shared library"},
    {"remove a blank person", [](const Fixture&) { return act::RemovePerson{""}; },
     "person label must be short, non-empty, and free of control characters"},
    {"remove a person nobody is", [](const Fixture&) { return act::RemovePerson{"ann"}; },
     "that person is no longer in the shared library"},
    {"analysis naming another image",
     [](const Fixture& f) {
       ImageAnalysis a;
       a.ocr_text = "x";
       a.provenance = provenance("local-ocr", 'b');
       // The analysis names b's content while it is set on a.
       return act::SetImageAnalysis{f.a.id, a};
     },
     "analysis provenance does not name this photograph's content"},
    {"analysis for a blank id",
     [](const Fixture&) {
       // The id is checked even when no analysis is given.
       return act::SetImageAnalysis{"", std::nullopt};
     },
     "image analysis must be compact, explicitly shared, and carry safe provenance"},
    {"merge of a person's analysis",
     [](const Fixture& f) {
       ImageAnalysis a;
       a.ocr_text = "x";
       // The same OCR text is refused for a merge when its source is "user", since a merge needs
       // an analyzer's provenance.
       a.provenance = provenance("user", 'a');
       return act::MergeImageAnalysis{f.a.id, a};
     },
     "image analysis must be compact, explicitly shared, and carry analyzer provenance"},
    {"merge naming another image",
     [](const Fixture& f) {
       ImageAnalysis a;
       a.ocr_text = "x";
       a.provenance = provenance("local-ocr", 'b');
       // The input matches the Set case above, but a merge reports the mismatch with a message
       // about components.
       return act::MergeImageAnalysis{f.a.id, a};
     },
     "analysis components do not name this photograph's content"},
    {"location at latitude 90",
     [](const Fixture& f) {
       auto l = place("map");
       // Latitude 90 is inclusive; the next case, 90.000001, is refused.
       l.latitude = 90;
       return act::SetPhotoLocation{f.a.id, l};
     },
     ""},
    {"location past latitude 90",
     [](const Fixture& f) {
       auto l = place("map");
       l.latitude = 90.000001;
       return act::SetPhotoLocation{f.a.id, l};
     },
     kBadLocation},
    {"location of NaN",
     [](const Fixture& f) {
       auto l = place("map");
       // A NaN longitude is refused just as a latitude out of range is.
       l.longitude = NAN;
       return act::SetPhotoLocation{f.a.id, l};
     },
     kBadLocation},
    {"location for an invalid id",
     [](const Fixture&) {
       // A blank id gives the location message rather than the id message.
       return act::SetPhotoLocation{"", place("map")};
     },
     kBadLocation},
    {"clear a location that is not there",
     [](const Fixture& f) { return act::ClearPhotoLocation{f.a.id}; },
     "that photograph does not have a shared location"},
    {"clear a location", [](const Fixture& f) { return act::ClearPhotoLocation{f.c.id}; }, ""},
    {"create the album photos.album: alone",
     [](const Fixture&) {
       // The album prefix with nothing after it is not a usable id.
       return act::CreateAlbum{"photos.album:", "X"};
     },
     "an album needs an id and a name"},
    {"create an album of 257 characters' name",
     [](const Fixture&) {
       // A name of 257 characters is refused.
       return act::CreateAlbum{"photos.album:x", std::string(257, 'n')};
     },
     "an album needs an id and a name"},
    {"create an album that exists",
     [](const Fixture& f) {
       return act::CreateAlbum{f.album, "Again"};
     },
     "that album already exists"},
    {"rename an album with a bad id",
     [](const Fixture&) {
       // With an invalid id the rename is refused with the name message.
       return act::RenameAlbum{"photos.album:a b", "Trip"};
     },
     "an album needs a name"},
    {"rename a removed album",
     [](const Fixture&) {
       return act::RenameAlbum{"photos.album:gone", "Trip"};
     },
     kAlbumGone},
    {"remove an album with a bad id", [](const Fixture&) { return act::RemoveAlbum{"trip"}; },
     "that album id is invalid"},
    {"remove a removed album", [](const Fixture&) { return act::RemoveAlbum{"photos.album:gone"}; },
     kAlbumGone},
    {"membership of 4097 photographs",
     [](const Fixture& f) {
       // 4097 ids fail the shape check; 4096 in the next case pass it and fail on the lookup, so
       // the limit is 4096.
       return act::SetAlbumMembership{f.album, ids("photos.photo:", 4097)};
     },
     "album membership or stable id is invalid"},
    {"membership of 4096 with unknown ones",
     [](const Fixture& f) {
       return act::SetAlbumMembership{f.album, ids("photos.photo:", 4096)};
     },
     kUnknownMember},
    {"membership naming one twice",
     [](const Fixture& f) {
       // A duplicate member is reported with the same message as an unknown one.
       return act::SetAlbumMembership{f.album, {f.a.id, f.a.id}};
     },
     kUnknownMember},
    {"membership of a removed album",
     [](const Fixture& f) {
       return act::SetAlbumMembership{"photos.album:gone", {f.a.id}};
     },
     kAlbumGone},
    {"save a new album under a taken id",
     [](const Fixture& f) {
       // create set with an existing id is refused even when the name matches.
       return act::SaveAlbum{f.album, "Trip", {}, true};
     },
     "that album already exists"},
    {"save a removed album",
     [](const Fixture& f) {
       // create not set with an id that no album has is refused.
       return act::SaveAlbum{"photos.album:gone", "Trip", {f.a.id}, false};
     },
     kAlbumGone},
    {"save an album with an unknown photograph",
     [](const Fixture&) {
       return act::SaveAlbum{"photos.album:new", "New", {"photos.photo:x"}, true};
     },
     kUnknownMember},
    {"save an album without a name",
     [](const Fixture&) {
       // An empty name is refused even for a new, valid id.
       return act::SaveAlbum{"photos.album:new", "", {}, true};
     },
     "an album needs an id and a name"},
};

TEST(PhotoActionApply, EachCheckRefusesWithItsMessageAndWritesNothing) {
  for (const auto& c : kCases) {
    // The fixture is built before the action so that the lambda can read the ids of a, b and c.
    Fixture f;
    EXPECT_EQ(f.outcome(c.action(f)), c.refusal) << c.name;
  }
}

TEST(PhotoActionApply, MetadataStoresTheNormalisedCaptureTime) {
  struct TimeCase {
    const char* given;
    const char* stored;
  };
  // A colon-separated EXIF time becomes ISO with a T, and a +00:00 offset is stored as Z.
  for (const auto& c : {TimeCase{"2024:05:06 07:08:09", "2024-05-06T07:08:09"},
                        TimeCase{"2024-05-06T07:08:09+00:00", "2024-05-06T07:08:09Z"}}) {
    Fixture f;
    ASSERT_EQ(f.outcome(act::SetMetadata{f.b.id, "Trips", {"Ben"}, {"sea"}, c.given}), "");
    const auto& b = f.stored(f.b.id);
    EXPECT_EQ(b.captured_at, c.stored);
    EXPECT_EQ(b.folder, "Trips");
    EXPECT_EQ(b.people, std::vector<std::string>{"Ben"}) << "the list is replaced";
  }
}

TEST(PhotoActionApply, BatchesUpdateEachFieldAsTold) {
  Fixture f;
  // Sets a's starting values: people {"Cy"} and tags {"sun", "sea"}, which the batch below then
  // updates.
  ASSERT_EQ(f.outcome(act::SetMetadata{f.a.id, "Old", {"Cy"}, {"sun", "sea"}, "2020-01-01"}), "");
  ASSERT_EQ(f.outcome(act::SetMetadataBatch{{f.a.id, f.b.id},
                                            update::SetText{"Trips"},
                                            update::AddLabels{{"Ann", "Dee", "Cy"}},
                                            update::RemoveLabels{{"sun"}},
                                            update::Clear{},
                                            update::SetLocation{place("map")}}),
            "");
  const auto& a = f.stored(f.a.id);
  EXPECT_EQ(a.folder, "Trips");
  // AddLabels of Ann, Dee and Cy onto {"Cy"} keeps one Cy and reads back as Ann, Cy, Dee. b
  // started with {"Ann"} and ends the same way.
  EXPECT_EQ(a.people, (std::vector<std::string>{"Ann", "Cy", "Dee"}));
  EXPECT_EQ(a.tags, std::vector<std::string>{"sea"});
  // Clear on the capture time leaves no value at all, not an empty text.
  EXPECT_EQ(a.captured_at, std::nullopt);
  EXPECT_EQ(a.location, place("map"));
  EXPECT_EQ(f.stored(f.b.id).people, (std::vector<std::string>{"Ann", "Cy", "Dee"}))
      << "label sets read back in byte order";
  EXPECT_EQ(f.stored(f.c.id).location, place("user")) << "a photograph not named is untouched";
}

TEST(PhotoActionApply, BatchRefusesWhatWouldOverfillAPhotograph) {
  Fixture f;
  // a now has 30 tags, so adding 3 would make 33. The whole batch is refused even though b, listed
  // first, would fit.
  ASSERT_EQ(f.outcome(act::SetMetadata{f.a.id, std::nullopt, {}, ids("t", 30), std::nullopt}), "");
  EXPECT_EQ(f.outcome(act::SetMetadataBatch{{f.b.id, f.a.id},
                                            update::Keep{},
                                            update::Keep{},
                                            update::AddLabels{ids("n", 3)},
                                            update::Keep{},
                                            update::Keep{}}),
            kBadBatch);
  EXPECT_TRUE(f.stored(f.b.id).tags.empty()) << "nothing half-applied";
}

TEST(PhotoActionApply, PersonMembershipAddsRemovesAndStopsAtThirtyTwo) {
  Fixture f;
  // The blanks around " Ann " are trimmed, and Ann is removed from b because b is not listed.
  ASSERT_EQ(f.outcome(act::SetPersonMembership{" Ann ", {f.a.id, f.c.id}}), "");
  EXPECT_EQ(f.stored(f.a.id).people, std::vector<std::string>{"Ann"});
  EXPECT_TRUE(f.stored(f.b.id).people.empty()) << "removed from every other photograph";
  EXPECT_EQ(f.stored(f.c.id).people, std::vector<std::string>{"Ann"});

  ASSERT_EQ(f.outcome(act::SetPersonMembership{"Ann", {}}), "");
  EXPECT_TRUE(f.stored(f.a.id).people.empty());
  EXPECT_TRUE(f.stored(f.c.id).people.empty());

  // a already has 32 people, so one more person would be the 33rd.
  ASSERT_EQ(f.outcome(act::SetMetadata{f.a.id, std::nullopt, ids("p", 32), {}, std::nullopt}), "");
  EXPECT_EQ(f.outcome(act::SetPersonMembership{"Zed", {f.a.id}}),
            "person membership would exceed this photograph's metadata limit");
}

TEST(PhotoActionApply, RenamingOntoAnExistingPersonMergesThem) {
  Fixture f;
  // a holds both labels; after the rename a keeps a single Anna and b's Ann becomes Anna.
  ASSERT_EQ(f.outcome(act::SetMetadata{f.a.id, std::nullopt, {"Ann", "Anna"}, {}, std::nullopt}),
            "");
  ASSERT_EQ(f.outcome(act::RenamePerson{"Ann", "Anna"}), "");
  EXPECT_EQ(f.stored(f.a.id).people, std::vector<std::string>{"Anna"});
  EXPECT_EQ(f.stored(f.b.id).people, std::vector<std::string>{"Anna"});
  ASSERT_EQ(f.outcome(act::RenamePerson{"Anna", "Anna"}), "");
  EXPECT_EQ(f.stored(f.b.id).people, std::vector<std::string>{"Anna"}) << "a rename onto itself";
}

TEST(PhotoActionApply, PersonActionsReachALabelStoredWithBlanks) {
  Fixture f;
  // The label is given with a trailing blank; the rename below names it with that blank and stores
  // the trimmed new name "Annie".
  ASSERT_EQ(f.outcome(act::SetMetadata{f.a.id, std::nullopt, {"Ann "}, {}, std::nullopt}), "");
  ASSERT_EQ(f.outcome(act::RenamePerson{"Ann ", " Annie "}), "");
  EXPECT_EQ(f.stored(f.a.id).people, std::vector<std::string>{"Annie"});
  // RemovePerson "Ann" still removes b's "Ann", which it matches without blanks.
  ASSERT_EQ(f.outcome(act::RemovePerson{"Ann"}), "");
  EXPECT_TRUE(f.stored(f.b.id).people.empty());
}

TEST(PhotoActionApply, RemovingThePhotographShownClearsTheEditor) {
  Fixture f;
  // Selecting b opens b's image in the editor.
  ASSERT_EQ(f.outcome(act::SelectPhoto{f.b.id}), "");
  EXPECT_EQ(doc::read_open_image(f.doc()), f.b.image);
  // Removing a photograph that is not shown leaves the open image alone but takes a out of the
  // album.
  ASSERT_EQ(f.outcome(act::RemovePhoto{f.a.id}), "");
  EXPECT_EQ(doc::read_open_image(f.doc()), f.b.image) << "another photograph stays shown";
  EXPECT_EQ(f.load().albums[0].photo_ids, std::vector<std::string>{f.b.id});
  // Removing the shown photograph clears the open image and empties the album, leaving only c.
  ASSERT_EQ(f.outcome(act::RemovePhoto{f.b.id}), "");
  EXPECT_EQ(doc::read_open_image(f.doc()), std::nullopt);
  EXPECT_TRUE(f.load().albums[0].photo_ids.empty());
  EXPECT_EQ(testing::ids_of(f.load()), std::vector<std::string>{f.c.id});
}

TEST(PhotoActionApply, ImportAddsOnceAndShowsTheImage) {
  Fixture f;
  auto d = shot('d');
  // d is new to the library, so it is stored exactly as given and opened in the editor.
  d.tags = {"new"};
  ASSERT_EQ(f.outcome(act::ImportPhoto{d}), "");
  EXPECT_EQ(f.stored(d.id), d);
  EXPECT_EQ(doc::read_open_image(f.doc()), d.image);

  // Re-importing b with a different people list and favorite flag changes nothing stored; the
  // count 4 is the three photographs plus d.
  auto again = f.b;
  again.people.clear();
  again.favorite = true;
  ASSERT_EQ(f.outcome(act::ImportPhoto{again}), "");
  EXPECT_EQ(f.stored(f.b.id), f.b) << "an existing photograph keeps its stored fields";
  EXPECT_EQ(f.load().photos.size(), 4u);
}

TEST(PhotoActionApply, RefreshFillsOnlyWhatTheFileSaidBefore) {
  Fixture f;
  // a has no capture time or location yet, so both are filled, the time normalised from its EXIF
  // form.
  ASSERT_EQ(f.outcome(act::RefreshImportedMetadata{f.a.id, "2024:05:06 07:08:09", place("exif")}),
            "");
  EXPECT_EQ(f.stored(f.a.id).captured_at, "2024-05-06T07:08:09");
  EXPECT_EQ(f.stored(f.a.id).location, place("exif"));

  auto moved = place("exif");
  moved.latitude = 1;
  // The time is already set and stays; the stored location came from EXIF, so the newer EXIF
  // location replaces it.
  ASSERT_EQ(f.outcome(act::RefreshImportedMetadata{f.a.id, "2025-01-01", moved}), "");
  EXPECT_EQ(f.stored(f.a.id).captured_at, "2024-05-06T07:08:09") << "a set time stays";
  EXPECT_EQ(f.stored(f.a.id).location, moved) << "an EXIF location is refreshed";

  // c's location was set by a person, so the refresh leaves it as it is.
  ASSERT_EQ(f.outcome(act::RefreshImportedMetadata{f.c.id, std::nullopt, moved}), "");
  EXPECT_EQ(f.stored(f.c.id).location, place("user")) << "a person's location stays";
}

TEST(PhotoActionApply, EditsAndFavoritesAreStored) {
  Fixture f;
  // Edits go to the editor's state, not the library, and read back unchanged.
  ASSERT_EQ(f.outcome(act::SetEdits{{0.5, 0.25, 0.5, 0.75}, 2}), "");
  EXPECT_EQ(doc::read_edits(f.doc()), (Edits{{0.5, 0.25, 0.5, 0.75}, 2}));
  // Sets a and c as favorites, then takes c back; b was never named.
  ASSERT_EQ(f.outcome(act::SetFavorites{{f.a.id, f.c.id}, true}), "");
  ASSERT_EQ(f.outcome(act::SetFavorite{f.c.id, false}), "");
  EXPECT_TRUE(f.stored(f.a.id).favorite);
  EXPECT_FALSE(f.stored(f.b.id).favorite);
  EXPECT_FALSE(f.stored(f.c.id).favorite);
}

TEST(PhotoActionApply, AlbumsAreCreatedRenamedSavedAndRemoved) {
  Fixture f;
  // The surrounding blanks of the name are trimmed, and a new album has no members.
  ASSERT_EQ(f.outcome(act::CreateAlbum{"photos.album:new", "  New  "}), "");
  EXPECT_EQ(f.load().albums.back(), (Album{"photos.album:new", "New", {}}));
  // Members are stored in the order given (c before a), not in library order.
  ASSERT_EQ(f.outcome(act::SetAlbumMembership{"photos.album:new", {f.c.id, f.a.id}}), "");
  EXPECT_EQ(f.load().albums.back().photo_ids, (std::vector<std::string>{f.c.id, f.a.id}));
  // Saving an existing album replaces both its name and its members.
  ASSERT_EQ(f.outcome(act::SaveAlbum{f.album, "Holiday", {f.c.id}, false}), "");
  EXPECT_EQ(f.load().albums.front(), (Album{f.album, "Holiday", {f.c.id}}));
  ASSERT_EQ(f.outcome(act::SaveAlbum{"photos.album:x", "X", {f.b.id}, true}), "");
  ASSERT_EQ(f.outcome(act::RenameAlbum{"photos.album:x", "Y"}), "");
  EXPECT_EQ(f.load().albums.back(), (Album{"photos.album:x", "Y", {f.b.id}}));
  // Three albums become two, and all three photographs remain.
  ASSERT_EQ(f.outcome(act::RemoveAlbum{f.album}), "");
  EXPECT_EQ(f.load().albums.size(), 2u);
  EXPECT_EQ(f.load().photos.size(), 3u) << "the album's photographs stay";
}

ImageAnalysis from(const char* source, char content) {
  // Only the provenance is set; each test fills in the parts it needs.
  ImageAnalysis a;
  a.provenance = provenance(source, content);
  return a;
}

TEST(PhotoActionApply, DescriptionMergeKeepsTheOcrPart) {
  Fixture f;
  auto ocr = from("local-ocr", 'a');
  ocr.ocr_text = "EXIT";
  // First stores an OCR part for a, then merges a description result on top.
  ASSERT_EQ(f.outcome(act::MergeImageAnalysis{f.a.id, ocr}), "");
  auto described = from("local-description", 'a');
  described.description = "a door";
  described.objects = {"door"};
  ASSERT_EQ(f.outcome(act::MergeImageAnalysis{f.a.id, described}), "");
  // The OCR part and its provenance survive the description merge, while the top-level provenance
  // becomes the description's because a vision provenance now exists.
  const auto merged = *f.stored(f.a.id).analysis;
  EXPECT_EQ(merged.ocr_text, "EXIT");
  EXPECT_EQ(merged.ocr_provenance, ocr.provenance);
  EXPECT_EQ(merged.description, "a door");
  EXPECT_EQ(merged.objects, std::vector<std::string>{"door"});
  EXPECT_EQ(merged.vision_provenance, described.provenance);
  EXPECT_EQ(merged.provenance, described.provenance);
}

TEST(PhotoActionApply, MergeDropsOcrTextOfAnotherImage) {
  Fixture f;
  // A person's analysis whose OCR provenance names b's content. Its top-level content is cleared,
  // so the Set checks accept it for a.
  auto stale = from("user", 'b');  // a person's analysis, saved from another image
  stale.ocr_text = "OLD";
  stale.description = "kept";
  stale.provenance.content.clear();
  stale.ocr_provenance = provenance("user", 'b');
  ASSERT_EQ(f.outcome(act::SetImageAnalysis{f.a.id, stale}), "");
  auto vision = from("local-vision", 'a');
  vision.description = "a cat";
  vision.pets = {"cat"};
  // The vision merge first drops the OCR part because it names b's content, not a's. The vision
  // result carries no OCR text of its own, so the OCR part stays empty with no provenance.
  ASSERT_EQ(f.outcome(act::MergeImageAnalysis{f.a.id, vision}), "");
  const auto merged = *f.stored(f.a.id).analysis;
  EXPECT_EQ(merged.ocr_text, "") << "the stale OCR part is gone and the vision result had none";
  EXPECT_EQ(merged.ocr_provenance, std::nullopt);
  EXPECT_EQ(merged.description, "a cat");
  EXPECT_EQ(merged.pets, std::vector<std::string>{"cat"});
}

TEST(PhotoActionApply, OcrTextUnderADescriptionProvenanceDoesNotBlockLaterMerges) {
  Fixture f;
  auto stored = from("local-description", 'a');
  stored.ocr_text = "SIGN";
  stored.description = "a sign";
  // Set refuses OCR text backed only by a description provenance.
  EXPECT_EQ(f.outcome(act::SetImageAnalysis{f.a.id, stored}),
            "image analysis must be compact, explicitly shared, and carry safe provenance");
  // A peer may still store it; the next merge drops the text no OCR vouches for.
  f.replica.edit([&](PhotoLibrary& library) { library.photos[0].analysis = stored; });
  auto described = from("local-description", 'a');
  described.description = "a red sign";
  // The merge clears the OCR text because its only provenance is a description source, which
  // cannot vouch for OCR, and then takes the new description.
  ASSERT_EQ(f.outcome(act::MergeImageAnalysis{f.a.id, described}), "");
  const auto merged = *f.stored(f.a.id).analysis;
  EXPECT_EQ(merged.description, "a red sign");
  EXPECT_EQ(merged.ocr_text, "");
  EXPECT_EQ(merged.ocr_provenance, std::nullopt);
}

}  // namespace
}  // namespace photos
