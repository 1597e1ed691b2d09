/*
 * Tests the JSON round trip of the records. It covers parsing stored texts into each record with
 * their defaults, required fields and refusals, and the exact written form of an analysis and a
 * photograph. It also covers how writing repairs non-finite numbers and invalid UTF-8, the 64-bit
 * pixel count, and how OCR and vision components are derived. Most checks go through expect_reads,
 * which compares the optional result of parse_json_text with the expected value per case;
 * SCOPED_TRACE names the stored text on failure.
 */
#include "apps/photos/src/records.h"

#include <gtest/gtest.h>

#include <limits>

namespace photos {
namespace {

// read is nullopt when the stored text must be refused.
template <typename T>
struct StoredCase {
  const char* stored;
  std::optional<T> read;
};

template <typename T>
void expect_reads(const std::vector<StoredCase<T>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(parse_json_text<T>(c.stored), c.read);
  }
}

// kImage has no content, so its written form ends with "content":null.
const OpenImage kImage{"/p/a.jpg", "a.jpg", 4, 3, std::nullopt};

TEST(PhotoRecords, OpenImageReadsWithDefaultsAndRefusesWhatDoesNotFit) {
  OpenImage with_content = kImage;
  with_content.content = "abc";
  // Unknown keys such as "x" are ignored. 4294967295 is the uint32 limit and reads, while
  // 4294967296, -1 and 1.5 are refused by the unsigned reader.
  expect_reads<OpenImage>({
      {R"({"path":"/p/a.jpg","name":"a.jpg","width":4,"height":3})", kImage},
      {R"({"path":"/p/a.jpg","name":"a.jpg","width":4,"height":3,"content":null})", kImage},
      {R"({"path":"/p/a.jpg","name":"a.jpg","width":4,"height":3,"content":"abc","x":1})",
       with_content},
      {R"({"path":"/p/a.jpg","name":"a.jpg","width":4294967295,"height":3})",
       OpenImage{"/p/a.jpg", "a.jpg", 4294967295u, 3, std::nullopt}},
      {R"({"path":"/p/a.jpg","name":"a.jpg","height":3})", std::nullopt},
      {R"({"path":"/p/a.jpg","name":"a.jpg","width":4294967296,"height":3})", std::nullopt},
      {R"({"path":"/p/a.jpg","name":"a.jpg","width":-1,"height":3})", std::nullopt},
      {R"({"path":"/p/a.jpg","name":"a.jpg","width":1.5,"height":3})", std::nullopt},
      {R"({"path":7,"name":"a.jpg","width":4,"height":3})", std::nullopt},
      {R"({"path":"/p/a.jpg","name":"a.jpg","width":4,"height":3,"content":5})", std::nullopt},
      {"null", std::nullopt},
      {"not json", std::nullopt},
  });
}

TEST(PhotoRecords, PhotographFieldsDefaultExceptIdAndImage) {
  LibraryPhoto minimal;
  minimal.id = "photos.photo:a";
  minimal.image = kImage;
  LibraryPhoto tagged = minimal;
  tagged.favorite = true;
  tagged.folder = "Trips";
  tagged.tags = {"beach"};
  tagged.location = PhotoLocation{1.5, -2.25, std::nullopt, {}};
  const std::string image = R"("image":{"path":"/p/a.jpg","name":"a.jpg","width":4,"height":3})";
  // A quoted "true" for favorite and a number inside tags are type errors, and either one refuses
  // the whole photo.
  expect_reads<LibraryPhoto>({
      {(R"({"id":"photos.photo:a",)" + image + "}").c_str(), minimal},
      {(R"({"id":"photos.photo:a",)" + image +
        R"(,"favorite":true,"folder":"Trips","tags":["beach"],)"
        R"("location":{"latitude":1.5,"longitude":-2.25}})")
           .c_str(),
       tagged},
      {(R"({"id":"photos.photo:a",)" + image + R"(,"favorite":"true"})").c_str(), std::nullopt},
      {(R"({"id":"photos.photo:a",)" + image + R"(,"tags":["beach",3]})").c_str(), std::nullopt},
      {R"({"id":"photos.photo:a"})", std::nullopt},
  });
}

TEST(PhotoRecords, NumbersMustBeFiniteAndInRange) {
  // A string latitude is refused as the wrong type, and a missing longitude as a required field.
  expect_reads<PhotoLocation>({
      {R"({"latitude":10,"longitude":20,"label":"Home","provenance":{"source":"user"}})",
       PhotoLocation{10, 20, "Home", {"user", ""}}},
      {R"({"latitude":1e400,"longitude":20})", std::nullopt},
      {R"({"latitude":10})", std::nullopt},
      {R"({"latitude":"10","longitude":20})", std::nullopt},
  });
  // 256 does not fit the uint8_t rotate_quarters, -1e999 is refused as not finite, and a missing
  // crop as required.
  expect_reads<Edits>({
      {R"({"crop":{"x":0,"y":0,"w":0.5,"h":1},"rotate_quarters":3})", Edits{{0, 0, 0.5, 1}, 3}},
      {R"({"crop":{"x":0,"y":0,"w":0.5,"h":1},"rotate_quarters":256})", std::nullopt},
      {R"({"crop":{"x":0,"y":0,"w":-1e999,"h":1},"rotate_quarters":1})", std::nullopt},
      {R"({"rotate_quarters":1})", std::nullopt},
  });
  // Count defaults to 0 when missing, the uint64 maximum reads exactly, and a missing label is
  // refused.
  expect_reads<MetadataIndexEntry>({
      {R"({"label":"Anna"})", MetadataIndexEntry{"Anna", 0}},
      {R"({"label":"Anna","count":18446744073709551615})",
       MetadataIndexEntry{"Anna", std::numeric_limits<std::uint64_t>::max()}},
      {R"({"count":2})", std::nullopt},
  });
  expect_reads<std::uint8_t>({{"3", 3}, {"255", 255}, {"256", std::nullopt}, {"-1", std::nullopt}});
}

TEST(PhotoRecords, AnalysisDefaultsEveryFieldAndLeavesOutAbsentPartProvenances) {
  // In the third case only the source of ocr_provenance is given, so its other fields stay empty,
  // and vision_provenance stays nullopt.
  expect_reads<ImageAnalysis>({
      {"{}", ImageAnalysis{}},
      {R"({"ocr_provenance":null,"vision_provenance":null})", ImageAnalysis{}},
      {R"({"objects":["cat"],"ocr_provenance":{"source":"local-ocr"}})",
       ImageAnalysis{"", "", {"cat"}, {}, {}, {}, AnalysisProvenance{"local-ocr"}, std::nullopt}},
  });
  expect_reads<OcrAnalysisComponent>({
      {R"({"text":"hi","provenance":{}})", OcrAnalysisComponent{"hi", {}}},
      {R"({"text":"hi"})", std::nullopt},
  });
  // Absent component provenances leave no keys, and the fields appear in declared order.
  EXPECT_EQ(to_json_text(ImageAnalysis{}),
            R"({"ocr_text":"","description":"","objects":[],"pets":[],"people":[],)"
            R"("provenance":{"source":"","engine":"","model_id":"","model_revision":"",)"
            R"("language":"","content":"","scope":""}})");
}

TEST(PhotoRecords, PhotographIsWrittenWithAllNineFieldsInOrder) {
  LibraryPhoto photo;
  photo.id = "photos.photo:a";
  photo.image = kImage;
  EXPECT_EQ(to_json_text(photo),
            R"({"id":"photos.photo:a","image":{"path":"/p/a.jpg","name":"a.jpg","width":4,)"
            R"("height":3,"content":null},"favorite":false,"folder":null,"people":[],"tags":[],)"
            R"("captured_at":null,"location":null,"analysis":null})");
}

TEST(PhotoRecords, WritingNeverFailsAndReadsBack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Writing clamps NaN to 0 and the infinities to the double extremes, so the text reads back; h
  // stays 0.5.
  const auto crop = parse_json_text<Rect01>(to_json_text(Rect01{nan, inf, -inf, 0.5}));
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->x, 0);
  EXPECT_EQ(crop->y, std::numeric_limits<double>::max());
  EXPECT_EQ(crop->w, std::numeric_limits<double>::lowest());
  // The byte \xff is not valid UTF-8, so it comes back as the replacement character.
  const auto album = parse_json_text<Album>(to_json_text(Album{"photos.album:x", "bad \xff", {}}));
  ASSERT_TRUE(album);
  EXPECT_EQ(album->name, "bad \xEF\xBF\xBD");
}

TEST(PhotoRecords, PixelCountDoesNotWrap) {
  // 65536 squared is 4294967296, which would wrap to 0 in 32 bits.
  EXPECT_EQ(pixel_count(OpenImage{"p", "n", 65536, 65536, std::nullopt}), 4294967296ull);
  EXPECT_EQ(pixel_count(OpenImage{"p", "n", 4294967295u, 4294967295u, std::nullopt}),
            18446744065119617025ull);
}

TEST(PhotoRecords, DerivedPartsFollowTheirProvenance) {
  const AnalysisProvenance whole{"local-vision"}, ocr{"local-ocr"};
  struct Case {
    const char* name;
    ImageAnalysis analysis;
    std::optional<OcrAnalysisComponent> ocr_part;
    std::optional<VisionAnalysisComponent> vision_part;
  };
  // An empty analysis gives neither component; an own provenance yields a component even when its
  // text is empty.
  const Case cases[] = {
      {"empty", ImageAnalysis{}, std::nullopt, std::nullopt},
      {"text without its own provenance takes the whole one",
       ImageAnalysis{"hello", "", {}, {}, {}, whole, std::nullopt, std::nullopt},
       OcrAnalysisComponent{"hello", whole}, std::nullopt},
      {"an own provenance makes a component even without text",
       ImageAnalysis{"", "", {}, {}, {}, whole, ocr, std::nullopt}, OcrAnalysisComponent{"", ocr},
       std::nullopt},
      {"pets alone make a vision component",
       ImageAnalysis{"", "", {}, {"dog"}, {}, whole, std::nullopt, std::nullopt}, std::nullopt,
       VisionAnalysisComponent{"", {}, {"dog"}, whole}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ocr_component(c.analysis), c.ocr_part);
    EXPECT_EQ(vision_component(c.analysis), c.vision_part);
  }
}

}  // namespace
}  // namespace photos
