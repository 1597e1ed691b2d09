/*
 * Turns permissions and grant membership states into numeric levels, and builds a context holding
 * the highest level among the grants whose principal some capability names.
 */
#include "runtime/kelp_ui/permissions.h"

#include <algorithm>
#include <string_view>

namespace kelp_ui::permissions {
namespace {

std::uint8_t membership_level(std::string_view membership) {
  // These are exact, case-sensitive matches; any other state, such as "left" or "", gives 0.
  if (membership == "invited" || membership == "member") return level_of(Permission::kWrite);
  if (membership == "admin" || membership == "owner") return level_of(Permission::kAdmin);
  return 0;
}

}  // namespace

std::uint8_t level_of(Permission permission) {
  switch (permission) {
    case Permission::kNone:
    case Permission::kRead: return 0;
    case Permission::kComment: return 1;
    case Permission::kWrite: return 2;
    case Permission::kInvite: return 3;
    case Permission::kAdmin: return 4;
  }
  return 4;
}

PermissionContext PermissionContext::from_capabilities(const std::vector<Capability>& capabilities,
                                                       const std::vector<Grant>& grants) {
  std::uint8_t granted = 0;
  for (const auto& grant : grants) {
    const bool held = std::ranges::any_of(
        capabilities, [&](const Capability& c) { return c.principal == grant.principal; });
    // Only the principal string is compared, not the capability's kind; with no matching grant the
    // level stays 0.
    if (held) granted = std::max(granted, membership_level(grant.membership));
  }
  return PermissionContext(granted);
}

}  // namespace kelp_ui::permissions
