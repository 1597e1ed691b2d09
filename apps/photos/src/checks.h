// The argument checks of photo library actions: the shape of photograph and album ids, labels,
// folders, locations, crops, capture times and image analyses. Pure functions of the values;
// nothing here reads or changes a document. Character counts are Unicode scalar values; a
// control character is one from U+0000 to U+001F or from U+007F to U+009F; "trimmed" is without
// White_Space at either end; labels compare exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/photos/src/records.h"

namespace photos {

inline constexpr std::size_t kMaxPhotoIdChars = 4096;
inline constexpr std::size_t kMaxLabels = 32;
inline constexpr std::size_t kMaxLabelChars = 128;
inline constexpr std::size_t kMaxFolderChars = 128;
inline constexpr std::size_t kMaxAlbumIdChars = 160;
inline constexpr std::size_t kMaxAlbumNameChars = 256;
inline constexpr std::size_t kMaxLocationLabelChars = 256;
inline constexpr std::size_t kMaxCaptureTimeChars = 128;
inline constexpr std::size_t kMaxOcrChars = 32'768;
inline constexpr std::size_t kMaxDescriptionChars = 1024;
inline constexpr std::size_t kMaxAnalysisLabels = 64;
inline constexpr std::size_t kMaxProvenanceNameChars = 128;
inline constexpr std::size_t kMaxLanguageChars = 16;
inline constexpr std::size_t kMaxImagePathChars = 4096;
inline constexpr std::uint64_t kMaxPixels = 33'554'432;
inline constexpr std::size_t kMaxBatchIds = 256;
inline constexpr std::size_t kMaxAlbumIds = 4096;

inline constexpr const char* kPhotoIdPrefix = "photos.photo:";
inline constexpr const char* kAlbumIdPrefix = "photos.album:";

// The number of Unicode scalar values of UTF-8 `text` (each invalid byte counts as one).
std::size_t char_count(std::string_view text);
bool has_control_character(std::string_view text);
// Trimmed not empty, at most `max_chars` characters, and (when `controls_allowed` is false) no
// control character.
bool short_text(std::string_view text, std::size_t max_chars, bool controls_allowed = false);

bool valid_photo_id(std::string_view id);
// At most 32 labels, each trimmed not empty and at most 128 characters, no two equal.
bool valid_label_list(const std::vector<std::string>& labels);
bool valid_folder(std::string_view folder);
bool valid_person_label(std::string_view label);
bool valid_album_id(std::string_view id);
bool valid_album_name(std::string_view name);
// No two equal texts in `ids`.
bool unique(const std::vector<std::string>& ids);
// 1 to `max` ids (0 to `max` with `empty_allowed`), each a valid photograph id, no two equal.
bool valid_id_list(const std::vector<std::string>& ids, std::size_t max, bool empty_allowed);

inline constexpr const char* kInvalidLocation =
    "a shared location needs finite WGS-84 coordinates, an explicit shared scope, and safe "
    "provenance";
// Finite WGS-84 degrees within their ranges (ends included), a short label when present, a
// provenance source of "user", "map", "exif" or "device" and the scope "shared".
bool valid_location(const PhotoLocation& location);
// Four finite crop numbers with x, y at least 0, w, h above 0, x + w and y + h at most 1, and a
// quarter-turn count from 0 to 3.
bool valid_edits(const Rect01& crop, std::uint64_t rotate_quarters);

// The capture date/time in its one written form: the EXIF form "2024:05:06 07:08:09" becomes
// "2024-05-06T07:08:09" and the offsets "+00:00" and "-00:00" become "Z". Nothing when the value
// is not a valid date, or date and time (HH:MM or HH:MM:SS, a fraction of 1 to 9 digits only
// after seconds, then optionally "Z" or an offset ±HH:MM), or is longer than 128 characters,
// or holds a control character or anything beyond ASCII. Upper-case "T" and "Z" only.
std::optional<std::string> normalise_capture_time(std::string_view value);
// Whether the first 10 characters of `text` are a calendar date "YYYY-MM-DD".
bool starts_with_date(std::string_view text);
// Whether normalising gives `value` back unchanged.
bool canonical_capture_time(std::string_view value);

// The folder (when present), the two label lists and the capture time (when present,
// canonical) of a photograph.
bool valid_photo_metadata(const std::optional<std::string>& folder,
                          const std::vector<std::string>& people,
                          const std::vector<std::string>& tags,
                          const std::optional<std::string>& captured_at);
bool valid_photo_metadata(const LibraryPhoto& photo);

// Bounded texts and label lists, provenances that are shared and name their origin safely, an
// OCR part whose provenance (its own, else the analysis's) is "local-ocr", "local-vision" or
// "user", and a vision provenance when nothing else says where an empty analysis came from.
bool valid_analysis(const ImageAnalysis& analysis);
// Whether every provenance of `analysis` names `content`, when its source begins with "local-";
// an analysis from elsewhere matches any photograph.
bool analysis_names_content(const ImageAnalysis& analysis,
                            const std::optional<std::string>& content);

// Exactly 64 hexadecimal digits.
bool hex_digest(std::string_view text);

}  // namespace photos
