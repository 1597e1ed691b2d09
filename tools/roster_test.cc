/*
 * Tests flag parsing and the Roster. A table of NAME=PERMISSION inputs checks the accepted names
 * and the refusal text for each bad one. A roster built with person Ann (admin), visitor Bea
 * (comment) and Claude listed as read then checks member order, per-room scoping, change tracking,
 * actor ownership and claims, and the person's late-copy actors.
 */
#include "tools/roster.h"

#include <gtest/gtest.h>

#include <cctype>

namespace kelp_room {
namespace {

namespace collab = kelp::collab;
using kelp_actions::Permission;

constexpr const char* kRosterRoom = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Builds a Hello for the given room with app and agent ids and the participant kind, leaving its
// one optional field empty.
collab::Hello roster_hello(const std::string& app, const std::string& agent,
                           const std::string& kind, const std::string& room = kRosterRoom) {
  return collab::Hello{collab::kProtocolVersion, app, room, std::nullopt, agent, kind};
}

crdt::ActorId an_actor(const std::string& text) { return crdt::ActorId::from_string(text); }

TEST(PeopleFlags, ReadNamesAndPermissions) {
  struct Case {
    const char* text;
    std::optional<Permission> fallback;
    const char* name;  // null: refused
    Permission permission;
    const char* refusal;
  };
  // 129 bytes is one past the limit; the 128-byte name below is the accepted edge.
  const std::string long_name(129, 'a');
  // Refusals are matched as substrings of the message, so some cases give only its start.
  const Case cases[] = {
      {"Ann=admin", std::nullopt, "Ann", Permission::kAdmin, nullptr},
      {"Ann Lee=none", std::nullopt, "Ann Lee", Permission::kNone, nullptr},
      {"Ann", Permission::kWrite, "Ann", Permission::kWrite, nullptr},
      {"Ann=read", Permission::kWrite, "Ann", Permission::kRead, nullptr},
      {"a=b=comment", std::nullopt, "a=b", Permission::kComment, nullptr},
      {"Ann", std::nullopt, nullptr, {}, "NAME=PERMISSION expected"},
      {"Ann=bogus",
       std::nullopt,
       nullptr,
       {},
       "\"bogus\" is no permission: none, read, comment, write, invite or admin"},
      {"Ann=Write", std::nullopt, nullptr, {}, "\"Write\" is no permission"},
      {"Ann=", Permission::kWrite, nullptr, {}, "\"\" is no permission"},
      {"=write", std::nullopt, nullptr, {}, "the name is empty"},
      {"Ann#2=write", std::nullopt, nullptr, {}, "the name holds '#' or a control character"},
      {"A\x1b[2J=write", std::nullopt, nullptr, {}, "the name holds '#'"},
      {long_name.c_str(), Permission::kWrite, nullptr, {}, "longer than 128 bytes"},
  };
  for (const auto& c : cases) {
    const auto read = parse_named_permission(c.text, c.fallback);
    if (c.name == nullptr) {
      // A refused case must fail with kInvalidArgument and carry its refusal text; continue skips
      // the success checks.
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().code(), kelp::ErrorCode::kInvalidArgument);
      EXPECT_NE(read.error().message().find(c.refusal), std::string::npos)
          << c.text << ": " << read.error().message();
      continue;
    }
    ASSERT_TRUE(read) << c.text << ": " << read.error().message();
    EXPECT_EQ(read->name, c.name);
    EXPECT_EQ(read->permission, c.permission) << c.text;
  }
  const std::string longest(128, 'a');
  EXPECT_TRUE(parse_named_permission(longest, Permission::kWrite));
  // Each permission word must round-trip: render gives the capitalised name, and lowering its
  // first letter must give the word back.
  for (const auto* word : {"none", "read", "comment", "write", "invite", "admin"}) {
    const auto permission = parse_permission(word);
    ASSERT_TRUE(permission) << word;
    auto rendered = kelp_actions::render(*permission);  // "None", "Read", ...
    rendered[0] = static_cast<char>(std::tolower(rendered[0]));
    EXPECT_EQ(rendered, word);
  }
}

// Shared fixture: Ann is the person, Bea the page's visitor, and Claude is listed as read so that
// its hello is not given write.
Roster room_with_people() {
  RosterOptions options;
  options.room = kRosterRoom;
  options.person = {"Ann", Permission::kAdmin};
  options.visitor = NamedPermission{"Bea", Permission::kComment};
  options.permissions["Claude"] = Permission::kRead;
  return Roster(std::move(options));
}

TEST(Roster, ListsPeopleApplicationsAndParticipantsInTheOrderTheyCame) {
  auto roster = room_with_people();
  roster.add_hosted(1, roster_hello("so.kelp.word-processor", "writer", "application"),
                    {an_actor("writer")});
  roster.add_participant(2, roster_hello("so.kelp.agent", "Claude", "agent"));
  roster.add_participant(3, roster_hello("so.kelp.notes", "n", "application"));
  // The same kind of participant in another room lists only there, and that room also counts as
  // changed.
  roster.add_participant(4, roster_hello("so.kelp.agent", "Elsewhere", "agent", "another-room"));
  // The hosted application gets write and its given actor, Claude gets read from the options, and
  // the unlisted notes application gets write; participants start with no actors.
  const std::vector<collab::Member> expected{
      {"person:Ann", "Ann", collab::MemberKind::kPerson, Permission::kAdmin, {"person:Ann"}},
      {"person:Bea", "Bea", collab::MemberKind::kPerson, Permission::kComment, {"person:Bea"}},
      {"application:so.kelp.word-processor",
       "so.kelp.word-processor",
       collab::MemberKind::kApplication,
       Permission::kWrite,
       {"writer"}},
      {"agent:Claude", "Claude", collab::MemberKind::kAgent, Permission::kRead, {}},
      {"application:so.kelp.notes",
       "so.kelp.notes",
       collab::MemberKind::kApplication,
       Permission::kWrite,
       {}},
  };
  EXPECT_EQ(roster.members(kRosterRoom).members, expected);
  EXPECT_EQ(roster.members("another-room").members.size(), 1u);
  // The constructor and every add mark their room, so both rooms show up once.
  EXPECT_EQ(roster.take_changed(), (std::set<std::string>{kRosterRoom, "another-room"}));
  EXPECT_TRUE(roster.take_changed().empty());  // nothing changed since

  roster.remove(3);
  EXPECT_EQ(roster.take_changed(), std::set<std::string>{kRosterRoom});
  EXPECT_EQ(roster.members(kRosterRoom).members.size(), 4u);
  // Removing kPeopleRoute or an unknown route removes nothing and marks no room.
  roster.remove(Roster::kPeopleRoute);  // people never leave
  roster.remove(99);
  EXPECT_TRUE(roster.take_changed().empty());
}

TEST(Roster, ActorsBelongToOneMemberOfARoom) {
  auto roster = room_with_people();
  roster.add_hosted(1, roster_hello("so.kelp.word-processor", "writer", "application"),
                    {an_actor("writer")});
  roster.add_participant(2, roster_hello("so.kelp.agent", "Claude", "agent"));
  roster.add_participant(3, roster_hello("so.kelp.agent", "Other", "agent", "another-room"));
  (void)roster.take_changed();

  // People hold their principal id as an actor and report kPeopleRoute.
  EXPECT_EQ(roster.holder(kRosterRoom, an_actor("person:Ann"))->route, Roster::kPeopleRoute);
  EXPECT_EQ(roster.holder(kRosterRoom, an_actor("person:Bea"))->member->principal_id, "person:Bea");
  EXPECT_EQ(roster.holder(kRosterRoom, an_actor("writer"))->route, 1u);
  // The hosted writer's actor belongs to its room only.
  EXPECT_FALSE(roster.holder("another-room", an_actor("writer")));
  // Claude has said hello but claimed nothing yet, so nobody holds Claude#1.
  EXPECT_FALSE(roster.holder(kRosterRoom, an_actor("Claude#1")));
  // A person holds what is named under them, made or not.
  EXPECT_EQ(roster.holder(kRosterRoom, an_actor("person:Ann#late-4"))->member->principal_id,
            "person:Ann");
  // This shares Ann's prefix but lacks the '#', so it is not hers.
  EXPECT_FALSE(roster.holder(kRosterRoom, an_actor("person:Annette")));

  EXPECT_TRUE(roster.claim(2, an_actor("Claude#1")));
  EXPECT_EQ(roster.holder(kRosterRoom, an_actor("Claude#1"))->route, 2u);
  EXPECT_EQ(roster.take_changed(), std::set<std::string>{kRosterRoom});
  // Claims on kPeopleRoute and on route 99, which is no member, both fail.
  EXPECT_FALSE(roster.claim(Roster::kPeopleRoute, an_actor("x")));  // people hold what they hold
  EXPECT_FALSE(roster.claim(99, an_actor("x")));
  // At most kMaxActorsPerParticipant each.
  for (std::size_t i = 2; i <= Roster::kMaxActorsPerParticipant; ++i) {
    // Claude#1 is already held, so claims 2 through 16 fill the remaining fifteen slots.
    EXPECT_TRUE(roster.claim(2, an_actor("Claude#" + std::to_string(i)))) << i;
  }
  EXPECT_EQ(roster.actor_count(2), Roster::kMaxActorsPerParticipant);
  // The seventeenth claim is refused.
  EXPECT_FALSE(roster.claim(2, an_actor("Claude#17")));
  // A member that leaves takes its actors along.
  roster.remove(2);
  // Removing route 2 dropped its entry, so the actor is free again.
  EXPECT_FALSE(roster.holder(kRosterRoom, an_actor("Claude#1")));
}

TEST(Roster, ThePersonGetsAnActorForEachLateCopy) {
  auto roster = room_with_people();
  (void)roster.take_changed();
  EXPECT_EQ(roster.person(), an_actor("person:Ann"));
  EXPECT_EQ(roster.visitor(), an_actor("person:Bea"));
  // Each call numbers from the roster's counter, which gives 1 to the first copy.
  EXPECT_EQ(roster.another_person_actor(), an_actor("person:Ann#late-1"));
  EXPECT_EQ(roster.another_person_actor(), an_actor("person:Ann#late-2"));
  EXPECT_EQ(roster.take_changed(), std::set<std::string>{kRosterRoom});
  // The new actors are appended to Ann's own list, after her principal id.
  EXPECT_EQ(roster.members(kRosterRoom).members[0].actors,
            (std::vector<std::string>{"person:Ann", "person:Ann#late-1", "person:Ann#late-2"}));
  EXPECT_EQ(roster.holder(kRosterRoom, an_actor("person:Ann#late-2"))->route, Roster::kPeopleRoute);

  // Without a page there is no visitor: the person stands in.
  RosterOptions alone;
  alone.room = kRosterRoom;
  Roster without_page(alone);
  // With no visitor option, visitor() returns person(), and the default person is "you" with
  // write.
  EXPECT_EQ(without_page.visitor(), an_actor("person:you"));
  EXPECT_EQ(without_page.members(kRosterRoom).members.size(), 1u);
}

}  // namespace
}  // namespace kelp_room
