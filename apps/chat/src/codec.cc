#include "apps/chat/src/codec.h"

#include "apps/chat/src/internal/json_io.h"

namespace chat {

using nlohmann::json;

namespace {

template <typename T>
json tagged(const T& value) {
  return json{{internal::Describe<T>::name, internal::Out::write(value)}};
}

template <typename Variant>
kelp::Result<Variant> decode(const json& value, const char* type, const DecodeLimits& limits) {
  return internal::guarded<Variant>([&] {
    auto [name, fields] = internal::single_member(value, std::string("a ") + type);
    const internal::ReadLimits read_limits{limits.max_items};
    return internal::In(read_limits).read_named<Variant>(name, *fields, type);
  });
}

}  // namespace

json to_json(const ChatAction& action) {
  return std::visit([](const auto& a) { return tagged(a); }, action);
}

json to_json(const ChatOperation& operation) {
  return std::visit([](const auto& o) { return tagged(o); }, operation);
}

kelp::Result<ChatAction> action_from_json(const json& value, const DecodeLimits& limits) {
  return decode<ChatAction>(value, "ChatAction", limits);
}

kelp::Result<ChatOperation> operation_from_json(const json& value) {
  return decode<ChatOperation>(value, "ChatOperation", DecodeLimits{});
}

kelp_actions::action::EncodedAction encode(const ChatAction& action) {
  return {kActionKind, to_json(action)};
}

kelp_actions::action::EncodedAction encode(const ChatOperation& operation) {
  return {kOperationKind, to_json(operation)};
}

}  // namespace chat
