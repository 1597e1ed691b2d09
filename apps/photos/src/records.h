// The records of the photo library as values, and their JSON texts as the library document stores
// them. Each record is written as an object with its fields in the order declared here; reading
// takes each missing field's default, and a record without a required field (or with a field of
// the wrong type, or a number that is not finite or does not fit) does not parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace photos {

#define KELP_PHOTOS_EQ(T) friend bool operator==(const T&, const T&) = default

// One image file. `path`, `name`, `width` and `height` are required.
struct OpenImage {
  std::string path, name;
  std::uint32_t width = 0, height = 0;
  std::optional<std::string> content;  // content reference of the image bytes
  KELP_PHOTOS_EQ(OpenImage);
};

// The number of pixels, computed in 64 bits so that no product of two sides wraps.
std::uint64_t pixel_count(const OpenImage& image);

// Where an analysis came from. Every field defaults to "".
struct AnalysisProvenance {
  std::string source, engine, model_id, model_revision, language, content, scope;
  KELP_PHOTOS_EQ(AnalysisProvenance);
};

// The shared result of image analysis. Every field defaults; the two component provenances are left
// out of the JSON when absent.
struct ImageAnalysis {
  std::string ocr_text, description;
  std::vector<std::string> objects, pets, people;
  AnalysisProvenance provenance;
  std::optional<AnalysisProvenance> ocr_provenance, vision_provenance;
  KELP_PHOTOS_EQ(ImageAnalysis);
};

// The text-recognition component of an analysis; both fields required.
struct OcrAnalysisComponent {
  std::string text;
  AnalysisProvenance provenance;
  KELP_PHOTOS_EQ(OcrAnalysisComponent);
};

// The vision component of an analysis; every field required.
struct VisionAnalysisComponent {
  std::string description;
  std::vector<std::string> objects, pets;
  AnalysisProvenance provenance;
  KELP_PHOTOS_EQ(VisionAnalysisComponent);
};

// The OCR component of `analysis`: its text with `ocr_provenance`, or with `provenance` when that
// is absent and the text is not empty; nothing when neither applies.
std::optional<OcrAnalysisComponent> ocr_component(const ImageAnalysis& analysis);
// The vision component: description, objects and pets with `vision_provenance`, or with
// `provenance` when that is absent and any of the three is not empty; nothing when neither applies.
std::optional<VisionAnalysisComponent> vision_component(const ImageAnalysis& analysis);

struct LocationProvenance {
  std::string source, scope;
  KELP_PHOTOS_EQ(LocationProvenance);
};

// WGS-84 degrees; both numbers required and finite.
struct PhotoLocation {
  double latitude = 0, longitude = 0;
  std::optional<std::string> label;
  LocationProvenance provenance;
  KELP_PHOTOS_EQ(PhotoLocation);
};

// One photograph of the library; `id` (beginning "photos.photo:") and `image` are required.
// All nine fields are always written, absent ones as null.
struct LibraryPhoto {
  std::string id;
  OpenImage image;
  bool favorite = false;
  std::optional<std::string> folder;
  std::vector<std::string> people, tags;
  std::optional<std::string> captured_at;
  std::optional<PhotoLocation> location;
  std::optional<ImageAnalysis> analysis;
  KELP_PHOTOS_EQ(LibraryPhoto);
};

// `id` and `name` required.
struct Album {
  std::string id, name;
  std::vector<std::string> photo_ids;
  KELP_PHOTOS_EQ(Album);
};

// Photographs and albums in display order.
struct PhotoLibrary {
  std::vector<LibraryPhoto> photos;
  std::vector<Album> albums;
  KELP_PHOTOS_EQ(PhotoLibrary);
};

// One entry of a metadata index: a label as written and how often the library holds it.
struct MetadataIndexEntry {
  std::string label;
  std::uint64_t count = 0;
  KELP_PHOTOS_EQ(MetadataIndexEntry);
};

// A rectangle in coordinates normalised to the image (0 to 1); all four numbers required.
struct Rect01 {
  double x = 0, y = 0, w = 0, h = 0;
  KELP_PHOTOS_EQ(Rect01);
};

// The single-image editor's edits; both fields required. The default is the whole image, upright.
struct Edits {
  Rect01 crop{0, 0, 1, 1};
  std::uint8_t rotate_quarters = 0;  // quarter turns clockwise
  KELP_PHOTOS_EQ(Edits);
};

#undef KELP_PHOTOS_EQ

// The JSON text of a record. Never fails: text that is not valid UTF-8 is written with U+FFFD in
// place of each bad byte, NaN as 0 and infinities as the largest finite number of their sign.
std::string to_json_text(const OpenImage& value);
std::string to_json_text(const ImageAnalysis& value);
std::string to_json_text(const OcrAnalysisComponent& value);
std::string to_json_text(const VisionAnalysisComponent& value);
std::string to_json_text(const PhotoLocation& value);
std::string to_json_text(const LibraryPhoto& value);
std::string to_json_text(const Album& value);
std::string to_json_text(const PhotoLibrary& value);
std::string to_json_text(const MetadataIndexEntry& value);
std::string to_json_text(const Rect01& value);
std::string to_json_text(const Edits& value);
std::string to_json_text(bool value);
std::string to_json_text(const std::vector<std::string>& value);
// A text, or null when absent.
std::string to_json_text(const std::optional<std::string>& value);

// A record read back from stored JSON text, under the JSON reader's limits; nothing when the text
// does not parse or does not fit the record. Stored data never produces an error of its own.
// Provided for each record above, `bool`, `std::string`, `std::uint8_t` (a quarter-turn count),
// a list of texts, and "text or null", "image or null", "location or null" and "analysis or null"
// as `std::optional` of those (the JSON null reading as an empty optional).
template <typename T>
std::optional<T> parse_json_text(std::string_view text);

}  // namespace photos
