// The JSON encoding of word-processor actions and operations: externally tagged (a variant with
// fields is a one-member object named after it; a unit variant is its name as a string),
// optional fields written as null and read when absent or null, unknown fields ignored.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/word-processor/src/actions.h"
#include "runtime/actions/action.h"
#include "runtime/base/error.h"

namespace word_processor {

inline constexpr const char* kActionKind = "word-processor.action";
inline constexpr const char* kOperationKind = "word-processor.operation";

// Bounds enforced while decoding, before any value is copied out of the JSON.
struct DecodeLimits {
  // The most bytes an `InsertImage` may carry; a longer byte list is refused by its length
  // alone.
  std::size_t max_image_bytes = kMaxImageBytes;
};

// Never fail: text that is not valid UTF-8 is written with U+FFFD in place of each bad byte, so
// the result always serialises.
nlohmann::json to_json(const WordProcessorAction& action);
nlohmann::json to_json(const WordProcessorOperation& operation);

// kMalformed with a message naming the variant or record expected, its field count, and the
// field that did not fit (or that went past `limits`).
kelp::Result<WordProcessorAction> action_from_json(const nlohmann::json& value,
                                                   const DecodeLimits& limits = {});
kelp::Result<WordProcessorOperation> operation_from_json(const nlohmann::json& value);

kelp_actions::action::EncodedAction encode(const WordProcessorAction& action);
kelp_actions::action::EncodedAction encode(const WordProcessorOperation& operation);

}  // namespace word_processor
