/*
 * Tests the level table, the checks an invited agent passes, that grants to principals the
 * capabilities don't name are ignored, the level each membership state gives, and the read-only
 * default context.
 */
#include "runtime/kelp_ui/permissions.h"

#include <gtest/gtest.h>

namespace kelp_ui::permissions {
namespace {

TEST(Permissions, LevelsOfEachPermission) {
  EXPECT_EQ(level_of(Permission::kNone), 0);
  EXPECT_EQ(level_of(Permission::kRead), 0);
  EXPECT_EQ(level_of(Permission::kComment), 1);
  EXPECT_EQ(level_of(Permission::kWrite), 2);
  EXPECT_EQ(level_of(Permission::kInvite), 3);
  EXPECT_EQ(level_of(Permission::kAdmin), 4);
}

TEST(Permissions, InvitedAgentMayWriteButNotInviteOrAdminister) {
  auto ctx = PermissionContext::from_capabilities({{PrincipalKind::kAgent, "Claude"}},
                                                  {{"so.kelp.word-processor", "Claude", "invited"}});
  struct Case {
    Permission needed;
    bool allowed;
  };
  // "invited" gives 2, so Invite (3) and Admin (4) fail check while None, Read, Comment (1) and
  // Write (2) pass.
  for (auto [needed, allowed] : {Case{Permission::kNone, true}, Case{Permission::kRead, true},
                                 Case{Permission::kComment, true}, Case{Permission::kWrite, true},
                                 Case{Permission::kInvite, false},
                                 Case{Permission::kAdmin, false}}) {
    EXPECT_EQ(ctx.check(level_of(needed)), allowed) << static_cast<int>(needed);
  }
}

TEST(Permissions, GrantToAnotherPrincipalGivesNothing) {
  auto ctx = PermissionContext::from_capabilities({{PrincipalKind::kAgent, "Claude"}},
                                                  {{"so.kelp.chat", "Someone", "owner"}});
  // An "owner" grant would give 4, but its principal is not "Claude", so the level stays 0 and
  // only Read passes.
  EXPECT_TRUE(ctx.check(level_of(Permission::kRead)));
  EXPECT_FALSE(ctx.check(level_of(Permission::kComment)));
}

TEST(Permissions, MembershipStatesSetTheLevel) {
  struct Case {
    const char* membership;
    std::uint8_t level;
  };
  // "left" and "" are unknown states and so give 0.
  for (auto [membership, level] : {Case{"invited", 2}, Case{"member", 2}, Case{"admin", 4},
                                   Case{"owner", 4}, Case{"left", 0}, Case{"", 0}}) {
    auto ctx = PermissionContext::from_capabilities({{PrincipalKind::kAgent, "A"}},
                                                    {{"app", "A", membership}});
    EXPECT_EQ(ctx.granted_level(), level) << membership;
  }
}

TEST(Permissions, DefaultContextAllowsOnlyReading) {
  // A default-constructed context holds 0: check(0) passes for None and Read, and check(1) for
  // Comment fails.
  PermissionContext ctx;
  EXPECT_TRUE(ctx.check(0));
  EXPECT_FALSE(ctx.check(1));
}

}  // namespace
}  // namespace kelp_ui::permissions
