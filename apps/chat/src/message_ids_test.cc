/*
 * Checks that the holder's own sends keep the index current. It also checks that any change made
 * past the index still makes `used` report its id: merged peer changes, another writer in the same
 * transaction, a rollback then a merge, and a delete plus a send. Ids that were rolled back or
 * deleted read as free, and a copy of an index starts empty. Each case builds a fresh `TestChat`
 * and sends through the index with `sent`, so that `wrote` sees the write before the commit.
 */
#include "apps/chat/src/message_ids.h"

#include <gtest/gtest.h>

#include "apps/chat/src/checks.h"
#include "apps/chat/src/test_document.h"

namespace chat {
namespace {

using testing::TestChat;

act::SendMessage send(std::string id, std::string channel = "c_general") {
  // Only channel, id, author, a number and text are filled; the last four fields are left empty.
  return {std::move(channel), std::move(id), "u_ann", 1, "hi", {}, {}, {}, {}};
}

// Sends through the index and commits.
void sent(TestChat& t, MessageIdIndex& ids, const std::string& id) {
  ASSERT_TRUE(apply_action(t.doc, send(id), ids));
  t.doc.commit();
}

TEST(MessageIds, TheHoldersOwnSendsKeepItCurrent) {
  TestChat t;
  t.send("c_random", "old", "x");
  MessageIdIndex ids;
  // The first `used` builds the index, reading the message that was sent before the index existed.
  EXPECT_TRUE(ids.used(t.doc, "old"));
  for (const auto* id : {"a", "b", "c"}) {
    sent(t, ids, id);
    // Each commit is one change by the same actor on the known heads, so `current` accepts it
    // without reading anything.
    EXPECT_TRUE(ids.current(t.doc)) << id;
  }
  EXPECT_TRUE(ids.used(t.doc, "b"));
  EXPECT_FALSE(ids.used(t.doc, "d"));
  // Ids are checked across channels: "a" went to c_general, yet sending it to c_random is refused.
  auto again = apply_action(t.doc, send("a", "c_random"), ids);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kMessageIdTaken);
}

// Whatever reaches the document past the index must not leave it answering "free" for an id
// in use.
TEST(MessageIds, ChangesTheIndexDidNotSeeAreFound) {
  struct Case {
    const char* name;
    std::function<void(TestChat&, MessageIdIndex&)> change;
  };
  const Case cases[] = {
      {"a peer's message merged",
       [](TestChat& t, MessageIdIndex&) {
         auto peer = crdt::Document::load(crdt::ByteView(t.doc.save())).value();
         peer.set_actor(crdt::ActorId::from_string("ben"));
         ASSERT_TRUE(apply_action(peer, send("x")));
         peer.commit();
         ASSERT_TRUE(t.doc.merge(peer));
       }},
      {"a send of another writer in the holder's transaction",
       [](TestChat& t, MessageIdIndex& ids) {
         ASSERT_TRUE(apply_action(t.doc, send("y"), ids));
         // This write bypasses the index, so the committed change holds more ops than `pending_`
         // and `current` fails.
         ASSERT_TRUE(apply_action(t.doc, send("x")));
         t.doc.commit();
       }},
      {"a rollback, then a peer's send of the same size on the same heads",
       [](TestChat& t, MessageIdIndex& ids) {
         auto peer = crdt::Document::load(crdt::ByteView(t.doc.save())).value();
         peer.set_actor(crdt::ActorId::from_string("ben"));
         ASSERT_TRUE(ids.current(t.doc));
         ASSERT_TRUE(apply_action(t.doc, send("y"), ids));
         // After the rollback, the peer's change has the same size and sits on the same heads, so
         // only the actor check ("ben", not "ann") tells it apart.
         t.doc.rollback();
         ASSERT_TRUE(apply_action(peer, send("x")));
         peer.commit();
         ASSERT_TRUE(t.doc.merge(peer));
       }},
      {"a peer's delete and send in one change, the list keeping its length",
       [](TestChat& t, MessageIdIndex&) {
         auto peer = crdt::Document::load(crdt::ByteView(t.doc.save())).value();
         peer.set_actor(crdt::ActorId::from_string("ben"));
         // Deleting one message and adding one keeps the list's length; refresh still notices
         // because it compares map ids, not counts.
         ASSERT_TRUE(apply_action(peer, act::DeleteMessage{"c_general", "gone"}));
         ASSERT_TRUE(apply_action(peer, send("x")));
         peer.commit();
         ASSERT_TRUE(t.doc.merge(peer));
       }},
      {"a send of another writer, committed",
       [](TestChat& t, MessageIdIndex&) { t.send("c_general", "x", "hi"); }},
  };
  for (const auto& c : cases) {
    TestChat t;
    MessageIdIndex ids;
    sent(t, ids, "first");
    sent(t, ids, "gone");
    // This unseen write makes the next `used` refresh, so `channels_` holds listed maps before the
    // case runs.
    t.send("c_random", "other", "a write the index does not see, so that it lists the maps");
    ASSERT_FALSE(ids.used(t.doc, "x"));
    c.change(t, ids);
    EXPECT_TRUE(ids.used(t.doc, "x")) << c.name;
    // A refresh must keep the ids it read earlier as well as add new ones.
    EXPECT_TRUE(ids.used(t.doc, "first")) << c.name;
  }
}

TEST(MessageIds, GoneIdsAreFreeAgain) {
  TestChat t;
  MessageIdIndex ids;
  ASSERT_TRUE(apply_action(t.doc, send("rolled"), ids));
  t.doc.rollback();
  // "rolled" may still be in `ids_`, but the document lookup finds no such message, so it reads as
  // free.
  EXPECT_FALSE(ids.used(t.doc, "rolled"));
  sent(t, ids, "deleted");
  ASSERT_TRUE(apply_action(t.doc, act::DeleteMessage{"c_general", "deleted"}, ids));
  t.doc.commit();
  // The delete went through the index, so its commit is recognised and the index needs no rebuild.
  EXPECT_TRUE(ids.current(t.doc));
  EXPECT_FALSE(ids.used(t.doc, "deleted"));
}

TEST(MessageIds, ACopyStartsEmpty) {
  TestChat t;
  MessageIdIndex ids;
  sent(t, ids, "a");
  MessageIdIndex copy(ids);
  // The copy starts empty and not current; `used` rebuilds it from the document.
  EXPECT_FALSE(copy.current(t.doc));
  EXPECT_TRUE(copy.used(t.doc, "a"));
}

}  // namespace
}  // namespace chat
