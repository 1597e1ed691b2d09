// Encoded actions: what an action's handler produces and the registry applies.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kelp_actions {

namespace action {

// An action or operation of one application, as its kind ("word-processor.action",
// "chat.operation") and the JSON text of its value.
struct EncodedAction {
  std::string kind;
  nlohmann::json payload;

  // Operations steer an application's window; actions change its document.
  bool is_operation() const { return kind.ends_with(".operation"); }
};

}  // namespace action

// Why an action could not be built or applied: a code the caller can branch on (for example
// "kelp.invalid_arguments") and a fixed message.
struct ActionFailure {
  std::string code;
  std::string message;
};

inline constexpr const char* kInvalidArguments = "kelp.invalid_arguments";

}  // namespace kelp_actions
