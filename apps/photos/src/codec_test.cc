/*
 * Tests the JSON codec for photo actions and operations. Every listed variant is encoded, dumped
 * to text and decoded back, and must compare equal. Exact written forms are checked against
 * literal JSON. The remaining tests cover absent optionals and unknown members, library records in
 * their stored form, refusals that name the failing field, the list limit, and encoding of invalid
 * UTF-8 and non-finite numbers.
 */
#include "apps/photos/src/codec.h"

#include <gtest/gtest.h>

#include <cmath>

namespace photos {
namespace {

using nlohmann::json;

// A string of 64 repeated characters. It serves as the photo id's suffix, as the image's optional
// fifth field, in provenance and in ExportEditedContent.
const std::string kContent(64, 'a');
const std::string kPhoto = "photos.photo:" + kContent;

// Fills every optional part of a photo (folder, labels, capture time, location, analysis) so the
// round trip covers written values and not only their absence. The location's label is left as
// nullopt.
LibraryPhoto full_photo() {
  ImageAnalysis analysis;
  analysis.ocr_text = "text";
  analysis.objects = {"boat"};
  // The fourth field is an empty string, so the round trip also checks that an empty text comes
  // back as itself and not as absent.
  analysis.provenance = {"local-ocr", "e", "m", "", "en", kContent, "shared"};
  // Only the vision part provenance is set and the OCR one stays absent, so encoding covers one
  // written and one omitted part provenance.
  analysis.vision_provenance = analysis.provenance;
  return LibraryPhoto{kPhoto,
                      OpenImage{"/p/a.jpg", "a.jpg", 4000, 3000, kContent},
                      true,
                      "Trips",
                      {"Ann"},
                      {"sea"},
                      "2024-05-06T07:08:09Z",
                      PhotoLocation{1.5, -2.25, std::nullopt, {"exif", "shared"}},
                      analysis};
}

// Variants that take optionals appear with both present and absent values (ImportPhoto,
// RefreshImportedMetadata, SetImageAnalysis). SetMetadataBatch appears three times to cover Keep,
// Clear, SetText, SetLabels, AddLabels, RemoveLabels and SetLocation across its five fields. The
// second ImportPhoto is a minimal photo whose other fields keep their defaults.
const std::vector<PhotosAction> kActions = {
    act::SetEdits{{0.1, 0.2, 0.3, 0.4}, 3},
    act::ImportPhoto{full_photo()},
    act::ImportPhoto{LibraryPhoto{kPhoto, OpenImage{"/p", "n", 1, 1, std::nullopt}}},
    act::RefreshImportedMetadata{kPhoto, "2024:05:06 07:08:09", full_photo().location},
    act::RefreshImportedMetadata{kPhoto, std::nullopt, std::nullopt},
    act::SelectPhoto{kPhoto},
    act::RemovePhoto{kPhoto},
    act::SetFavorite{kPhoto, true},
    act::SetFavorites{{kPhoto, "photos.photo:b"}, false},
    act::SetMetadata{kPhoto, "Trips", {"Ann", "Ben"}, {}, std::nullopt},
    act::SetMetadataBatch{
        {kPhoto}, update::Keep{}, update::Clear{}, update::Keep{}, update::Keep{}, update::Clear{}},
    act::SetMetadataBatch{{kPhoto},
                          update::SetText{"Trips"},
                          update::SetLabels{{"Ann"}},
                          update::AddLabels{{"sea", "sun"}},
                          update::SetText{"2024-05-06"},
                          update::SetLocation{*full_photo().location}},
    act::SetMetadataBatch{{kPhoto},
                          update::Clear{},
                          update::RemoveLabels{{"Ann"}},
                          update::Clear{},
                          update::Clear{},
                          update::Keep{}},
    act::SetPersonMembership{"Ann", {kPhoto}},
    act::RenamePerson{"Ann", "Anna"},
    act::RemovePerson{"Ann"},
    act::SetImageAnalysis{kPhoto, full_photo().analysis},
    act::SetImageAnalysis{kPhoto, std::nullopt},
    act::MergeImageAnalysis{kPhoto, *full_photo().analysis},
    act::SetPhotoLocation{kPhoto, *full_photo().location},
    act::ClearPhotoLocation{kPhoto},
    act::CreateAlbum{"photos.album:trip", "Trip"},
    act::RenameAlbum{"photos.album:trip", "Trip 2"},
    act::RemoveAlbum{"photos.album:trip"},
    act::SetAlbumMembership{"photos.album:trip", {kPhoto}},
    act::SaveAlbum{"photos.album:trip", "Trip", {}, true},
};

// ViewTimeline is given a Month, a Day and no anchor, and Open is given no path and a path, so
// both nested variants and null optionals round-trip.
const std::vector<PhotosOperation> kOperations = {
    op::View{},
    op::ViewLibrary{},
    op::ViewTimeline{op::Month{"2024-05"}},
    op::ViewTimeline{op::Day{"2024-05-06"}},
    op::ViewTimeline{std::nullopt},
    op::ViewPeople{},
    op::ManagePeopleRecognition{},
    op::EnablePeopleRecognition{},
    op::AnalyzePeopleLibrary{},
    op::ViewLibraryAnalysis{},
    op::AnalyzeLibrary{},
    op::PauseLibraryAnalysis{},
    op::ResumeLibraryAnalysis{},
    op::RetryLibraryAnalysisFailures{},
    op::ViewFavorites{},
    op::ViewAlbums{},
    op::ViewPlaces{},
    op::ViewPlace{"1:-1:"},
    op::ViewAlbum{"photos.album:a"},
    op::ViewFolder{"Trips"},
    op::ViewPerson{"Ann"},
    op::ViewTag{"sea"},
    op::ViewObject{"boat"},
    op::ViewPet{"cat"},
    op::Open{std::nullopt},
    op::Open{"/w/a.jpg"},
    op::ImportDirectory{"/w/pics", true},
    op::ImportCameraMedia{"m1", "Camera"},
    op::ReindexDirectory{"/w/pics", false},
    op::Copy{},
    op::ShareReference{kPhoto},
    op::ExportEditedContent{kPhoto, kContent, Edits{{0, 0, 0.5, 1}, 1}},
    op::Save{std::nullopt},
    op::AnalyzeText{kPhoto, "en"},
    op::AnalyzeImage{kPhoto},
};

// The payload goes through dump and action_from_text rather than straight back to
// action_from_json, so parsing under the untrusted-text limits is exercised too. On failure the
// dumped payload is printed with the decode error.
TEST(PhotoCodec, EveryActionAndOperationSurvivesATripThroughText) {
  for (const auto& action : kActions) {
    const auto encoded = encode(action);
    EXPECT_EQ(encoded.kind, "photos.action");
    auto decoded = action_from_text(encoded.payload.dump());
    ASSERT_TRUE(decoded) << encoded.payload.dump() << ": " << decoded.error().message();
    EXPECT_TRUE(*decoded == action) << encoded.payload.dump();
  }
  for (const auto& operation : kOperations) {
    const auto encoded = encode(operation);
    EXPECT_EQ(encoded.kind, "photos.operation");
    auto decoded = operation_from_text(encoded.payload.dump());
    ASSERT_TRUE(decoded) << encoded.payload.dump() << ": " << decoded.error().message();
    EXPECT_TRUE(*decoded == operation) << encoded.payload.dump();
  }
}

// Fieldless variants are bare strings, and variants with fields are one-member objects, nested for
// the timeline anchor. An absent optional is written as null. Keep and Clear updates are strings,
// while Add and Set carry their value. The crop's doubles match the integer literals because
// nlohmann compares numbers by value.
TEST(PhotoCodec, VariantsAreWrittenAsTheirNamesOrOneMemberObjects) {
  EXPECT_EQ(to_json(PhotosAction{act::SetFavorite{"photos.photo:x", true}}),
            json::parse(R"({"SetFavorite":{"photo_id":"photos.photo:x","favorite":true}})"));
  EXPECT_EQ(to_json(PhotosOperation{op::ViewLibrary{}}), json("ViewLibrary"));
  EXPECT_EQ(to_json(PhotosOperation{op::ViewTimeline{op::Day{"2024-05-06"}}}),
            json::parse(R"({"ViewTimeline":{"anchor":{"Day":{"day":"2024-05-06"}}}})"));
  EXPECT_EQ(to_json(PhotosOperation{op::Save{std::nullopt}}),
            json::parse(R"({"Save":{"path":null}})"));
  EXPECT_EQ(to_json(PhotosAction{act::SetMetadataBatch{{"p"},
                                                       update::Keep{},
                                                       update::AddLabels{{"Ann"}},
                                                       update::Clear{},
                                                       update::SetText{"2024-05-06"},
                                                       update::Keep{}}}),
            json::parse(R"({"SetMetadataBatch":{"photo_ids":["p"],"folder":"Keep",
                "people":{"Add":["Ann"]},"tags":"Clear","captured_at":{"Set":"2024-05-06"},
                "location":"Keep"}})"));
  EXPECT_EQ(to_json(PhotosAction{act::SetEdits{{0, 0, 1, 1}, 1}}),
            json::parse(R"({"SetEdits":{"crop":{"x":0,"y":0,"w":1,"h":1},"rotate_quarters":1}})"));
}

// An absent captured_at and an absent location both read as nullopt, and the unknown "extra"
// member is skipped without error.
TEST(PhotoCodec, ReadsAbsentOptionalsAndIgnoresUnknownMembers) {
  auto decoded = action_from_json(
      json::parse(R"({"RefreshImportedMetadata":{"photo_id":"p","extra":[1,2]}})"));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_TRUE((*decoded == PhotosAction{act::RefreshImportedMetadata{"p", {}, {}}}));
}

// Only ocr_text and part of a provenance are given, so every other analysis field reads as its
// default. Because neither part provenance was given, writing the record back leaves both out.
TEST(PhotoCodec, LibraryRecordsInsideActionsTakeTheirStoredForm) {
  auto merge = action_from_json(json::parse(R"({"MergeImageAnalysis":{"photo_id":"p",
      "analysis":{"ocr_text":"EXIT","provenance":{"source":"local-ocr","scope":"shared"}}}})"));
  ASSERT_TRUE(merge) << merge.error().message();
  ImageAnalysis expected;
  expected.ocr_text = "EXIT";
  expected.provenance.source = "local-ocr";
  expected.provenance.scope = "shared";
  EXPECT_EQ(std::get<act::MergeImageAnalysis>(*merge).analysis, expected);
  const json written = to_json(*merge);
  EXPECT_FALSE(written["MergeImageAnalysis"]["analysis"].contains("ocr_provenance"));
  EXPECT_FALSE(written["MergeImageAnalysis"]["analysis"].contains("vision_provenance"));

  // The image has no fifth field, and favorite and tags are absent, so they read as nullopt, false
  // and empty.
  auto import = action_from_json(json::parse(R"({"ImportPhoto":{"photo":{"id":"photos.photo:c",
      "image":{"path":"/p/c.jpg","name":"c.jpg","width":2,"height":3}}}})"));
  ASSERT_TRUE(import) << import.error().message();
  const LibraryPhoto& photo = std::get<act::ImportPhoto>(*import).photo;
  EXPECT_EQ(photo.image, (OpenImage{"/p/c.jpg", "c.jpg", 2, 3, std::nullopt}));
  EXPECT_FALSE(photo.favorite);
  EXPECT_TRUE(photo.tags.empty());

  auto batch = action_from_json(json::parse(R"({"SetMetadataBatch":{"photo_ids":["p"],
      "folder":"Keep","people":"Keep","tags":"Keep","captured_at":"Keep",
      "location":{"Set":{"latitude":1,"longitude":2,"provenance":{"source":"map","scope":"shared"}}}}})"));
  ASSERT_TRUE(batch) << batch.error().message();
  EXPECT_EQ(std::get<update::SetLocation>(std::get<act::SetMetadataBatch>(*batch).location).value,
            (PhotoLocation{1, 2, std::nullopt, {"map", "shared"}}));

  // The image is required even though the record's other fields have defaults, and the error names
  // it.
  auto no_image =
      action_from_json(json::parse(R"({"ImportPhoto":{"photo":{"id":"photos.photo:c"}}})"));
  ASSERT_FALSE(no_image);
  EXPECT_NE(no_image.error().message().find("image"), std::string::npos)
      << no_image.error().message();
}

// Each case pairs a payload with a substring that the kMalformed message must contain. A bare
// string is refused for an action. A missing favorite, rotate_quarters of 256 or -1, a "Set"
// update with no value and photo_ids given as a string are each refused and named.
TEST(PhotoCodec, RefusesWhatDoesNotFitNamingThePlace) {
  struct Case {
    const char* payload;
    const char* error;
  };
  const Case cases[] = {
      {R"({"Nope":{}})", "unknown variant `Nope` of PhotosAction"},
      {R"("ViewLibrary")", "expected a PhotosAction as an object with one member"},
      {R"({"SetFavorite":{"photo_id":"p"}})", "favorite"},
      {R"({"SetEdits":{"crop":{"x":0,"y":0,"w":1,"h":1},"rotate_quarters":256}})",
       "rotate_quarters"},
      {R"({"SetEdits":{"crop":{"x":0,"y":0,"w":1,"h":1},"rotate_quarters":-1}})",
       "rotate_quarters"},
      {R"({"SetMetadataBatch":{"photo_ids":[],"folder":"Set","people":"Keep","tags":"Keep",
           "captured_at":"Keep","location":"Keep"}})",
       "folder"},
      {R"({"SetFavorites":{"photo_ids":"p","favorite":true}})", "photo_ids"},
      {R"([1])", "PhotosAction"},
  };
  for (const auto& c : cases) {
    auto decoded = action_from_json(json::parse(c.payload));
    ASSERT_FALSE(decoded) << c.payload;
    EXPECT_EQ(decoded.error().code(), kelp::ErrorCode::kMalformed) << c.payload;
    EXPECT_NE(decoded.error().message().find(c.error), std::string::npos)
        << c.payload << ": " << decoded.error().message();
  }
  // An album_id that is a number is refused. Truncated text and 100000 nested brackets are refused
  // at the text stage, before any decoding.
  EXPECT_FALSE(operation_from_json(json::parse(R"({"ViewAlbum":{"album_id":3}})")));
  EXPECT_FALSE(action_from_text("{\"SetFavorite\":"));
  EXPECT_FALSE(action_from_text(std::string(100'000, '[')));
}

// The limit is inclusive: three ids pass with max_items 3 and fail with max_items 2, whatever the
// ids contain.
TEST(PhotoCodec, ListsPastTheLimitAreRefusedByTheirLength) {
  const json payload = to_json(PhotosAction{act::SetFavorites{{"a", "b", "c"}, true}});
  EXPECT_TRUE(action_from_json(payload, DecodeLimits{.max_items = 3}));
  EXPECT_FALSE(action_from_json(payload, DecodeLimits{.max_items = 2}));
}

// The 0xff byte is written as U+FFFD (bytes EF BF BD), so the decoded name differs from the one
// encoded but still decodes.
TEST(PhotoCodec, EncodingNeverFailsOnTextOrNumbersFromPeers) {
  const PhotosAction action = act::CreateAlbum{"photos.album:a", "bad \xff byte"};
  const std::string text = to_json(action).dump();
  auto decoded = action_from_text(text);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<act::CreateAlbum>(*decoded).name, "bad \xef\xbf\xbd byte");
  // A number too large for a double never reaches the checks as infinity from text; one built
  // in memory (a handler's missing number) still encodes.
  auto huge = action_from_text(
      R"({"SetPhotoLocation":{"photo_id":"p","location":{"latitude":1e400,"longitude":0,
          "label":null,"provenance":{"source":"user","scope":"shared"}}}})");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().code(), kelp::ErrorCode::kMalformed);
  const PhotosAction nan_location =
      act::SetPhotoLocation{"p", PhotoLocation{NAN, INFINITY, std::nullopt, {"user", "shared"}}};
  // nlohmann dumps NaN and infinity as null, so dump does not throw on them.
  EXPECT_NO_THROW((void)to_json(nan_location).dump());
}

}  // namespace
}  // namespace photos
