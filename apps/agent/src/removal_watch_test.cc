/*
 * Tests RemovalWatch against three copies of one document, held by the agent and two people, that
 * merge only when a test says so. Writers builds every copy from the agent's saved schema document
 * and then gives each its own actor. Its helpers add, type into and remove blocks, each in one
 * commit. look() does what the session does: it passes the agent copy's live body to saw and then
 * asks due. The cases are a lagging person typing into a removed bullet, a person writing into
 * what they removed, table cells coming back together, and blocks going unwatched together with
 * the bound.
 */
#include "apps/agent/src/removal_watch.h"

#include <gtest/gtest.h>

#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"
#include "runtime/folio/ids.h"

namespace kelp_agent {
namespace {

using folio::model::Region;

// One document as three writers hold it: the agent, and the people Ann and Ben, each of whom
// edits their own copy and syncs when the test says so.
struct Writers {
  // actor_named reads "Claude#0001" as "Claude", so the watch counts this copy as the agent; "Ann"
  // and "Ben" do not match.
  crdt::Document agent{crdt::ActorId::from_string("Claude#0001")};
  crdt::Document ann{crdt::ActorId::from_string("Ann")};
  crdt::Document ben{crdt::ActorId::from_string("Ben")};
  folio::model::Handles h;
  RemovalWatch watch{"Claude"};

  Writers() {
    h = folio::model::create(agent).value();
    folio::history::commit_schema(agent);
    // Loading the agent's save gives every copy one history, so merges succeed, and set_actor
    // attributes later edits to Ann and Ben.
    ann = crdt::Document::load(crdt::ByteView(agent.save())).value();
    ann.set_actor(crdt::ActorId::from_string("Ann"));
    ben = crdt::Document::load(crdt::ByteView(agent.save())).value();
    ben.set_actor(crdt::ActorId::from_string("Ben"));
  }
  void sync() {
    // The agent merges both people first, so the later merges from the agent carry everything to
    // Ann and Ben.
    for (auto* a : {&agent, &ann, &ben}) {
      for (auto* b : {&agent, &ann, &ben}) {
        if (a != b) {
          ASSERT_TRUE(a->merge(*b));
        }
      }
    }
  }
  std::string add(crdt::Document& doc, const std::string& kind, const std::string& text,
                  std::optional<std::string> after = std::nullopt,
                  std::optional<std::string> table = std::nullopt) {
    folio::DocMut mut(doc, h);
    auto ids = folio::seeded_id_gen(doc);
    const auto id = mut.insert_block(after, kind, ids).value();
    EXPECT_TRUE(mut.splice_text(id, 0, 0, text));
    // The "table" attribute is what groups cells when removed_cells_of looks for a table's other
    // removed cells.
    if (table) {
      EXPECT_TRUE(mut.set_attr(Region::kBody, id, "table", *table));
    }
    doc.commit();
    return id;
  }
  void type(crdt::Document& doc, const std::string& block, std::size_t at,
            const std::string& text) {
    folio::DocMut mut(doc, h);
    ASSERT_TRUE(mut.splice_text(block, at, 0, text));
    doc.commit();
  }
  void remove(crdt::Document& doc, const std::vector<std::string>& blocks) {
    folio::DocMut mut(doc, h);
    for (const auto& b : blocks) ASSERT_TRUE(mut.tombstone_block_in(Region::kBody, b));
    doc.commit();
  }
  std::vector<std::string> live() const {
    return folio::model::blocks_in_order(agent, h, Region::kBody).value();
  }
  // The watch's look at the agent's copy, as the session takes one after changes arrive.
  std::vector<Revival> look() {
    watch.saw(agent, h, live());
    return watch.due(agent, h);
  }
};

TEST(RemovalWatch, ABlockWrittenIntoAfterItsRemovalIsDue) {
  Writers w;
  const auto editor = w.add(w.ann, "list_item", "Editor: shipped");
  w.sync();
  // The first look only records the live set.
  EXPECT_TRUE(w.look().empty());
  // The agent removes the bullet; Ann, whose copy has not seen that yet, types into it.
  w.remove(w.agent, {editor});
  // The session reports its own run's removals directly rather than waiting for a look.
  w.watch.removed(w.agent, w.h, {editor});
  // Offset 15 is the end of "Editor: shipped".
  w.type(w.ann, editor, 15, " (twice!)");
  // Ann's typing has not reached the agent's copy, so the held block still matches.
  EXPECT_TRUE(w.look().empty()) << "nothing written since the removal yet";
  w.sync();
  const auto due = w.look();
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].block.text, "Editor: shipped (twice!)");
  EXPECT_TRUE(due[0].removed_by_agent);
  EXPECT_EQ(due[0].writers, std::vector<crdt::ActorId>{crdt::ActorId::from_string("Ann")});
  // due stopped watching the block once it reported it.
  EXPECT_TRUE(w.look().empty()) << "it is due once";
}

TEST(RemovalWatch, PeopleKeepWhatTheyRemovedThemselves) {
  struct Case {
    const char* what;
    bool same_person;  // the one who removed it also wrote into it
    bool due;
  };
  const Case cases[] = {{"another person was still typing", false, true},
                        {"the remover wrote into it", true, false}};
  for (const auto& c : cases) {
    Writers w;
    const auto notes = w.add(w.ann, "paragraph", "Notes");
    w.sync();
    (void)w.look();
    // Ann's removal reaches the agent only by merge; saw catches it because the block was live at
    // the previous look.
    w.remove(w.ann, {notes});
    ASSERT_TRUE(w.agent.merge(w.ann));
    EXPECT_TRUE(w.look().empty()) << c.what;
    if (c.same_person) {
      // Whatever editor Ann uses wrote into what she had removed.
      const auto removed = folio::model::removed_block(w.ann, w.h, Region::kBody, notes).value();
      ASSERT_TRUE(w.ann.splice_text(removed.text, 5, 0, " and more"));
      w.ann.commit();
      ASSERT_TRUE(w.agent.merge(w.ann));
    } else {
      // Ben's copy still shows the block live, so he types into it normally.
      w.type(w.ben, notes, 5, " and more");  // Ben's copy had not seen the removal
      ASSERT_TRUE(w.agent.merge(w.ben));
    }
    const auto due = w.look();
    // With Ann as the only writer and also the remover, the watch takes the new text as its
    // snapshot; Ben is no remover, so his case is due.
    ASSERT_EQ(due.size(), c.due ? 1u : 0u) << c.what;
    if (!c.due) continue;
    EXPECT_FALSE(due[0].removed_by_agent);
    EXPECT_EQ(due[0].block.text, "Notes and more");
    EXPECT_EQ(due[0].writers, std::vector<crdt::ActorId>{crdt::ActorId::from_string("Ben")});
  }
}

TEST(RemovalWatch, ACellComesBackWithTheRestOfItsTable) {
  Writers w;
  const auto a = w.add(w.agent, "cell", "a", std::nullopt, "t1");
  // a and b share table t1; other is in t2.
  const auto b = w.add(w.agent, "cell", "b", a, "t1");
  const auto other = w.add(w.agent, "cell", "x", b, "t2");
  w.sync();
  w.remove(w.agent, {a, b, other});
  w.watch.removed(w.agent, w.h, {a, b, other});
  // Only b changes: "!" after its single character.
  w.type(w.ben, b, 1, "!");
  w.sync();
  const auto due = w.look();
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].block.id, b);
  EXPECT_EQ(due[0].with, std::vector<std::string>{a}) << "not the other table's cell";
  // a came back with b, so both are unwatched; the t2 cell stays watched.
  EXPECT_EQ(w.watch.watched(), 1u);
}

TEST(RemovalWatch, BlocksBackInTheBodyAreNoLongerWatchedAndTheWatchIsBounded) {
  Writers w;
  const auto kept = w.add(w.agent, "paragraph", "kept");
  w.remove(w.agent, {kept});
  w.watch.removed(w.agent, w.h, {kept});
  {
    // Restoring the block makes it live again, so the next look drops it from the watch.
    folio::DocMut mut(w.agent, w.h);
    ASSERT_TRUE(mut.restore_block_in(Region::kBody, kept));
    w.agent.commit();
  }
  EXPECT_TRUE(w.look().empty());
  EXPECT_EQ(w.watch.watched(), 0u);
  std::vector<std::string> many;
  // 266 blocks are removed in one call, 10 more than the bound, so only the latest 256 stay
  // watched.
  for (std::size_t i = 0; i < RemovalWatch::kMostWatched + 10; ++i) {
    many.push_back(w.add(w.agent, "paragraph", "p" + std::to_string(i)));
  }
  w.remove(w.agent, many);
  w.watch.removed(w.agent, w.h, many);
  EXPECT_EQ(w.watch.watched(), RemovalWatch::kMostWatched);
}

}  // namespace
}  // namespace kelp_agent
