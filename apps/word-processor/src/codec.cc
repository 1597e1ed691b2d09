/*
 * Encodes and decodes word-processor actions and operations by delegating to the generic
 * json_codec templates for the two variant types, and pairs each encoding with its kind string to
 * form an EncodedAction. Only action decoding takes caller-supplied limits; operations always
 * decode with the defaults.
 */
#include "apps/word-processor/src/codec.h"

#include <limits>

#include "apps/word-processor/src/internal/describe.h"
#include "runtime/actions/json_codec.h"

namespace word_processor {

using nlohmann::json;

namespace {

namespace json_codec = kelp_actions::json_codec;

// Only image bytes have a bound of their own; other lists are as long as the payload that
// carries them.
json_codec::Limits codec_limits(const DecodeLimits& limits) {
  // max_items is the largest size_t, so no list is ever refused for its item count; only byte
  // lists are bounded, by max_bytes.
  return {.max_items = std::numeric_limits<std::size_t>::max(),
          .max_bytes = limits.max_image_bytes};
}

}  // namespace

json to_json(const WordProcessorAction& action) { return json_codec::to_json(action); }

json to_json(const WordProcessorOperation& operation) { return json_codec::to_json(operation); }

kelp::Result<WordProcessorAction> action_from_json(const json& value, const DecodeLimits& limits) {
  return json_codec::from_json<WordProcessorAction>(value, codec_limits(limits));
}

kelp::Result<WordProcessorOperation> operation_from_json(const json& value) {
  // Operations decode with default DecodeLimits, so their byte bound is kMaxImageBytes.
  return json_codec::from_json<WordProcessorOperation>(value, codec_limits(DecodeLimits{}));
}

kelp_actions::action::EncodedAction encode(const WordProcessorAction& action) {
  // The kind string tells a receiver which of the two decoders applies to the payload.
  return {kActionKind, to_json(action)};
}

kelp_actions::action::EncodedAction encode(const WordProcessorOperation& operation) {
  return {kOperationKind, to_json(operation)};
}

}  // namespace word_processor
