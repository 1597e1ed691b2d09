#include "tools/authorship.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kelp_room {
namespace {

namespace collab = kelp::collab;
using kelp_actions::Permission;

constexpr const char* kAuthorshipRoom = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kApp = "so.kelp.word-processor";
constexpr std::uint64_t kHostRoute = 1, kClaude = 2, kOther = 3;

crdt::ActorId actor_of(const std::string& text) { return crdt::ActorId::from_string(text); }

// A room whose hosted application holds a document the application started and the person
// Ann typed into, with the agents Claude and Other, and Claude's replica of the document.
struct Scene {
  Roster roster{[] {
    RosterOptions options;
    options.room = kAuthorshipRoom;
    options.person = {"Ann", Permission::kWrite};
    return options;
  }()};
  crdt::Document hosted{actor_of("writer")};
  crdt::Document claude;
  crdt::ObjId text;

  Scene() {
    roster.add_hosted(kHostRoute, hello(kApp, "writer", "application"), {actor_of("writer")});
    roster.add_participant(kClaude, hello("so.kelp.agent", "Claude", "agent"));
    roster.add_participant(kOther, hello("so.kelp.agent", "Other", "agent"));
    text = hosted.put_object(crdt::kRoot, "text", crdt::ObjType::kText).value();
    hosted.commit();
    write(hosted, "person:Ann", "typed by Ann");
    claude = crdt::Document::load(crdt::ByteView(hosted.save())).value();
    claude.skip_incremental();
  }

  static collab::Hello hello(const std::string& app, const std::string& agent,
                             const std::string& kind) {
    return collab::Hello{collab::kProtocolVersion, app, kAuthorshipRoom, std::nullopt, agent, kind};
  }

  // Appends `words` to the text as `who`, and commits.
  void write(crdt::Document& doc, const std::string& who, const std::string& words) {
    doc.set_actor(actor_of(who));
    ASSERT_TRUE(doc.splice_text(text, doc.length(text).value(), 0, words));
    doc.commit();
  }

  // What Claude sends after writing `words` as `who`: its compact increment.
  crdt::Bytes claude_writes(const std::string& who, const std::string& words) {
    write(claude, who, words);
    return claude.save_incremental();
  }

  // The same from a copy of Claude's replica: a change no later one of Claude's depends on.
  crdt::Bytes aside(const std::string& who, const std::string& words) {
    auto copy = crdt::Document::load(crdt::ByteView(claude.save())).value();
    copy.skip_incremental();
    write(copy, who, words);
    return copy.save_incremental();
  }

  Admission admit_from(std::uint64_t route, crdt::Bytes bytes, bool with_host = true,
                       collab::DocumentKind kind = collab::DocumentKind::kIncremental) {
    return kelp_room::admit(roster, kAuthorshipRoom, route,
                            collab::DocumentBytes{kApp, kind, std::move(bytes)},
                            with_host ? &hosted : nullptr);
  }
};

bool contains(const crdt::Bytes& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST(Authorship, AParticipantClaimsANewActorAndKeepsIt) {
  Scene room;
  const auto first = room.admit_from(kClaude, room.claude_writes("Claude#1", " hi"));
  EXPECT_FALSE(first.refusal) << *first.refusal;
  EXPECT_EQ(first.claims, std::vector{actor_of("Claude#1")});
  ASSERT_TRUE(room.roster.claim(kClaude, actor_of("Claude#1")));
  // The next change names its author only through the one before, which the host holds.
  ASSERT_TRUE(
      room.hosted.load_incremental(crdt::ByteView(room.claude.save_since(room.hosted.heads()))));
  const auto second = room.claude_writes("Claude#1", "!");
  ASSERT_FALSE(contains(second, "Claude#1"));
  const auto again = room.admit_from(kClaude, second);
  EXPECT_FALSE(again.refusal) << *again.refusal;
  EXPECT_TRUE(again.claims.empty());
  // Another participant may not write as it.
  const auto other = room.admit_from(kOther, second);
  ASSERT_TRUE(other.refusal);
  EXPECT_EQ(*other.refusal, "a change is written as \"Claude#1\", an actor of agent:Claude");
}

TEST(Authorship, AChangeWrittenAsSomeoneElseIsRefusedHoweverItNamesItsAuthor) {
  Scene room;
  (void)room.roster.another_person_actor();  // Ann's late copy: person:Ann#late-1
  // After Ann's own change, a compact change names its author only by that change.
  const auto after_ann = room.aside("person:Ann", " (not Ann)");
  ASSERT_FALSE(contains(after_ann, "person:Ann"));
  struct Case {
    const char* what;
    crdt::Bytes bytes;
    std::uint64_t route;
    const char* refusal;
  };
  const Case cases[] = {
      {"after Ann's change", after_ann, kClaude,
       "a change is written as \"person:Ann\", an actor of person:Ann"},
      {"as the application", room.aside("writer", "."), kClaude,
       "a change is written as \"writer\", an actor of application:so.kelp.word-processor"},
      {"as Ann's late copy", room.aside("person:Ann#late-1", "."), kOther,
       "a change is written as \"person:Ann#late-1\", an actor of person:Ann"},
  };
  for (const auto& c : cases) {
    const auto admission = room.admit_from(c.route, c.bytes);
    ASSERT_TRUE(admission.refusal) << c.what;
    EXPECT_EQ(*admission.refusal, c.refusal) << c.what;
    EXPECT_TRUE(admission.claims.empty()) << c.what;
  }
  // An actor named under Ann's is hers before it is made; any other nobody holds is the
  // sender's to claim.
  const auto unmade = room.admit_from(kClaude, room.aside("person:Ann#late-9", "?"));
  ASSERT_TRUE(unmade.refusal);
  EXPECT_EQ(*unmade.refusal,
            "a change is written as \"person:Ann#late-9\", an actor of person:Ann");
  const auto unheld = room.admit_from(kClaude, room.aside("person:Annette", "?"));
  EXPECT_FALSE(unheld.refusal);
  EXPECT_EQ(unheld.claims, std::vector{actor_of("person:Annette")});
}

TEST(Authorship, ASaveMayHoldOthersChangesOnlyWhenTheHostHoldsThemAlready) {
  Scene room;
  room.write(room.claude, "Claude#1", " by Claude");
  const auto with_own = room.claude.save();
  const auto admitted = room.admit_from(kClaude, with_own, true, collab::DocumentKind::kWhole);
  EXPECT_FALSE(admitted.refusal) << *admitted.refusal;
  EXPECT_EQ(admitted.claims,
            std::vector{actor_of("Claude#1")});  // the application's and Ann's are held

  room.write(room.claude, "person:Ann", " (forged)");
  const auto forged =
      room.admit_from(kClaude, room.claude.save(), true, collab::DocumentKind::kWhole);
  ASSERT_TRUE(forged.refusal);
  EXPECT_EQ(*forged.refusal, "a change is written as \"person:Ann\", an actor of person:Ann");
  // Without a hosted document nothing of others' is known to be theirs already.
  const auto unhosted = room.admit_from(kClaude, with_own, false, collab::DocumentKind::kWhole);
  ASSERT_TRUE(unhosted.refusal);
  EXPECT_EQ(*unhosted.refusal,
            "a change is written as \"writer\", an actor of application:so.kelp.word-processor");
}

TEST(Authorship, BytesTheRoomCannotReadArePassedOnOnlyWhenTheyAreNobodysToRead) {
  Scene room;
  // Changes that name a change the host lacks: whose they are cannot be told.
  (void)room.claude_writes("Claude#1", "a");
  const auto unnamed = room.claude_writes("Claude#1", "b");
  const auto refused = room.admit_from(kClaude, unnamed);
  ASSERT_TRUE(refused.refusal);
  EXPECT_TRUE(
      refused.refusal->starts_with("they name changes the room's so.kelp.word-processor "
                                   "does not hold, so who wrote them cannot be told"))
      << *refused.refusal;
  // For an app the room does not host, and for bytes nobody can read, the receivers judge.
  EXPECT_FALSE(room.admit_from(kClaude, unnamed, false).refusal);
  for (const auto& bytes : {crdt::Bytes{5, 6, 7}, crdt::Bytes{'K', 'C', 0xff, 0xff, 0x03}}) {
    const auto passed = room.admit_from(kClaude, bytes);
    EXPECT_FALSE(passed.refusal);
    EXPECT_TRUE(passed.claims.empty());
  }
}

TEST(Authorship, AParticipantWritesAsAtMostSixteenActors) {
  Scene room;
  for (std::size_t i = 1; i < Roster::kMaxActorsPerParticipant; ++i) {
    ASSERT_TRUE(room.roster.claim(kClaude, actor_of("Claude#" + std::to_string(i))));
  }
  // One more is still allowed; two more in one batch are not.
  room.write(room.claude, "Claude#16", "x");
  const auto one_more = room.claude.save_since(room.hosted.heads());
  EXPECT_FALSE(room.admit_from(kClaude, one_more).refusal);
  room.write(room.claude, "Claude#17", "y");
  const auto two_more = room.admit_from(kClaude, room.claude.save_since(room.hosted.heads()));
  ASSERT_TRUE(two_more.refusal);
  EXPECT_EQ(*two_more.refusal, "they would make it write as more than 16 actors");
}

}  // namespace
}  // namespace kelp_room
