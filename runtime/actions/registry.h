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
