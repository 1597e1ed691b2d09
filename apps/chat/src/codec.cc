/*
 * Thin wrappers over the runtime's generic json_codec, instantiated for ChatAction and
 * ChatOperation. encode pairs the JSON with the kind "chat.action" or "chat.operation". Actions
 * decode under the caller's limits; operations always decode under the defaults.
 */
#include "apps/chat/src/codec.h"

#include "apps/chat/src/internal/describe.h"
#include "runtime/actions/json_codec.h"

namespace chat {

using nlohmann::json;

namespace {

namespace json_codec = kelp_actions::json_codec;

// Only max_items is passed on; any other json_codec limit keeps its default.
json_codec::Limits codec_limits(const DecodeLimits& limits) {
  return {.max_items = limits.max_items};
}

}  // namespace

json to_json(const ChatAction& action) { return json_codec::to_json(action); }

json to_json(const ChatOperation& operation) { return json_codec::to_json(operation); }

kelp::Result<ChatAction> action_from_json(const json& value, const DecodeLimits& limits) {
  return json_codec::from_json<ChatAction>(value, codec_limits(limits));
}

kelp::Result<ChatOperation> operation_from_json(const json& value) {
  // Operations always get the default cap of 65,536 items per list.
  return json_codec::from_json<ChatOperation>(value, codec_limits(DecodeLimits{}));
}

kelp_actions::action::EncodedAction encode(const ChatAction& action) {
  return {kActionKind, to_json(action)};
}

kelp_actions::action::EncodedAction encode(const ChatOperation& operation) {
  return {kOperationKind, to_json(operation)};
}

}  // namespace chat
