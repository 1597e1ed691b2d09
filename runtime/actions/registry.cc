/*
 * Keeps one Registration per action kind in a map.
 */
#include "runtime/actions/registry.h"

namespace kelp_actions::registry {

void ActionRegistry::register_kind(std::string kind, Registration registration) {
  kinds_.insert_or_assign(std::move(kind), std::move(registration));
}

const Registration* ActionRegistry::find(std::string_view kind) const {
  // The std::less<> comparator lets a string_view find a key without building a string.
  auto it = kinds_.find(kind);
  return it == kinds_.end() ? nullptr : &it->second;
}

}  // namespace kelp_actions::registry
