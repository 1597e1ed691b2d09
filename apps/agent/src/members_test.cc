/*
 * Exercises Members against a fixed roster of five: two people with different permissions, two
 * agents and one application, each owning one or more actor strings. The agent under test is
 * always named "Claude", so "Claude#7" is its own actor and is dropped before judging. The tests
 * check the verdict kind, the names and the lowest permission. They then check how a requester is
 * known by its actors, how judging behaves without a roster, and how names are listed as a
 * sentence.
 */
#include "apps/agent/src/members.h"

#include <gtest/gtest.h>

namespace kelp_agent {
namespace {

namespace collab = kelp::collab;
using kelp_actions::Permission;
using Why = NotFromPeople::Why;

// Builds the ActorId from the same string the roster lists, so test authors and roster actors
// compare equal.
crdt::ActorId actor(const char* name) { return crdt::ActorId::from_string(name); }

// Roster order decides the order of Requester::names, so "Ana" comes before "Bo" in the expected
// lists.
collab::Roster room() {
  return {
      {{"person:ana", "Ana", collab::MemberKind::kPerson, Permission::kWrite, {"ana", "ana#2"}},
       {"person:bo", "Bo", collab::MemberKind::kPerson, Permission::kComment, {"bo"}},
       {"agent:Helper", "Helper", collab::MemberKind::kAgent, Permission::kWrite, {"Helper#1"}},
       {"application:writer",
        "writer",
        collab::MemberKind::kApplication,
        Permission::kWrite,
        {"writer"}},
       {"agent:Claude", "Claude", collab::MemberKind::kAgent, Permission::kWrite, {"Claude#7"}}}};
}

TEST(Members, OnlyTextPeopleWroteIsAnInstruction) {
  struct Case {
    const char* name;
    std::vector<const char*> authors;
    std::vector<std::string> allowed;
    std::variant<std::vector<std::string>, Why> expected;  // the people, or why not
    Permission permission = Permission::kWrite;
  };
  // Worked cases. In "a person typing into an import", writer is checked first and fails as not a
  // person before ana is counted. In "a person and another agent", ana passes but Helper#1 then
  // fails, and one failing author is enough. In "nobody but this agent", no author is left once
  // Claude#7 is dropped, which gives kNotPerson.
  const Case cases[] = {
      {"one person", {"ana"}, {}, std::vector<std::string>{"Ana"}},
      {"one person, two of her actors", {"ana", "ana#2"}, {}, std::vector<std::string>{"Ana"}},
      {"two people: the lower rights",
       {"ana", "bo"},
       {},
       std::vector<std::string>{"Ana", "Bo"},
       Permission::kComment},
      {"this agent's own words are left out",
       {"Claude#7", "ana"},
       {},
       std::vector<std::string>{"Ana"}},
      {"another agent", {"Helper#1"}, {}, Why::kAgent},
      {"a person and another agent", {"ana", "Helper#1"}, {}, Why::kAgent},
      {"an application's import", {"writer"}, {}, Why::kNotPerson},
      {"an actor the room does not name", {"mallory"}, {}, Why::kNotPerson},
      {"a person typing into an import", {"writer", "ana"}, {}, Why::kNotPerson},
      {"nobody but this agent", {"Claude#7"}, {}, Why::kNotPerson},
      {"a person allowed", {"ana"}, {"Ana"}, std::vector<std::string>{"Ana"}},
      {"a person not allowed", {"bo"}, {"Ana"}, Why::kNotAllowed},
  };
  // Each case starts from a fresh Members, so update always reports the roster as the first one.
  for (const auto& c : cases) {
    Members members("Claude", c.allowed);
    EXPECT_TRUE(members.update(room()));
    std::vector<crdt::ActorId> authors;
    for (const auto* a : c.authors) authors.push_back(actor(a));
    const auto verdict = members.judge(authors);
    if (const auto* people = std::get_if<std::vector<std::string>>(&c.expected)) {
      const auto* requester = std::get_if<Requester>(&verdict);
      ASSERT_NE(requester, nullptr) << c.name;
      EXPECT_EQ(requester->names, *people) << c.name;
      EXPECT_EQ(requester->permission, c.permission) << c.name;
      EXPECT_TRUE(requester->attested) << c.name;
    } else {
      const auto* why = std::get_if<NotFromPeople>(&verdict);
      ASSERT_NE(why, nullptr) << c.name;
      EXPECT_EQ(why->why, std::get<Why>(c.expected)) << c.name;
    }
  }
}

// Judging only "ana" still records "ana#2", because the actors come from Ana's roster entry.
// name_of finds any roster member, not just requesters, and a string that is not hex gives
// nothing.
TEST(Members, ARequesterIsKnownByEveryActorTheyWriteAs) {
  Members members("Claude", {});
  members.update(room());
  const auto requester = std::get<Requester>(members.judge({actor("ana")}));
  EXPECT_TRUE(requester.wrote_as(actor("ana#2").to_hex()));
  EXPECT_FALSE(requester.wrote_as(actor("bo").to_hex()));
  EXPECT_EQ(members.name_of(actor("bo").to_hex()), "Bo");
  EXPECT_EQ(members.name_of("not hex"), std::nullopt);
}

// Without a roster, "anyone" is accepted and Claude#7 is dropped as this agent's own actor. The
// permission stays at the Write default.
TEST(Members, WithoutARosterEveryWriterIsAPersonWithTheAgentsRights) {
  Members members("Claude", {});
  const auto verdict = members.judge({actor("anyone"), actor("Claude#7")});
  const auto* requester = std::get_if<Requester>(&verdict);
  ASSERT_NE(requester, nullptr);
  EXPECT_FALSE(requester->attested);
  EXPECT_TRUE(requester->may_write());
  EXPECT_EQ(requester->actors, std::vector<std::string>{actor("anyone").to_hex()});
  // Told whom to obey, it cannot tell without the room's word.
  Members narrowed("Claude", {"Ana"});
  EXPECT_EQ(std::get<NotFromPeople>(narrowed.judge({actor("ana")})).why, Why::kUnattested);
  EXPECT_TRUE(narrowed.update(room()));
  EXPECT_FALSE(narrowed.update(room())) << "only the first roster is the first";
  EXPECT_TRUE(std::holds_alternative<Requester>(narrowed.judge({actor("ana")})));
}

// A default Requester has no names, so named() gives an empty string.
TEST(Members, NamesAreListedAsASentenceSays) {
  Requester r;
  EXPECT_EQ(r.named(), "");
  r.names = {"Ana"};
  EXPECT_EQ(r.named(), "Ana");
  r.names = {"Ana", "Bo"};
  EXPECT_EQ(r.named(), "Ana and Bo");
  r.names = {"Ana", "Bo", "Cy"};
  EXPECT_EQ(r.named(), "Ana, Bo and Cy");
}

}  // namespace
}  // namespace kelp_agent
