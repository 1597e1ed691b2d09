// The action registry: per action kind, how to check a payload and how to apply it to a
// document. `main()` builds it and each application registers its kinds.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>

#include "runtime/actions/action.h"
#include "runtime/crdt/document.h"

namespace kelp_actions::registry {

struct Registration {
  // Checks a payload of this kind and gives it back normalised (decoded and encoded again).
  std::function<std::expected<action::EncodedAction, ActionFailure>(const nlohmann::json&)> encode;
  // Applies an action of this kind to the document, in its open transaction; a refusal leaves
  // the document untouched. Absent for operation kinds, which no document applies.
  std::function<std::expected<void, ActionFailure>(crdt::Document&, const action::EncodedAction&)>
      apply;
};

// "kelp.invalid_action" with the kind ("chat.action") and a decoder's message: a payload that
// is not of its kind's vocabulary.
inline ActionFailure undecodable(std::string_view kind, const kelp::Error& error) {
  return ActionFailure{"kelp.invalid_action", std::string(kind) + ": " + error.message()};
}

// A kind's normaliser over a vocabulary: `decode(payload)` (a kelp::Result) or
// "kelp.invalid_action" naming `kind`, then `encode` of the decoded value.
template <typename Decode, typename Encode>
std::expected<action::EncodedAction, ActionFailure> normalised(std::string_view kind,
                                                               const nlohmann::json& payload,
                                                               const Decode& decode,
                                                               const Encode& encode) {
  auto value = decode(payload);
  if (!value) return std::unexpected(undecodable(kind, value.error()));
  return encode(*value);
}

class ActionRegistry {
 public:
  static ActionRegistry new_registry() { return ActionRegistry(); }
  // Registers `kind` (replacing an earlier registration of it).
  void register_kind(std::string kind, Registration registration);
  const Registration* find(std::string_view kind) const;

 private:
  std::map<std::string, Registration, std::less<>> kinds_;
};

}  // namespace kelp_actions::registry
