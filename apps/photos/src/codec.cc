/*
 * Converts photo actions and operations between their typed form and JSON, on top of the shared
 * action codec. When an action being decoded carries a library record (a photo, location or
 * analysis), that record is first read with the library's own reader and written back, so missing
 * fields take their defaults before the strict codec sees them. Encoding an action drops null part
 * provenances from its analyses to match how the library writes them. Text input is parsed as
 * untrusted JSON and then decoded with the default limits.
 */
#include "apps/photos/src/codec.h"

#include <algorithm>

#include "apps/photos/src/internal/describe.h"
#include "apps/photos/src/records.h"
#include "runtime/actions/json_codec.h"
#include "runtime/base/json.h"

namespace photos {

using nlohmann::json;

namespace {

namespace json_codec = kelp_actions::json_codec;

json_codec::Limits codec_limits(const DecodeLimits& limits) {
  return {.max_items = limits.max_items};
}

// The member `field` of the fields of variant `name`, when `value` is that variant.
json* member_of(json& value, const char* name, const char* field) {
  // An action is a single-key object naming its variant; any other shape yields no member.
  if (!value.is_object() || value.size() != 1) return nullptr;
  auto variant = value.find(name);
  if (variant == value.end() || !variant->is_object()) return nullptr;
  auto member = variant->find(field);
  return member == variant->end() ? nullptr : &*member;
}

// A library record inside an action is read as the library reads it: missing fields take their
// defaults. A record the library's reader does not take is left for the codec to refuse, naming
// the place.
template <typename T>
void read_as_stored(json* member) {
  if (member == nullptr || member->is_null()) return;
  // Invalid UTF-8 is replaced while dumping so the reader always gets text. When the reader
  // refuses the record, the member stays as given.
  auto parsed = parse_json_text<T>(member->dump(-1, ' ', false, json::error_handler_t::replace));
  if (parsed) *member = json::parse(to_json_text(*parsed));
}

json with_stored_records(json value) {
  read_as_stored<LibraryPhoto>(member_of(value, "ImportPhoto", "photo"));
  read_as_stored<PhotoLocation>(member_of(value, "RefreshImportedMetadata", "location"));
  read_as_stored<PhotoLocation>(member_of(value, "SetPhotoLocation", "location"));
  read_as_stored<ImageAnalysis>(member_of(value, "SetImageAnalysis", "analysis"));
  read_as_stored<ImageAnalysis>(member_of(value, "MergeImageAnalysis", "analysis"));
  // A batch location is an update object, and only its "Set" case holds a record to rewrite.
  if (json* update = member_of(value, "SetMetadataBatch", "location");
      update && update->is_object() && update->contains("Set")) {
    read_as_stored<PhotoLocation>(&(*update)["Set"]);
  }
  return value;
}

bool holds_stored_record(const json& value) {
  static constexpr const char* kNames[] = {"ImportPhoto",        "RefreshImportedMetadata",
                                           "SetPhotoLocation",   "SetImageAnalysis",
                                           "MergeImageAnalysis", "SetMetadataBatch"};
  // Lets every other action skip the copy and rewrite done by with_stored_records.
  return value.is_object() && value.size() == 1 &&
         std::ranges::any_of(kNames, [&](const char* n) { return value.contains(n); });
}

// An analysis leaves out its absent part provenances, as the library writes it.
void omit_absent_provenances(json* analysis) {
  if (analysis == nullptr || !analysis->is_object()) return;
  for (const char* key : {"ocr_provenance", "vision_provenance"}) {
    // Only keys holding null are removed; provenances that are present stay.
    if (auto it = analysis->find(key); it != analysis->end() && it->is_null()) analysis->erase(it);
  }
}

template <typename T>
kelp::Result<T> from_text(std::string_view text) {
  auto parsed = kelp::json::parse_untrusted(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if constexpr (std::is_same_v<T, PhotosAction>) {
    return action_from_json(*parsed);
  } else {
    return operation_from_json(*parsed);
  }
}

}  // namespace

json to_json(const PhotosAction& action) {
  json out = json_codec::to_json(action);
  if (json* photo = member_of(out, "ImportPhoto", "photo"); photo && photo->is_object()) {
    omit_absent_provenances(&(*photo)["analysis"]);
  }
  omit_absent_provenances(member_of(out, "SetImageAnalysis", "analysis"));
  omit_absent_provenances(member_of(out, "MergeImageAnalysis", "analysis"));
  return out;
}

json to_json(const PhotosOperation& operation) { return json_codec::to_json(operation); }

kelp::Result<PhotosAction> action_from_json(const json& value, const DecodeLimits& limits) {
  if (!holds_stored_record(value)) {
    return json_codec::from_json<PhotosAction>(value, codec_limits(limits));
  }
  return json_codec::from_json<PhotosAction>(with_stored_records(value), codec_limits(limits));
}

kelp::Result<PhotosOperation> operation_from_json(const json& value, const DecodeLimits& limits) {
  return json_codec::from_json<PhotosOperation>(value, codec_limits(limits));
}

kelp::Result<PhotosAction> action_from_text(std::string_view text) {
  return from_text<PhotosAction>(text);
}

kelp::Result<PhotosOperation> operation_from_text(std::string_view text) {
  return from_text<PhotosOperation>(text);
}

kelp_actions::action::EncodedAction encode(const PhotosAction& action) {
  // The kind constant tells actions and operations apart in the encoded pair.
  return {kActionKind, to_json(action)};
}

kelp_actions::action::EncodedAction encode(const PhotosOperation& operation) {
  return {kOperationKind, to_json(operation)};
}

}  // namespace photos
