/*
 * Checks the arguments of photo library actions against fixed bounds, each check a pure function
 * of its values. Text checks decode UTF-8 one scalar at a time to count characters and find
 * control characters, and the label, id, album and location checks are built on short_text and
 * unique. Capture times go through normalise_capture_time, which rewrites the EXIF and zero-offset
 * forms and then validates the date with valid_date and the time with time_part.
 * canonical_capture_time accepts a value only when normalising gives it back unchanged. Analyses
 * are checked field by field, each provenance through valid_provenance, and analysis_names_content
 * ties local analyses to a content digest.
 */
#include "apps/photos/src/checks.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "apps/photos/src/internal/analysis_sources.h"
#include "runtime/base/unicode.h"

namespace photos {

using internal::ocr_source;
using internal::one_of;

namespace {

namespace unicode = kelp::unicode;

// Covers the C0 controls, then DEL through the end of the C1 range. Tab, line feed and carriage
// return count as controls here, so a caller that wants to keep them must let them through itself,
// as ocr_text_ok does.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Fails first on the count, then on any single label, then on duplicates. Labels compare byte for
// byte, so "Ann" and "ann" both stay.
bool short_list(const std::vector<std::string>& labels, std::size_t max_labels,
                bool controls_allowed) {
  if (labels.size() > max_labels) return false;
  for (const auto& label : labels) {
    if (!short_text(label, kMaxLabelChars, controls_allowed)) return false;
  }
  return unique(labels);
}

// --- Capture date/time ---

bool digits(std::string_view s, std::size_t at, std::size_t n) {
  // The bounds test comes before any read, so a short string fails instead of being read past its
  // end. number relies on this check having passed.
  if (at + n > s.size()) return false;
  return std::all_of(s.begin() + at, s.begin() + at + n,
                     [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view s, std::size_t at, std::size_t n) {
  int out = 0;
  for (std::size_t i = at; i < at + n; ++i) out = out * 10 + (s[i] - '0');
  return out;
}

// Gregorian rule: 2000 is a leap year and 1900 is not.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Only the first 10 characters are read and the rest is left to the caller, which lets
// starts_with_date and normalise_capture_time share this check. For "2024-02-29", last = 28 + 1 =
// 29 and the date passes; for "2023-02-29", last = 28 and it fails.
bool valid_date(std::string_view s) {
  if (s.size() < 10 || !digits(s, 0, 4) || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
      !digits(s, 8, 2)) {
    return false;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  if (month < 1 || month > 12 || day < 1) return false;
  const int last = kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  return day <= last;
}

// "HH:MM" at `at`, hours below 24 and minutes below 60.
bool hours_minutes(std::string_view s, std::size_t at) {
  // digits already ensures at + 2 <= size, but reading the colon still needs at + 2 < size.
  // "24:00" fails because hours must stay below 24.
  return digits(s, at, 2) && at + 2 < s.size() && s[at + 2] == ':' && digits(s, at + 3, 2) &&
         number(s, at, 2) < 24 && number(s, at + 3, 2) < 60;
}

// The time after "T" at `at`, with its optional seconds, fraction and zone; the zone written
// "Z" when it is a zero offset.
std::optional<std::string> time_part(std::string_view s, std::size_t at) {
  if (!hours_minutes(s, at)) return std::nullopt;
  // i moves past "HH:MM". Seconds, when present, must be below 60, so a leap second written as 60
  // is refused.
  std::size_t i = at + 5;
  if (i < s.size() && s[i] == ':') {
    if (!digits(s, i + 1, 2) || number(s, i + 1, 2) >= 60) return std::nullopt;
    i += 3;
    // A fraction is looked for only inside the seconds branch. So in "07:08.5" the '.' is left at
    // i and fails every zone test below.
    if (i < s.size() && s[i] == '.') {
      std::size_t n = 0;
      while (i + 1 + n < s.size() && s[i + 1 + n] >= '0' && s[i + 1 + n] <= '9') ++n;
      if (n < 1 || n > 9) return std::nullopt;
      i += 1 + n;
    }
  }
  // out holds everything from the start of s, the date included, up to the end of the time.
  std::string out(s.substr(0, i));
  if (i == s.size()) return out;
  if (s[i] == 'Z' && i + 1 == s.size()) return out + "Z";
  // An offset must be a sign plus "HH:MM" that ends the string (i + 6 == size), with hours below
  // 24, so "+02" and "+24:00" fail. Both "+00:00" and "-00:00" are written as "Z".
  if ((s[i] == '+' || s[i] == '-') && i + 6 == s.size() && hours_minutes(s, i + 1)) {
    const std::string_view offset = s.substr(i + 1);
    return out + (offset == "00:00" ? std::string("Z") : std::string(s.substr(i)));
  }
  return std::nullopt;
}

}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // Advances by each decoded sequence's size, so "é" (two bytes) counts once.
  for (std::size_t at = 0; at < text.size(); at += unicode::decode(text, at).size) ++n;
  return n;
}

bool has_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto scalar = unicode::decode(text, at);
    if (is_control(scalar.value)) return true;
    at += scalar.size;
  }
  return false;
}

// The trim test only rejects blank text. The length is counted on the untrimmed text, surrounding
// blanks included.
bool short_text(std::string_view text, std::size_t max_chars, bool controls_allowed) {
  return !unicode::trim(text).empty() && char_count(text) <= max_chars &&
         (controls_allowed || !has_control_character(text));
}

// No prefix is required: any short text without control characters passes.
bool valid_photo_id(std::string_view id) { return short_text(id, kMaxPhotoIdChars); }

// Unlike person labels, list labels and folders may hold control characters.
bool valid_label_list(const std::vector<std::string>& labels) {
  return short_list(labels, kMaxLabels, /*controls_allowed=*/true);
}

bool valid_folder(std::string_view folder) {
  return short_text(folder, kMaxFolderChars, /*controls_allowed=*/true);
}

bool valid_person_label(std::string_view label) { return short_text(label, kMaxLabelChars); }

bool valid_album_id(std::string_view id) {
  const std::string_view prefix = kAlbumIdPrefix;
  // At least one character must follow the prefix. The size limit is in bytes, which equals
  // characters here because only ASCII may follow: "photos.album:" is 13 bytes, so 147 more reach
  // 160.
  if (!id.starts_with(prefix) || id.size() == prefix.size() || id.size() > kMaxAlbumIdChars) {
    return false;
  }
  return std::ranges::all_of(id.substr(prefix.size()), [](char c) {
    return ascii_letter_or_digit(c) || c == '.' || c == '_' || c == '-';
  });
}

bool valid_album_name(std::string_view name) { return short_text(name, kMaxAlbumNameChars); }

bool unique(const std::vector<std::string>& ids) {
  // The views point into ids, which outlives the set.
  std::set<std::string_view> seen;
  for (const auto& id : ids) {
    if (!seen.insert(id).second) return false;
  }
  return true;
}

bool valid_id_list(const std::vector<std::string>& ids, std::size_t max, bool empty_allowed) {
  if (ids.size() > max || (ids.empty() && !empty_allowed)) return false;
  return std::ranges::all_of(ids, [](const std::string& id) { return valid_photo_id(id); }) &&
         unique(ids);
}

bool valid_location(const PhotoLocation& location) {
  const double lat = location.latitude, lon = location.longitude;
  // Finiteness is tested first because NaN fails every comparison and would otherwise pass the
  // range tests.
  if (!std::isfinite(lat) || !std::isfinite(lon) || lat < -90 || lat > 90 || lon < -180 ||
      lon > 180) {
    return false;
  }
  if (location.label && !short_text(*location.label, kMaxLocationLabelChars)) return false;
  return one_of(location.provenance.source, {"user", "map", "exif", "device"}) &&
         location.provenance.scope == "shared";
}

bool valid_edits(const Rect01& crop, std::uint64_t rotate_quarters) {
  const auto finite = [](double v) { return std::isfinite(v); };
  if (!finite(crop.x) || !finite(crop.y) || !finite(crop.w) || !finite(crop.h)) return false;
  // Edges may touch: x 0.5 with w 0.5 sums to exactly 1 and passes, while w 0.5 + 1e-9 goes past
  // 1.
  return crop.x >= 0 && crop.y >= 0 && crop.w > 0 && crop.h > 0 && crop.x + crop.w <= 1 &&
         crop.y + crop.h <= 1 && rotate_quarters <= 3;
}

bool starts_with_date(std::string_view text) { return valid_date(text); }

std::optional<std::string> normalise_capture_time(std::string_view value) {
  // Non-ASCII is refused outright, so every later index is both a byte and a character position.
  if (char_count(value) > kMaxCaptureTimeChars || has_control_character(value) ||
      !std::ranges::all_of(value, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::nullopt;
  }
  std::string s(value);
  // "2024:05:06 07:08:09" becomes "2024-05-06 07:08:09" here, then "2024-05-06T07:08:09" once the
  // space is replaced. A lower-case "t" is not rewritten, so it fails the 'T' test.
  if (s.size() > 7 && s[4] == ':' && s[7] == ':') s[4] = s[7] = '-';
  if (s.size() > 10 && s[10] == ' ') s[10] = 'T';
  if (!valid_date(s)) return std::nullopt;
  // A bare date is already in normal form. Otherwise the eleventh character must be 'T', and the
  // time starts at index 11.
  if (s.size() == 10) return s;
  if (s[10] != 'T') return std::nullopt;
  return time_part(s, 11);
}

bool canonical_capture_time(std::string_view value) {
  // So "+00:00" offsets and EXIF forms are not canonical, since normalising rewrites them.
  const auto normal = normalise_capture_time(value);
  return normal && *normal == value;
}

bool valid_photo_metadata(const std::optional<std::string>& folder,
                          const std::vector<std::string>& people,
                          const std::vector<std::string>& tags,
                          const std::optional<std::string>& captured_at) {
  return (!folder || valid_folder(*folder)) && valid_label_list(people) && valid_label_list(tags) &&
         (!captured_at || canonical_capture_time(*captured_at));
}

bool valid_photo_metadata(const LibraryPhoto& photo) {
  return valid_photo_metadata(photo.folder, photo.people, photo.tags, photo.captured_at);
}

bool hex_digest(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, hex);
}

namespace {

// Unlike short_text, an empty or blank name passes.
bool bounded_name(std::string_view text, std::size_t max_chars) {
  return char_count(text) <= max_chars && !has_control_character(text);
}

bool valid_provenance(const AnalysisProvenance& p) {
  const auto revision = p.model_revision.size();
  // A model revision is either empty or 40 or 64 hexadecimal digits.
  const bool revision_ok = revision == 0 || ((revision == 40 || revision == 64) &&
                                             std::ranges::all_of(p.model_revision, hex));
  const bool fields_ok =
      p.scope == "shared" &&
      one_of(p.source, {"local-ocr", "local-vision", "local-description", "user"}) &&
      bounded_name(p.engine, kMaxProvenanceNameChars) &&
      bounded_name(p.model_id, kMaxProvenanceNameChars) && revision_ok &&
      bounded_name(p.language, kMaxLanguageChars) && (p.content.empty() || hex_digest(p.content));
  if (!fields_ok) return false;
  // A vision provenance also needs the engine "kelp-vision" and a non-empty model id and revision.
  return p.source != "local-vision" ||
         (p.engine == "kelp-vision" && !p.model_id.empty() && !p.model_revision.empty());
}

bool ocr_text_ok(std::string_view text) {
  if (char_count(text) > kMaxOcrChars) return false;
  for (std::size_t at = 0; at < text.size();) {
    const auto scalar = unicode::decode(text, at);
    const char32_t c = scalar.value;
    // Tab, line feed and carriage return are the only control characters OCR text may keep.
    if (is_control(c) && c != U'\t' && c != U'\n' && c != U'\r') return false;
    at += scalar.size;
  }
  return true;
}

}  // namespace

bool valid_analysis(const ImageAnalysis& a) {
  if (!ocr_text_ok(a.ocr_text)) return false;
  const bool says_nothing = a.ocr_text.empty() && a.description.empty() && a.objects.empty() &&
                            a.pets.empty() && a.people.empty();
  // An analysis that says nothing must still carry a part provenance showing where it came from.
  if (says_nothing && !a.ocr_provenance && !a.vision_provenance) return false;
  if (!bounded_name(a.description, kMaxDescriptionChars)) return false;
  for (const auto* labels : {&a.objects, &a.pets, &a.people}) {
    if (!short_list(*labels, kMaxAnalysisLabels, /*controls_allowed=*/false)) return false;
  }
  if (!valid_provenance(a.provenance)) return false;
  // The OCR part's provenance is its own, or the analysis's when it has none of its own (as the
  // library stores and reads it), so that text attributed to a description never passes.
  if (const auto ocr = ocr_component(a);
      ocr && (!valid_provenance(ocr->provenance) || !ocr_source(ocr->provenance.source))) {
    return false;
  }
  return !a.vision_provenance || valid_provenance(*a.vision_provenance);
}

bool analysis_names_content(const ImageAnalysis& a, const std::optional<std::string>& content) {
  // Only the top-level provenance's source decides. An analysis whose source does not start with
  // "local-" matches any content, even absent content.
  if (!a.provenance.source.starts_with("local-")) return true;
  // With no content given, every local analysis fails.
  const auto names = [&](const AnalysisProvenance& p) { return content && p.content == *content; };
  return names(a.provenance) && (!a.ocr_provenance || names(*a.ocr_provenance)) &&
         (!a.vision_provenance || names(*a.vision_provenance));
}

}  // namespace photos
