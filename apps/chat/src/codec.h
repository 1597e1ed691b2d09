// The JSON encoding of chat actions and operations: externally tagged (a variant is a
// one-member object named after it, whose value is the object of its fields), optional fields
// written as null and read when absent or null, unknown members ignored.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>

#include "apps/chat/src/actions.h"
#include "runtime/actions/action.h"
#include "runtime/base/error.h"

namespace chat {

inline constexpr const char* kActionKind = "chat.action";
inline constexpr const char* kOperationKind = "chat.operation";

// Bounds enforced while decoding, before any value is copied out of the JSON.
struct DecodeLimits {
  // The most items of any one list (mentions, trace steps); a longer list is refused by its
  // length alone.
  std::size_t max_items = 65'536;
};

// Never fail: text that is not valid UTF-8 is written with U+FFFD in place of each bad byte, so
// the result always serialises.
nlohmann::json to_json(const ChatAction& action);
nlohmann::json to_json(const ChatOperation& operation);

// kMalformed with a message naming the variant or record expected, its field count, and the
// field that did not fit (or that went past `limits`); "unknown variant `X` of ChatAction" for
// a name that is not a variant.
[[nodiscard]] kelp::Result<ChatAction> action_from_json(const nlohmann::json& value,
                                                        const DecodeLimits& limits = {});
[[nodiscard]] kelp::Result<ChatOperation> operation_from_json(const nlohmann::json& value);

kelp_actions::action::EncodedAction encode(const ChatAction& action);
kelp_actions::action::EncodedAction encode(const ChatOperation& operation);

}  // namespace chat
