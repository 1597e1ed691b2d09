/*
 * Turns the photo library's records into JSON text and reads them back from stored text. Writers
 * build nlohmann ordered_json objects field by field, repairing invalid UTF-8 and non-finite
 * doubles so that writing cannot fail. Readers walk a plain json value parsed under kStoredLimits;
 * each record has one read overload that chains field() calls and stops at the first misfit.
 * to_json_text and parse_json_text are the public ends of the two paths. parse_json_text is
 * defined only here and explicitly instantiated below, so a new record type needs a read overload
 * and an instantiation line.
 */
#include "apps/photos/src/records.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "runtime/base/json.h"
#include "runtime/base/unicode.h"

namespace photos {

namespace {

using json = nlohmann::json;
// Written with the fields in their declared order, so that every replica writes the same text
// for the same record (the analysis winner is chosen by comparing texts).
using ojson = nlohmann::ordered_json;

// A whole earlier-layout library may be large; anything nested deeper is not one of ours.
constexpr kelp::json::JsonLimits kStoredLimits{.max_depth = 16, .max_bytes = 64u << 20};

// --- Writing ---

ojson text(const std::string& s) {
  // Valid text is kept as is; otherwise every string written is repaired first, so the text always
  // parses again on read.
  return kelp::unicode::valid_utf8(s) ? ojson(s) : ojson(kelp::unicode::replace_invalid_utf8(s));
}

// The readers refuse non-finite numbers, so clamping here keeps the written text readable.
// Example: Rect01{nan, inf, -inf, 0.5} writes x 0, y the double maximum, w the double lowest, and
// h 0.5.
double finite(double v) {
  if (std::isnan(v)) return 0;
  if (std::isinf(v)) {
    return v > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
  }
  return v;
}

// Absent text becomes JSON null, which the optional reader turns back into an empty optional.
ojson text_or_null(const std::optional<std::string>& s) { return s ? text(*s) : ojson(nullptr); }

// Always an array, so an empty list writes [] and never null.
ojson texts(const std::vector<std::string>& list) {
  ojson out = ojson::array();
  for (const auto& s : list) out.push_back(text(s));
  return out;
}

ojson write(const OpenImage& v) {
  ojson o = ojson::object();
  o["path"] = text(v.path);
  o["name"] = text(v.name);
  o["width"] = v.width;
  o["height"] = v.height;
  // The key is always present; an absent content is written as null.
  o["content"] = text_or_null(v.content);
  return o;
}

ojson write(const AnalysisProvenance& v) {
  ojson o = ojson::object();
  o["source"] = text(v.source);
  o["engine"] = text(v.engine);
  o["model_id"] = text(v.model_id);
  o["model_revision"] = text(v.model_revision);
  o["language"] = text(v.language);
  o["content"] = text(v.content);
  o["scope"] = text(v.scope);
  return o;
}

// The reader accepts both a missing key and null for the two component provenances, so either form
// reads back as nullopt.
ojson write(const ImageAnalysis& v) {
  ojson o = ojson::object();
  o["ocr_text"] = text(v.ocr_text);
  o["description"] = text(v.description);
  o["objects"] = texts(v.objects);
  o["pets"] = texts(v.pets);
  o["people"] = texts(v.people);
  o["provenance"] = write(v.provenance);
  if (v.ocr_provenance) o["ocr_provenance"] = write(*v.ocr_provenance);
  if (v.vision_provenance) o["vision_provenance"] = write(*v.vision_provenance);
  return o;
}

ojson write(const OcrAnalysisComponent& v) {
  ojson o = ojson::object();
  o["text"] = text(v.text);
  o["provenance"] = write(v.provenance);
  return o;
}

ojson write(const VisionAnalysisComponent& v) {
  ojson o = ojson::object();
  o["description"] = text(v.description);
  o["objects"] = texts(v.objects);
  o["pets"] = texts(v.pets);
  o["provenance"] = write(v.provenance);
  return o;
}

// Location provenance is written inline because there is no write overload for LocationProvenance,
// though there is a read overload for it.
ojson write(const PhotoLocation& v) {
  ojson o = ojson::object();
  o["latitude"] = finite(v.latitude);
  o["longitude"] = finite(v.longitude);
  o["label"] = text_or_null(v.label);
  ojson p = ojson::object();
  p["source"] = text(v.provenance.source);
  p["scope"] = text(v.provenance.scope);
  o["provenance"] = std::move(p);
  return o;
}

// Needs a write overload for T visible where it is instantiated; it is used here for location and
// analysis.
template <typename T>
ojson write_or_null(const std::optional<T>& v) {
  return v ? write(*v) : ojson(nullptr);
}

ojson write(const LibraryPhoto& v) {
  ojson o = ojson::object();
  o["id"] = text(v.id);
  o["image"] = write(v.image);
  o["favorite"] = v.favorite;
  o["folder"] = text_or_null(v.folder);
  o["people"] = texts(v.people);
  o["tags"] = texts(v.tags);
  o["captured_at"] = text_or_null(v.captured_at);
  o["location"] = write_or_null(v.location);
  o["analysis"] = write_or_null(v.analysis);
  return o;
}

ojson write(const Album& v) {
  ojson o = ojson::object();
  o["id"] = text(v.id);
  o["name"] = text(v.name);
  o["photo_ids"] = texts(v.photo_ids);
  return o;
}

ojson write(const PhotoLibrary& v) {
  ojson o = ojson::object();
  o["photos"] = ojson::array();
  for (const auto& p : v.photos) o["photos"].push_back(write(p));
  o["albums"] = ojson::array();
  for (const auto& a : v.albums) o["albums"].push_back(write(a));
  return o;
}

ojson write(const MetadataIndexEntry& v) {
  ojson o = ojson::object();
  o["label"] = text(v.label);
  // Count is written as an unsigned number, so the full uint64 range, up to 18446744073709551615,
  // survives the unsigned read path.
  o["count"] = v.count;
  return o;
}

ojson write(const Rect01& v) {
  ojson o = ojson::object();
  o["x"] = finite(v.x);
  o["y"] = finite(v.y);
  o["w"] = finite(v.w);
  o["h"] = finite(v.h);
  return o;
}

ojson write(const Edits& v) {
  ojson o = ojson::object();
  o["crop"] = write(v.crop);
  // The uint8_t field is written as a number and read back by the unsigned reader, which refuses
  // anything over 255.
  o["rotate_quarters"] = v.rotate_quarters;
  return o;
}

// Compact output (indent -1), with non-ASCII characters kept as UTF-8 rather than escaped; the
// replace handler stops dump from throwing on bad UTF-8.
std::string dump(const ojson& j) { return j.dump(-1, ' ', false, ojson::error_handler_t::replace); }

// --- Reading: each reader gives false when `j` does not fit, leaving `out` partly filled ---

bool read(const json& j, std::string& out) {
  if (!j.is_string()) return false;
  out = j.get<std::string>();
  return true;
}

bool read(const json& j, bool& out) {
  if (!j.is_boolean()) return false;
  out = j.get<bool>();
  return true;
}

// is_number also covers integers, so 10 reads as 10.0. A non-finite result is refused, though out
// may already hold it.
bool read(const json& j, double& out) {
  if (!j.is_number()) return false;
  out = j.get<double>();
  return std::isfinite(out);
}

// Whole numbers that fit the field; a fraction, a sign where none fits or a larger value does not.
template <typename U>
requires std::is_unsigned_v<U>
bool read(const json& j, U& out) {
  // Example: 4294967295 fits a uint32_t width but 4294967296 does not. -1 is an integer but
  // negative, and 1.5 fails both type tests, so each of these is refused. For uint8_t, 256 is
  // refused.
  std::uint64_t v = 0;
  if (j.is_number_unsigned()) {
    v = j.get<std::uint64_t>();
  } else if (j.is_number_integer() && j.get<std::int64_t>() >= 0) {
    v = static_cast<std::uint64_t>(j.get<std::int64_t>());
  } else {
    return false;
  }
  if (v > std::numeric_limits<U>::max()) return false;
  out = static_cast<U>(v);
  return true;
}

// Declared ahead because the vector, optional and field templates, and records that nest other
// records, call overloads defined further down.
bool read(const json& j, AnalysisProvenance& out);
bool read(const json& j, OpenImage& out);
bool read(const json& j, LocationProvenance& out);
bool read(const json& j, PhotoLocation& out);
bool read(const json& j, ImageAnalysis& out);
bool read(const json& j, OcrAnalysisComponent& out);
bool read(const json& j, VisionAnalysisComponent& out);
bool read(const json& j, LibraryPhoto& out);
bool read(const json& j, Album& out);
bool read(const json& j, PhotoLibrary& out);
bool read(const json& j, MetadataIndexEntry& out);
bool read(const json& j, Rect01& out);
bool read(const json& j, Edits& out);

template <typename T>
bool read(const json& j, std::vector<T>& out) {
  if (!j.is_array()) return false;
  // Cleared first so that out holds only this array's items; a failing item stops the read and
  // leaves the earlier items in out.
  out.clear();
  for (const auto& item : j) {
    T value{};
    if (!read(item, value)) return false;
    out.push_back(std::move(value));
  }
  return true;
}

// A null or missing optional field reads as absent.
template <typename T>
bool read(const json& j, std::optional<T>& out) {
  // This branch handles JSON null; a missing key never gets here, because field() returns before
  // calling read and leaves the optional as it was.
  if (j.is_null()) {
    out.reset();
    return true;
  }
  // The value is built in a temporary, so a failed read leaves out unchanged.
  T value{};
  if (!read(j, value)) return false;
  out = std::move(value);
  return true;
}

// A field of object `j`: a missing one keeps its default unless it is required.
template <typename T>
bool field(const json& j, const char* name, T& out, bool required = false) {
  // j must be an object, and every record reader checks is_object first, because find on a
  // non-object gives end() and every optional field would then pass.
  const auto it = j.find(name);
  // Example: an OpenImage without width reaches end() with required true and fails; without
  // content it returns true and content stays nullopt.
  if (it == j.end()) return !required;
  return read(*it, out);
}

constexpr bool kRequired = true;

// && stops at the first failing field, so later fields keep their defaults in the partly filled
// out; parse_json_text discards out in that case.
bool read(const json& j, OpenImage& out) {
  return j.is_object() && field(j, "path", out.path, kRequired) &&
         field(j, "name", out.name, kRequired) && field(j, "width", out.width, kRequired) &&
         field(j, "height", out.height, kRequired) && field(j, "content", out.content);
}

// Every provenance field is optional, so {} reads as an all-empty provenance.
bool read(const json& j, AnalysisProvenance& out) {
  return j.is_object() && field(j, "source", out.source) && field(j, "engine", out.engine) &&
         field(j, "model_id", out.model_id) && field(j, "model_revision", out.model_revision) &&
         field(j, "language", out.language) && field(j, "content", out.content) &&
         field(j, "scope", out.scope);
}

bool read(const json& j, ImageAnalysis& out) {
  return j.is_object() && field(j, "ocr_text", out.ocr_text) &&
         field(j, "description", out.description) && field(j, "objects", out.objects) &&
         field(j, "pets", out.pets) && field(j, "people", out.people) &&
         field(j, "provenance", out.provenance) && field(j, "ocr_provenance", out.ocr_provenance) &&
         field(j, "vision_provenance", out.vision_provenance);
}

// Unlike ImageAnalysis, the component records require every field, so {"text":"hi"} without a
// provenance is refused.
bool read(const json& j, OcrAnalysisComponent& out) {
  return j.is_object() && field(j, "text", out.text, kRequired) &&
         field(j, "provenance", out.provenance, kRequired);
}

bool read(const json& j, VisionAnalysisComponent& out) {
  return j.is_object() && field(j, "description", out.description, kRequired) &&
         field(j, "objects", out.objects, kRequired) && field(j, "pets", out.pets, kRequired) &&
         field(j, "provenance", out.provenance, kRequired);
}

bool read(const json& j, LocationProvenance& out) {
  return j.is_object() && field(j, "source", out.source) && field(j, "scope", out.scope);
}

// Label and provenance may be missing; a missing provenance reads as an empty source and scope.
bool read(const json& j, PhotoLocation& out) {
  return j.is_object() && field(j, "latitude", out.latitude, kRequired) &&
         field(j, "longitude", out.longitude, kRequired) && field(j, "label", out.label) &&
         field(j, "provenance", out.provenance);
}

// Only id and image are required; favorite defaults to false, the lists to empty and the optionals
// to nullopt.
bool read(const json& j, LibraryPhoto& out) {
  return j.is_object() && field(j, "id", out.id, kRequired) &&
         field(j, "image", out.image, kRequired) && field(j, "favorite", out.favorite) &&
         field(j, "folder", out.folder) && field(j, "people", out.people) &&
         field(j, "tags", out.tags) && field(j, "captured_at", out.captured_at) &&
         field(j, "location", out.location) && field(j, "analysis", out.analysis);
}

bool read(const json& j, Album& out) {
  return j.is_object() && field(j, "id", out.id, kRequired) &&
         field(j, "name", out.name, kRequired) && field(j, "photo_ids", out.photo_ids);
}

// Both lists may be missing, so {} reads as an empty library.
bool read(const json& j, PhotoLibrary& out) {
  return j.is_object() && field(j, "photos", out.photos) && field(j, "albums", out.albums);
}

// Count may be missing and then reads as 0; label is required.
bool read(const json& j, MetadataIndexEntry& out) {
  return j.is_object() && field(j, "label", out.label, kRequired) && field(j, "count", out.count);
}

bool read(const json& j, Rect01& out) {
  return j.is_object() && field(j, "x", out.x, kRequired) && field(j, "y", out.y, kRequired) &&
         field(j, "w", out.w, kRequired) && field(j, "h", out.h, kRequired);
}

bool read(const json& j, Edits& out) {
  return j.is_object() && field(j, "crop", out.crop, kRequired) &&
         field(j, "rotate_quarters", out.rotate_quarters, kRequired);
}

}  // namespace

std::uint64_t pixel_count(const OpenImage& image) {
  // Each side is widened before multiplying; 4294967295 squared is 18446744065119617025, still
  // within uint64.
  return std::uint64_t{image.width} * std::uint64_t{image.height};
}

std::optional<OcrAnalysisComponent> ocr_component(const ImageAnalysis& analysis) {
  // Example: ocr_text "hello" with no ocr_provenance gives {"hello", provenance}; empty text with
  // no ocr_provenance gives nullopt.
  if (analysis.ocr_provenance)
    return OcrAnalysisComponent{analysis.ocr_text, *analysis.ocr_provenance};
  if (analysis.ocr_text.empty()) return std::nullopt;
  return OcrAnalysisComponent{analysis.ocr_text, analysis.provenance};
}

std::optional<VisionAnalysisComponent> vision_component(const ImageAnalysis& analysis) {
  // The provenance starts empty and is filled from whichever source applies; when neither applies,
  // the built component is thrown away.
  VisionAnalysisComponent component{analysis.description, analysis.objects, analysis.pets, {}};
  if (analysis.vision_provenance) {
    component.provenance = *analysis.vision_provenance;
    return component;
  }
  if (component.description.empty() && component.objects.empty() && component.pets.empty())
    return std::nullopt;
  component.provenance = analysis.provenance;
  return component;
}

std::string to_json_text(const OpenImage& value) { return dump(write(value)); }
std::string to_json_text(const ImageAnalysis& value) { return dump(write(value)); }
std::string to_json_text(const OcrAnalysisComponent& value) { return dump(write(value)); }
std::string to_json_text(const VisionAnalysisComponent& value) { return dump(write(value)); }
std::string to_json_text(const PhotoLocation& value) { return dump(write(value)); }
std::string to_json_text(const LibraryPhoto& value) { return dump(write(value)); }
std::string to_json_text(const Album& value) { return dump(write(value)); }
std::string to_json_text(const PhotoLibrary& value) { return dump(write(value)); }
std::string to_json_text(const MetadataIndexEntry& value) { return dump(write(value)); }
std::string to_json_text(const Rect01& value) { return dump(write(value)); }
std::string to_json_text(const Edits& value) { return dump(write(value)); }
// A bool is written straight as the JSON literal, without going through ojson.
std::string to_json_text(bool value) { return value ? "true" : "false"; }
std::string to_json_text(const std::vector<std::string>& value) { return dump(texts(value)); }
std::string to_json_text(const std::optional<std::string>& value) {
  return dump(text_or_null(value));
}

// Either a parse failure or a record misfit gives nullopt, so callers cannot tell bad JSON from a
// record that does not fit.
template <typename T>
std::optional<T> parse_json_text(std::string_view stored) {
  auto j = kelp::json::parse_untrusted(stored, kStoredLimits);
  if (!j) return std::nullopt;
  // out starts value-initialised, so missing optional fields take the defaults of T's member
  // initialisers.
  T out{};
  if (!read(*j, out)) return std::nullopt;
  return out;
}

// The template is defined only in this file, so each T used elsewhere must be listed here or
// linking fails.
template std::optional<OpenImage> parse_json_text(std::string_view);
template std::optional<ImageAnalysis> parse_json_text(std::string_view);
template std::optional<OcrAnalysisComponent> parse_json_text(std::string_view);
template std::optional<VisionAnalysisComponent> parse_json_text(std::string_view);
template std::optional<PhotoLocation> parse_json_text(std::string_view);
template std::optional<LibraryPhoto> parse_json_text(std::string_view);
template std::optional<Album> parse_json_text(std::string_view);
template std::optional<PhotoLibrary> parse_json_text(std::string_view);
template std::optional<MetadataIndexEntry> parse_json_text(std::string_view);
template std::optional<Rect01> parse_json_text(std::string_view);
template std::optional<Edits> parse_json_text(std::string_view);
template std::optional<bool> parse_json_text(std::string_view);
template std::optional<std::string> parse_json_text(std::string_view);
// Uses the unsigned reader, so 255 reads but 256 and -1 do not.
template std::optional<std::uint8_t> parse_json_text(std::string_view);
template std::optional<std::vector<std::string>> parse_json_text(std::string_view);
// "text or null": a null text parses as an absent value, anything else that is not text fails.
template std::optional<std::optional<std::string>> parse_json_text(std::string_view);
// For these nested optionals, an outer nullopt means the text failed to parse, and an inner one
// means the stored value was null.
template std::optional<std::optional<OpenImage>> parse_json_text(std::string_view);
template std::optional<std::optional<PhotoLocation>> parse_json_text(std::string_view);
template std::optional<std::optional<ImageAnalysis>> parse_json_text(std::string_view);

}  // namespace photos
