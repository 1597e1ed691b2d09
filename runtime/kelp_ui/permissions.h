// The agent's permission context: what its principal may do in the room, decided once at start
// from its capabilities and the grants the room gave it.
//
// Levels, as actions state their required permission: None 0, Read 0, Comment 1, Write 2,
// Invite 3, Admin 4. A grant's membership state sets the level it gives:
//
//   "invited"  Write (2): an invited agent edits documents, comments and runs ordinary actions,
//              but never invites others or administers the room.
//   "member"   Write (2).
//   "admin", "owner"  Admin (4).
//   any other state  no level beyond 0 (read-only actions).
//
// A grant counts only when its principal is one the capabilities name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelp_ui::permissions {

// The level an action needs, as the catalogues state it.
enum class Permission : std::uint8_t { kNone, kRead, kComment, kWrite, kInvite, kAdmin };

// The level passed to `PermissionContext::check` for a permission.
std::uint8_t level_of(Permission permission);

enum class PrincipalKind : std::uint8_t { kAgent, kPerson };

struct Capability {
  PrincipalKind kind = PrincipalKind::kAgent;
  std::string principal;  // the agent's name
};

struct Grant {
  std::string app_id;
  std::string principal;
  std::string membership;  // "invited", "member", "admin", "owner"
};

class PermissionContext {
 public:
  PermissionContext() = default;

  static PermissionContext from_capabilities(const std::vector<Capability>& capabilities,
                                             const std::vector<Grant>& grants);

  // Whether an action that needs `level` may run.
  bool check(std::uint8_t level) const { return level <= granted_; }
  std::uint8_t granted_level() const { return granted_; }
  // The same context with no more than `level`: what the agent may do for someone whose own
  // level is `level`.
  PermissionContext lowered_to(std::uint8_t level) const {
    return PermissionContext(level < granted_ ? level : granted_);
  }

 private:
  explicit PermissionContext(std::uint8_t granted) : granted_(granted) {}
  std::uint8_t granted_ = 0;
};

}  // namespace kelp_ui::permissions
