// The JSON encoding of photo library actions and operations: externally tagged (a variant
// without fields is its name as a string; one with fields is a one-member object named after
// it, whose value is the object of its fields in declaration order), optional fields written as
// null and read when absent or null, unknown members ignored. The library records inside
// (`LibraryPhoto`, `ImageAnalysis`, `PhotoLocation`, `Rect01`, `Edits`) have the form the library
// stores them in: their missing fields read as their defaults, and an analysis leaves out its
// absent part provenances.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "apps/photos/src/actions.h"
#include "runtime/actions/action.h"
#include "runtime/base/error.h"

namespace photos {

inline constexpr const char* kActionKind = "photos.action";
inline constexpr const char* kOperationKind = "photos.operation";

// Bounds enforced while decoding, before any value is copied out of the JSON.
struct DecodeLimits {
  // The most items of any one list (photograph ids, labels); a longer list is refused by its
  // length alone. Album membership, the longest list an action takes, is bounded at 4096 by its
  // own check, so this only keeps a hostile payload from being copied.
  std::size_t max_items = 65'536;
};

// Never fail: text that is not valid UTF-8 is written with U+FFFD in place of each bad byte, so
// the result always serialises.
nlohmann::json to_json(const PhotosAction& action);
nlohmann::json to_json(const PhotosOperation& operation);

// kMalformed with a message naming the variant or record expected, its field count and the
// field that did not fit (or that went past `limits`); "unknown variant `X` of PhotosAction"
// for a name that is not a variant.
[[nodiscard]] kelp::Result<PhotosAction> action_from_json(const nlohmann::json& value,
                                                          const DecodeLimits& limits = {});
[[nodiscard]] kelp::Result<PhotosOperation> operation_from_json(const nlohmann::json& value,
                                                                const DecodeLimits& limits = {});

// An action from the raw bytes of a payload (a peer's or a model's text): parsed under the
// limits for untrusted JSON, then decoded. kMalformed for text that is not JSON or does not
// decode. The entry point for fuzzing.
[[nodiscard]] kelp::Result<PhotosAction> action_from_text(std::string_view text);
[[nodiscard]] kelp::Result<PhotosOperation> operation_from_text(std::string_view text);

kelp_actions::action::EncodedAction encode(const PhotosAction& action);
kelp_actions::action::EncodedAction encode(const PhotosOperation& operation);

}  // namespace photos
