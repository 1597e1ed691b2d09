/*
 * Tests the photo action checks in three groups. A table covers capture-time normalisation over
 * accepted and refused forms; a second table tries each bounded check at its limit and one past
 * it; the last group covers id lists and the tie between local analyses and content digests. Table
 * rows stream their input or name on failure, so the failing row is identified. The helpers
 * located and ocr_analysis build a valid starting value, and each case changes one field of it.
 */
#include "apps/photos/src/checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace photos {
namespace {

// Each row pairs an input with its normal form, or nullopt when it must be refused. The rows cover
// EXIF colons, a space before the time, zero offsets turned into "Z", leap days and each field one
// past its range.
TEST(PhotoCaptureTime, NormalisesToOneWrittenForm) {
  struct Case {
    const char* given;
    std::optional<std::string> normal;
  };
  // Each refused row traces to a single rule. "2024-05-06T07" leaves no room for the colon after
  // the hour, "07:08.5" has a fraction without seconds, "２024" starts with a full-width digit
  // beyond ASCII, and the trailing "\n" is a control character.
  const Case cases[] = {
      {"2024-05-06", "2024-05-06"},
      {"2024:05:06", "2024-05-06"},
      {"2024:05:06 07:08:09", "2024-05-06T07:08:09"},
      {"2024-05-06 07:08", "2024-05-06T07:08"},
      {"2024-05-06T07:08:09+00:00", "2024-05-06T07:08:09Z"},
      {"2024-05-06T07:08:09-00:00", "2024-05-06T07:08:09Z"},
      {"2024-05-06T07:08:09+02:00", "2024-05-06T07:08:09+02:00"},
      {"2024-05-06T07:08:09.123456789Z", "2024-05-06T07:08:09.123456789Z"},
      {"2024-05-06T23:59:59-23:59", "2024-05-06T23:59:59-23:59"},
      {"2024-02-29", "2024-02-29"},
      {"2000-02-29", "2000-02-29"},
      {"2024-12-31T00:00", "2024-12-31T00:00"},
      {"2024-02-30", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-01", std::nullopt},
      {"2024-05-00", std::nullopt},
      {"2024-05-06T24:00", std::nullopt},
      {"2024-05-06T07:60", std::nullopt},
      {"2024-05-06T07:08:60", std::nullopt},
      {"2024-05-06T07:08:09.1234567890", std::nullopt},
      {"2024-05-06T07:08:09.", std::nullopt},
      {"2024-05-06T07:08.5", std::nullopt},  // a fraction only after seconds
      {"2024-05-06t07:08", std::nullopt},
      {"2024-05-06T07:08z", std::nullopt},
      {"2024-05-06T07:08+24:00", std::nullopt},
      {"2024-05-06T07:08+02", std::nullopt},
      {"2024-05-06T07", std::nullopt},
      {"2024-05-06X07:08", std::nullopt},
      {"2024-5-6", std::nullopt},
      {"", std::nullopt},
      {"2024-05-06T07:08:09\n", std::nullopt},
      {"２024-05-06", std::nullopt},
  };
  // The streamed input names the failing row.
  for (const auto& c : cases) {
    EXPECT_EQ(normalise_capture_time(c.given), c.normal) << c.given;
  }
}

TEST(PhotoCaptureTime, CanonicalOnlyWhenNormalisingChangesNothing) {
  // Only this value is already in normal form; the other three are either rewritten or refused.
  EXPECT_TRUE(canonical_capture_time("2024-05-06T07:08:09Z"));
  EXPECT_FALSE(canonical_capture_time("2024-05-06T07:08:09+00:00"));
  EXPECT_FALSE(canonical_capture_time("2024:05:06 07:08:09"));
  EXPECT_FALSE(canonical_capture_time("2024-02-30"));
}

// The value is 21 characters plus 120 zeros, 141 in all, so the length bound refuses it before any
// parsing.
TEST(PhotoCaptureTime, LengthIsBoundedAt128Characters) {
  // Past 128 characters nothing is a valid time anyway; the bound keeps the check cheap.
  EXPECT_FALSE(normalise_capture_time("2024-05-06T07:08:09.1" + std::string(120, '0')));
}

// A valid location: a label and a "user" source with the shared scope, so each case can break one
// field.
PhotoLocation located(double latitude, double longitude) {
  return PhotoLocation{latitude, longitude, "Harbour", {"user", "shared"}};
}

// A valid OCR analysis whose provenance is local OCR with a content digest of 64 'a's. The content
// test at the end matches against that same digest.
ImageAnalysis ocr_analysis() {
  ImageAnalysis a;
  a.ocr_text = "hello";
  a.provenance = {"local-ocr", "tess", "m", "", "en", std::string(64, 'a'), "shared"};
  return a;
}

// name labels the case on failure, check runs the call, and passes is the expected answer.
struct CheckCase {
  const char* name;
  std::function<bool()> check;
  bool passes;
};

// Each check passes at its limit and fails one past it.
const CheckCase kCheckCases[] = {
    {"photo id of 4096 characters", [] { return valid_photo_id(std::string(4096, 'p')); }, true},
    {"photo id of 4097 characters", [] { return valid_photo_id(std::string(4097, 'p')); }, false},
    {"photo id of 4096 two-byte characters",
     [] {
       // 4096 two-byte characters make 8192 bytes yet pass, showing that the limit counts scalar
       // values, not bytes.
       std::string id;
       for (int i = 0; i < 4096; ++i) id += "é";
       return valid_photo_id(id);
     },
     true},
    {"photo id of blanks", [] { return valid_photo_id(" \t"); }, false},
    {"photo id with a control character", [] { return valid_photo_id("photos.photo:\x7f"); },
     false},
    {"photo id with a C1 control character", [] { return valid_photo_id("photos.photo:\u0085"); },
     false},
    {"32 labels",
     [] {
       std::vector<std::string> labels;
       // Labels l0 to l31 are all distinct, so only the count is under test.
       for (int i = 0; i < 32; ++i) labels.push_back("l" + std::to_string(i));
       return valid_label_list(labels);
     },
     true},
    {"33 labels",
     [] {
       std::vector<std::string> labels;
       // One more label, l32, makes 33, one past the limit of 32.
       for (int i = 0; i < 33; ++i) labels.push_back("l" + std::to_string(i));
       return valid_label_list(labels);
     },
     false},
    {"label of 128 characters", [] { return valid_label_list({std::string(128, 'x')}); }, true},
    {"label of 129 characters", [] { return valid_label_list({std::string(129, 'x')}); }, false},
    {"labels equal",
     [] {
       // Equal labels fail unique.
       return valid_label_list({"Ann", "Ann"});
     },
     false},
    {"labels differing in case",
     [] {
       // Comparison is exact, so a difference in case alone makes the labels distinct.
       return valid_label_list({"Ann", "ann"});
     },
     true},
    {"label of blanks", [] { return valid_label_list({"  "}); }, false},
    {"folder of 128 characters", [] { return valid_folder(std::string(128, 'f')); }, true},
    {"folder of 129 characters", [] { return valid_folder(std::string(129, 'f')); }, false},
    {"person of 128 characters", [] { return valid_person_label(std::string(128, 'p')); }, true},
    {"person of 129 characters", [] { return valid_person_label(std::string(129, 'p')); }, false},
    {"person with a tab", [] { return valid_person_label("Ann\tB"); }, false},
    {"album id of 160 characters",
     [] { return valid_album_id("photos.album:" + std::string(147, 'a')); }, true},
    {"album id of 161 characters",
     [] { return valid_album_id("photos.album:" + std::string(148, 'a')); }, false},
    {"album id mixing letters, digits, - _ .",
     [] { return valid_album_id("photos.album:Trip-2024_v1.2"); }, true},
    {"album id of the prefix alone", [] { return valid_album_id("photos.album:"); }, false},
    {"album id with a blank", [] { return valid_album_id("photos.album: trip"); }, false},
    {"album id with a non-ASCII letter", [] { return valid_album_id("photos.album:été"); }, false},
    {"album id of another prefix", [] { return valid_album_id("photos.photo:trip"); }, false},
    {"album name of 256 characters", [] { return valid_album_name(std::string(256, 'n')); }, true},
    {"album name of 257 characters", [] { return valid_album_name(std::string(257, 'n')); }, false},
    {"latitude 90, longitude -180", [] { return valid_location(located(90, -180)); }, true},
    {"latitude past 90", [] { return valid_location(located(std::nextafter(90.0, 91.0), 0)); },
     false},
    {"longitude past 180", [] { return valid_location(located(0, std::nextafter(180.0, 181.0))); },
     false},
    {"latitude infinite", [] { return valid_location(located(INFINITY, 0)); }, false},
    {"longitude NaN", [] { return valid_location(located(0, NAN)); }, false},
    {"location label of 256 characters",
     [] {
       // Starting from a valid location, the label is set to exactly 256 characters.
       auto l = located(0, 0);
       l.label = std::string(256, 'x');
       return valid_location(l);
     },
     true},
    {"location label of 257 characters",
     [] {
       auto l = located(0, 0);
       l.label = std::string(257, 'x');
       return valid_location(l);
     },
     false},
    {"location without a label",
     [] {
       auto l = located(0, 0);
       // A missing label is allowed; only a label that is present is checked.
       l.label.reset();
       return valid_location(l);
     },
     true},
    {"location from a map",
     [] {
       auto l = located(0, 0);
       l.provenance.source = "map";
       return valid_location(l);
     },
     true},
    {"location from a guess",
     [] {
       auto l = located(0, 0);
       // "guess" is not among user, map, exif and device.
       l.provenance.source = "guess";
       return valid_location(l);
     },
     false},
    {"location kept private",
     [] {
       auto l = located(0, 0);
       // Scope must be "shared".
       l.provenance.scope = "private";
       return valid_location(l);
     },
     false},
    {"crop x 0.5 w 0.5, three turns",
     [] {
       // x + w = 0.5 + 0.5 = 1 touches the right edge, and three quarter turns is the most
       // allowed.
       return valid_edits({0.5, 0, 0.5, 1}, 3);
     },
     true},
    {"crop x 0.5 w past 0.5",
     [] {
       // 0.5 + 0.5 + 1e-9 goes past 1.
       return valid_edits({0.5, 0, 0.5 + 1e-9, 1}, 0);
     },
     false},
    {"crop of width 0",
     [] {
       // Width must be above 0; being at least 0 is not enough.
       return valid_edits({0, 0, 0, 1}, 0);
     },
     false},
    {"crop starting before 0",
     [] {
       return valid_edits({-0.0001, 0, 0.5, 0.5}, 0);
     },
     false},
    {"crop of NaN height",
     [] {
       // NaN fails the finiteness test before any comparison runs.
       return valid_edits({0, 0, 1, NAN}, 0);
     },
     false},
    {"four quarter turns",
     [] {
       // Quarter turns run from 0 to 3, so 4 is one past.
       return valid_edits({0, 0, 1, 1}, 4);
     },
     false},
    {"analysis of OCR text", [] { return valid_analysis(ocr_analysis()); }, true},
    {"OCR text of 32768 characters with tabs and line breaks",
     [] {
       auto a = ocr_analysis();
       // 32765 letters plus tab, line feed and carriage return make 32768 characters, exactly the
       // limit. Those three controls are allowed in OCR text.
       a.ocr_text = std::string(32'765, 'x') + "\t\n\r";
       return valid_analysis(a);
     },
     true},
    {"OCR text of 32769 characters",
     [] {
       auto a = ocr_analysis();
       a.ocr_text = std::string(32'769, 'x');
       return valid_analysis(a);
     },
     false},
    {"OCR text with an escape character",
     [] {
       auto a = ocr_analysis();
       // Escape (0x1B) is a control character outside the three that OCR text may keep.
       a.ocr_text = "a\x1b b";
       return valid_analysis(a);
     },
     false},
    {"description of 1024 characters",
     [] {
       auto a = ocr_analysis();
       a.description = std::string(1024, 'd');
       return valid_analysis(a);
     },
     true},
    {"description of 1025 characters",
     [] {
       auto a = ocr_analysis();
       a.description = std::string(1025, 'd');
       return valid_analysis(a);
     },
     false},
    {"64 objects",
     [] {
       auto a = ocr_analysis();
       // Objects o0 to o63 are all distinct, so only the count of 64 is under test.
       for (int i = 0; i < 64; ++i) a.objects.push_back("o" + std::to_string(i));
       return valid_analysis(a);
     },
     true},
    {"65 objects",
     [] {
       auto a = ocr_analysis();
       for (int i = 0; i < 65; ++i) a.objects.push_back("o" + std::to_string(i));
       return valid_analysis(a);
     },
     false},
    {"an empty analysis with an OCR provenance",
     [] {
       // The analysis holds nothing but provenances, and the OCR provenance alone makes it
       // acceptable.
       ImageAnalysis a;
       a.provenance = ocr_analysis().provenance;
       a.ocr_provenance = a.provenance;
       return valid_analysis(a);
     },
     true},
    {"an empty analysis without a part provenance",
     [] {
       ImageAnalysis a;
       // The same empty analysis with neither ocr_provenance nor vision_provenance is refused.
       a.provenance = ocr_analysis().provenance;
       return valid_analysis(a);
     },
     false},
    {"provenance kept private",
     [] {
       auto a = ocr_analysis();
       a.provenance.scope = "private";
       return valid_analysis(a);
     },
     false},
    {"provenance from the cloud",
     [] {
       auto a = ocr_analysis();
       // "cloud" is not one of the accepted provenance sources.
       a.provenance.source = "cloud";
       return valid_analysis(a);
     },
     false},
    {"model revision of 40 hexadecimal digits",
     [] {
       auto a = ocr_analysis();
       // 40 hexadecimal digits is one of the two accepted revision lengths; the 41 in the next
       // case is neither.
       a.provenance.model_revision = std::string(40, 'f');
       return valid_analysis(a);
     },
     true},
    {"model revision of 41 hexadecimal digits",
     [] {
       auto a = ocr_analysis();
       a.provenance.model_revision = std::string(41, 'f');
       return valid_analysis(a);
     },
     false},
    {"language of 16 characters",
     [] {
       auto a = ocr_analysis();
       // A language may reach 16 characters.
       a.provenance.language = std::string(16, 'l');
       return valid_analysis(a);
     },
     true},
    {"language of 17 characters",
     [] {
       auto a = ocr_analysis();
       a.provenance.language = std::string(17, 'l');
       return valid_analysis(a);
     },
     false},
    {"content of 63 hexadecimal digits",
     [] {
       auto a = ocr_analysis();
       // A content digest must be exactly 64 hexadecimal digits.
       a.provenance.content = std::string(63, 'a');
       return valid_analysis(a);
     },
     false},
    {"vision without its engine",
     [] {
       auto a = ocr_analysis();
       // A local-vision provenance also needs the engine kelp-vision. The OCR helper's engine
       // fails that rule even with a revision present.
       a.provenance.source = "local-vision";
       a.provenance.model_revision = std::string(40, 'a');
       return valid_analysis(a);
     },
     false},
    {"vision by kelp-vision with model and revision",
     [] {
       auto a = ocr_analysis();
       // Engine, model id and a 40-digit revision together satisfy the vision rule, while empty
       // language and content are allowed.
       a.provenance = {"local-vision", "kelp-vision", "m", std::string(40, 'a'), "", "", "shared"};
       return valid_analysis(a);
     },
     true},
    {"OCR text vouched for only by a description",
     [] {
       auto a = ocr_analysis();
       // With no OCR provenance of its own, the OCR text takes the analysis's description
       // provenance and is refused.
       a.provenance.source = "local-description";
       return valid_analysis(a);
     },
     false},
    {"OCR provenance from a description",
     [] {
       auto a = ocr_analysis();
       // A separate OCR provenance with a description source is refused even though the analysis's
       // own provenance is OCR.
       a.ocr_provenance = a.provenance;
       a.ocr_provenance->source = "local-description";
       return valid_analysis(a);
     },
     false},
};

TEST(PhotoActionChecks, EachCheckPassesAndFailsAtItsBoundary) {
  // Each failure names its case.
  for (const auto& c : kCheckCases) EXPECT_EQ(c.check(), c.passes) << c.name;
}

TEST(PhotoActionChecks, IdListsAreBoundedUniqueAndValid) {
  std::vector<std::string> ids;
  // The 256 distinct ids photos.photo:0 to photos.photo:255 meet the limit of 256 exactly; one
  // more makes 257.
  for (int i = 0; i < 256; ++i) ids.push_back("photos.photo:" + std::to_string(i));
  EXPECT_TRUE(valid_id_list(ids, 256, false));
  ids.push_back("photos.photo:x");
  EXPECT_FALSE(valid_id_list(ids, 256, false));
  // An empty list fails unless empty_allowed is set.
  EXPECT_FALSE(valid_id_list({}, 256, false));
  EXPECT_TRUE(valid_id_list({}, 256, true));
  EXPECT_FALSE(valid_id_list({"photos.photo:a", "photos.photo:a"}, 256, true));
  // " " is blank, so it is not a valid photo id.
  EXPECT_FALSE(valid_id_list({"photos.photo:a", " "}, 256, true));
}

TEST(PhotoActionChecks, LocalAnalysesMustNameThePhotographsContent) {
  const std::string content(64, 'a');
  auto a = ocr_analysis();
  // The helper's provenance names 64 'a's, so only that digest matches; nullopt never matches a
  // local analysis.
  EXPECT_TRUE(analysis_names_content(a, content));
  EXPECT_FALSE(analysis_names_content(a, std::string(64, 'b')));
  EXPECT_FALSE(analysis_names_content(a, std::nullopt));
  // A vision provenance naming another digest breaks the match, even though the main provenance
  // still agrees.
  a.vision_provenance = a.provenance;
  a.vision_provenance->content = std::string(64, 'b');
  EXPECT_FALSE(analysis_names_content(a, content)) << "every provenance must name it";
  // With a "user" source the main provenance is no longer local, so no provenance is compared at
  // all.
  a.provenance.source = "user";
  EXPECT_TRUE(analysis_names_content(a, std::string(64, 'c'))) << "a person's analysis";
}

}  // namespace
}  // namespace photos
