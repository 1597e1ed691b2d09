/*
 * Tests apply_action on small chat documents built with TestChat. A table of boundary cases shows
 * each check passing at its limit and refusing one past it without moving the document heads. The
 * effect tests show that actions with nothing to do leave no pending operations, that a write the
 * document refuses is rolled back, and how messages, reactions, channel orders, deletions, calls
 * and agent work are stored.
 */
#include "apps/chat/src/apply.h"

#include <gtest/gtest.h>

#include <functional>

#include "apps/chat/src/checks.h"
#include "apps/chat/src/codec.h"
#include "apps/chat/src/doc_write.h"
#include "apps/chat/src/test_document.h"

namespace chat {
namespace {

using testing::TestChat;

// 64 hex digits; the table shows 63 digits or a non-hex letter refused, and upper case accepted.
const std::string kBlob(64, 'a');

// A message to #general from u_ann at time 1, with no parent, attachment, mentions or reference.
act::SendMessage message(std::string id, std::string text = "hi") {
  return {"c_general",  std::move(id), "u_ann", 1,           std::move(text),
          std::nullopt, std::nullopt,  {},      std::nullopt};
}
// Lets a table row state only the field that differs from the default message.
act::SendMessage with(act::SendMessage m, std::function<void(act::SendMessage&)> change) {
  change(m);
  return m;
}
act::SendMessage attached(Attachment a) {
  return with(message("m_new"), [&](act::SendMessage& m) { m.attachment = a; });
}

// The fixture's messages: "top" in #general, its reply "reply", and "elsewhere" in #random.
struct Chat : TestChat {
  // Sent in this order so that "reply" can name "top" as its parent; "elsewhere" sits in another
  // channel so that id clashes across channels can be tested.
  Chat() {
    send("c_general", "top", "first");
    send("c_general", "reply", "second", "top");
    send("c_random", "elsewhere", "third");
  }
};

// One row of the check table; a passing action must also change the document.
struct CheckCase {
  const char* name;
  ChatAction action;
  const char* refusal;  // nullptr when the action passes
};

// Rows come in pairs around a limit: ids of 128 and 129 bytes, texts of 65,536 and 65,537, names
// of 255 and 256, images 16,384 and 16,385 wide, videos of 33,554,432 bytes and one more. A reply
// to an unknown id passes.
const CheckCase kCheckCases[] = {
    {"id of 128 bytes", message(std::string(128, 'a')), nullptr},
    {"id of 129 bytes", message(std::string(129, 'a')), kBadMessageId},
    {"empty id", message(""), kBadMessageId},
    {"id with a dot", message("m.1"), kBadMessageId},
    {"id of every allowed kind", message("aZ09-_"), nullptr},
    {"id used in another channel", message("elsewhere"), kMessageIdTaken},
    {"unknown channel", with(message("m"), [](auto& m) { m.channel = "c_none"; }), kNoSuchChannel},
    {"text of 65,536 bytes", message("m", std::string(65'536, 'x')), nullptr},
    {"text of 65,537 bytes", message("m", std::string(65'537, 'x')), kTextTooLong},
    {"mention ending at the end",
     with(message("m", "hé @Ann"),
          [](auto& m) {
            // "hé @Ann" is 8 bytes because é takes two; @Ann starts at byte 4 and its 4 bytes end
            // exactly at 8.
            m.mentions = {{"u_ann", 4, 4, false}};
          }),
     nullptr},
    {"mention one past the end",
     with(message("m", "hé @Ann"),
          [](auto& m) {
            // 4 + 5 = 9, one byte past the 8-byte text.
            m.mentions = {{"u_ann", 4, 5, false}};
          }),
     kMentionOutside},
    {"mention inside a character",
     with(message("m", "hé @Ann"),
          [](auto& m) {
            // Byte 2 is the second byte of é, so the mention would begin inside a character.
            m.mentions = {{"u_ann", 2, 1, false}};
          }),
     kMentionOutside},
    {"mention whose end wraps",
     with(message("m", "hi"),
          [](auto& m) {
            // 1 plus the largest 64-bit length wraps to 0 in unsigned arithmetic, yet the mention
            // must still be refused.
            m.mentions = {{"u", 1, ~0ull, false}};
          }),
     kMentionOutside},
    {"name of 255 bytes", attached(attachment::File{std::string(255, 'n'), kBlob, 1}), nullptr},
    {"name of 256 bytes", attached(attachment::File{std::string(256, 'n'), kBlob, 1}),
     kBadAttachmentName},
    {"empty name", attached(attachment::File{"", kBlob, 1}), kBadAttachmentName},
    {"name with U+009F", attached(attachment::File{"a\u009f", kBlob, 1}), kBadAttachmentName},
    {"name with U+00A0", attached(attachment::File{"a\u00a0", kBlob, 1}), nullptr},
    {"upper-case blob", attached(attachment::File{"f", std::string(64, 'F'), 1}), nullptr},
    {"blob of 63 digits", attached(attachment::File{"f", std::string(63, 'a'), 1}),
     kBadAttachmentBlob},
    {"blob with a g", attached(attachment::File{"f", std::string(63, 'a') + "g", 1}),
     kBadAttachmentBlob},
    {"image 16,384 wide", attached(attachment::Image{"i", kBlob, 16'384, 1}), nullptr},
    {"image 16,385 wide", attached(attachment::Image{"i", kBlob, 16'385, 1}), kBadAttachmentSize},
    {"image 0 wide", attached(attachment::Image{"i", kBlob, 0, 1}), kBadAttachmentSize},
    {"video 0 by 0", attached(attachment::Video{"v", kBlob, 0, 0, 1}), nullptr},
    {"video 16,385 high", attached(attachment::Video{"v", kBlob, 1, 16'385, 1}),
     kBadAttachmentSize},
    {"video of 32 MiB", attached(attachment::Video{"v", kBlob, 1, 1, 33'554'432}), nullptr},
    {"video one byte more", attached(attachment::Video{"v", kBlob, 1, 1, 33'554'433}),
     kBadAttachmentSize},
    {"empty file", attached(attachment::File{"f", kBlob, 0}), kBadAttachmentSize},
    {"reply to a top message", with(message("m"), [](auto& m) { m.parent = "top"; }), nullptr},
    {"reply to a reply", with(message("m"), [](auto& m) { m.parent = "reply"; }), kReplyToReply},
    {"reply to an unknown id", with(message("m"), [](auto& m) { m.parent = "gone"; }), nullptr},
    {"edit to 65,536 bytes", act::EditMessage{"c_general", "top", std::string(65'536, 'x'), 2},
     nullptr},
    {"edit to 65,537 bytes", act::EditMessage{"c_general", "top", std::string(65'537, 'x'), 2},
     kTextTooLong},
};

// A fresh fixture per case; committing after the call puts any write into the heads, so a passing
// action must move them and a refused one must not.
TEST(ChatChecks, EachCheckPassesAtItsLimitAndRefusesOnePast) {
  for (const auto& c : kCheckCases) {
    Chat t;
    const auto heads = t.doc.heads();
    auto applied = apply_action(t.doc, c.action);
    t.doc.commit();
    if (c.refusal == nullptr) {
      EXPECT_TRUE(applied) << c.name << ": " << applied.error().message;
      EXPECT_NE(t.doc.heads(), heads) << c.name;
      continue;
    }
    ASSERT_FALSE(applied) << c.name;
    EXPECT_EQ(applied.error().code, "kelp.invalid_arguments") << c.name;
    EXPECT_EQ(applied.error().message, c.refusal) << c.name;
    EXPECT_EQ(t.doc.heads(), heads) << c.name << ": a refused action changed the document";
  }
}

// Each action has a missing target or restates what is stored: a reaction on "top" in the wrong
// channel, the first channel moved up, the last down, an edit to the same text with a new time.
TEST(ChatEffects, ActionsWithNothingToDoSucceedAndWriteNothing) {
  const ChatAction actions[] = {
      act::EditMessage{"c_general", "gone", "x", 1},
      act::DeleteMessage{"c_none", "top"},
      act::AddReaction{"c_random", "top", "👍", "u"},
      act::RemoveReaction{"c_general", "top", "👍", "u"},
      act::PinMessage{"c_general", "top", false},
      act::RenameCategory{"none", "x"},
      act::DeleteCategory{"none"},
      act::SetCategoryCollapsed{"none", true},
      act::ReorderChannel{"c_none", true},
      act::ReorderChannel{"c_general", true},
      act::ReorderChannel{"c_random", false},
      act::RenameChannel{"c_none", "x"},
      act::DeleteChannel{"c_none"},
      act::ArchiveChannel{"c_general", false},
      act::SetAgentWork{"c_general", "gone", {}, "hi"},
      act::LeaveCall{"c_general", "u"},
      act::EditMessage{"c_general", "top", "first", 9},
  };
  for (const auto& action : actions) {
    Chat t;
    ASSERT_TRUE(apply_action(t.doc, action)) << to_json(action).dump();
    // Zero pending operations means nothing was written into the open transaction.
    EXPECT_EQ(t.doc.pending_ops(), 0u) << to_json(action).dump();
  }
}

TEST(ChatEffects, AWriteTheDocumentRefusesFailsTheWholeAction) {
  // Text that is not UTF-8 cannot come through JSON, but an action built in code may carry it:
  // the history entry is written before the text object refuses it, and must not stay.
  Chat t;
  const auto heads = t.doc.heads();
  // "\xff" passes the checks but the document refuses it, so the code is kInternalCode; nothing
  // was pending before, so apply_action rolls back itself.
  auto applied = apply_action(t.doc, act::EditMessage{"c_general", "top", "bad \xff", 2});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().code, kInternalCode);
  EXPECT_EQ(t.doc.pending_ops(), 0u);
  t.doc.commit();
  EXPECT_EQ(t.doc.heads(), heads);
}

TEST(ChatEffects, ASentMessageIsStoredInTheLayout) {
  Chat t;
  auto send = message("m_new", "hé @Ann");
  send.mentions = {{"u_ann", 4, 4, false}};
  send.reference = ResourceRef{"chat.channel", "chat.channel:c_random", "# random", std::nullopt};
  send.attachment = attachment::Image{"a.png", kBlob, 2, 3};
  send.ts = ~0ull;  // written as the largest signed integer
  t.apply(send);
  const auto read = t.read("c_general", "m_new");
  EXPECT_EQ(read.text, "hé @Ann");
  EXPECT_EQ(read.ts, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(read.mentions, send.mentions);
  EXPECT_EQ(read.reference, send.reference);
  EXPECT_EQ(read.attachment, send.attachment);
  const auto m = t.message("c_general", "m_new");
  // A top-level message stores an empty "parent", and "pinned" and "work" read back as false.
  EXPECT_EQ(doc::read_str(t.doc, m, "parent"), "");
  EXPECT_FALSE(t.doc.get(m, "pinned").value());
  EXPECT_FALSE(t.doc.get(m, "work").value());
}

// The history entry holds the edit's time and the text it replaced.
TEST(ChatEffects, EditingKeepsTheOldTextInTheHistory) {
  Chat t;
  t.apply(act::EditMessage{"c_general", "top", "first!", 5});
  const auto read = t.read("c_general", "top");
  EXPECT_EQ(read.text, "first!");
  EXPECT_TRUE(read.edited);
  EXPECT_EQ(read.history, (std::vector<doc::HistoryEntry>{{5, "first"}}));
}

// "reply" survives and still names the deleted "top" as its parent.
TEST(ChatEffects, DeletingAMessageKeepsItsReplies) {
  Chat t;
  t.apply(act::DeleteMessage{"c_general", "top"});
  EXPECT_FALSE(doc::find_message(t.doc, "c_general", "top"));
  EXPECT_EQ(t.read("c_general", "reply").parent, "top");
}

// u_ben's second add changes nothing; users stay in the order they first reacted, one group per
// emoji.
TEST(ChatEffects, ReactionsAreOnePerUserAndEmoji) {
  Chat t;
  for (int i = 0; i < 2; ++i) t.apply(act::AddReaction{"c_general", "top", "👍", "u_ben"});
  t.apply(act::AddReaction{"c_general", "top", "👍", "u_ann"});
  EXPECT_EQ(t.read("c_general", "top").reactions,
            (std::vector<doc::ReactionGroup>{{"👍", {"u_ben", "u_ann"}}}));
  t.apply(act::RemoveReaction{"c_general", "top", "👍", "u_ben"});
  EXPECT_EQ(t.read("c_general", "top").reactions,
            (std::vector<doc::ReactionGroup>{{"👍", {"u_ann"}}}));
}

// One string per channel, "id:category:order", in doc::channels order, so a single comparison
// checks the layout.
std::vector<std::string> channel_orders(const TestChat& t) {
  std::vector<std::string> out;
  for (const auto& c : doc::channels(t.doc)) {
    out.push_back(c.id + ":" + c.category + ":" + std::to_string(c.order));
  }
  return out;
}

// Orders count within a category: c_a and c_b in "cat" take 0 and 1 while uncategorised channels
// keep 0 and 1; the second category takes order 1. Only the voice channel gets a call map.
TEST(ChatEffects, NewChannelsAndCategoriesGoLast) {
  TestChat t;  // c_general at 0, c_random at 1
  t.apply(act::CreateChannel{"w_team", "cat", "c_a", "a", ChannelKind::kText});
  t.apply(act::CreateChannel{"w_team", "cat", "c_b", "b", ChannelKind::kVoice});
  t.apply(act::CreateCategory{"w_team", "cat", "Work"});
  t.apply(act::CreateCategory{"w_team", "cat2", "Play"});
  EXPECT_EQ(channel_orders(t),
            (std::vector<std::string>{"c_a:cat:0", "c_general::0", "c_b:cat:1", "c_random::1"}));
  EXPECT_EQ(doc::categories(t.doc).back().order, 1u);
  const auto voice = doc::read_map(t.doc, crdt::kRoot, doc::kVoice).value();
  EXPECT_TRUE(doc::read_map(t.doc, voice, "c_b"));  // a voice channel has its call map
  EXPECT_FALSE(doc::read_map(t.doc, voice, "c_a"));
}

// -1 reads back as 4294967295, the top of the 32-bit range; the new channel cannot go one past it,
// so it takes the same value.
TEST(ChatEffects, AnOrderAtTheTopOfItsRangeStaysThere) {
  TestChat t;
  ASSERT_TRUE(doc::put_int(t.doc, t.root_entry(doc::kChannels, "c_random"), "order", -1));
  t.doc.commit();
  t.apply(act::CreateChannel{"w_team", "", "c_new", "new", ChannelKind::kText});
  EXPECT_EQ(channel_orders(t), (std::vector<std::string>{"c_general::0", "c_new::4294967295",
                                                         "c_random::4294967295"}));
}

// The deleted category's channels lose their category and follow the last uncategorised order, 4,
// as 5 and 6 in their old order.
TEST(ChatEffects, DeletingACategoryMovesItsChannelsToTheEnd) {
  TestChat t;
  ASSERT_TRUE(doc::put_int(t.doc, t.root_entry(doc::kChannels, "c_random"), "order", 4));
  t.doc.commit();
  t.apply(act::CreateCategory{"w_team", "cat", "Work"});
  t.apply(act::CreateChannel{"w_team", "cat", "c_a", "a", ChannelKind::kText});
  t.apply(act::CreateChannel{"w_team", "cat", "c_b", "b", ChannelKind::kText});
  t.apply(act::DeleteCategory{"cat"});
  EXPECT_EQ(channel_orders(t),
            (std::vector<std::string>{"c_general::0", "c_random::4", "c_a::5", "c_b::6"}));
  EXPECT_TRUE(doc::categories(t.doc).empty());
}

// From a 0, b 1, c 2: c_c up swaps with c_b, giving 1 and 2; c_a down then swaps with c_c, now at
// 1.
TEST(ChatEffects, ReorderingExchangesWithTheNeighbour) {
  TestChat t({.channels = {"a", "b", "c"}});
  t.apply(act::ReorderChannel{"c_c", true});
  EXPECT_EQ(channel_orders(t), (std::vector<std::string>{"c_a::0", "c_c::1", "c_b::2"}));
  t.apply(act::ReorderChannel{"c_a", false});
  EXPECT_EQ(channel_orders(t), (std::vector<std::string>{"c_c::0", "c_a::1", "c_b::2"}));
}

TEST(ChatEffects, ReorderingSeparatesChannelsOfEqualOrder) {
  // Two peers created c_b and c_c at once: both took order 1.
  TestChat t({.channels = {"a", "b", "c"}});
  ASSERT_TRUE(doc::put_int(t.doc, t.root_entry(doc::kChannels, "c_c"), "order", 1));
  t.doc.commit();
  // Swapping two equal orders would change nothing, so c_c keeps 1 and c_b is pushed to 2.
  t.apply(act::ReorderChannel{"c_c", true});
  EXPECT_EQ(channel_orders(t), (std::vector<std::string>{"c_a::0", "c_c::1", "c_b::2"}));
}

// The read count of 2 outlives the channel, whose entries in the other four root maps are removed.
TEST(ChatEffects, DeletingAChannelKeepsItsReadMarkers) {
  Chat t;
  t.apply(act::JoinCall{"c_general", "u_ann"});
  t.apply(act::MarkRead{"c_general", "u_ann", 2});
  t.raw_map(doc::kDrafts, "c_general");
  t.doc.commit();
  t.apply(act::DeleteChannel{"c_general"});
  for (const char* root : {doc::kChannels, doc::kMessages, doc::kVoice, doc::kDrafts}) {
    auto map = doc::read_map(t.doc, crdt::kRoot, root).value();
    EXPECT_FALSE(t.doc.get(map, "c_general").value()) << root;
  }
  EXPECT_EQ(doc::read_int(t.doc, t.root_entry(doc::kRead, "c_general"), "u_ann"), 2);
}

// The first application is committed; the second must write nothing, as every value already equals
// what it would store.
TEST(ChatEffects, UnchangedValuesAreNotWrittenAgain) {
  Chat t;
  const ChatAction once[] = {
      act::PinMessage{"c_general", "top", true}, act::ArchiveChannel{"c_general", true},
      act::MarkRead{"c_general", "u_ann", 3}, act::SetScreenShare{"c_general", "u_ann", true},
      act::SetCallTicket{"c_general", "u_ann", "t"}};
  for (const auto& action : once) {
    t.apply(action);
    ASSERT_TRUE(apply_action(t.doc, action));
    EXPECT_EQ(t.doc.pending_ops(), 0u) << to_json(action).dump();
  }
  EXPECT_TRUE(t.read("c_general", "top").pinned);
  EXPECT_TRUE(doc::channels(t.doc)[0].archived);
}

// Flags set before joining survive the join; after u_ann leaves only u_ben remains.
TEST(ChatEffects, JoiningAgainKeepsTheFlags) {
  Chat t;
  t.apply(act::SetCallState{"c_general", "u_ann", false, true, false, true});
  t.apply(act::JoinCall{"c_general", "u_ann"});
  auto p = doc::call_participants(t.doc, "c_general");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(p[0].muted);
  EXPECT_TRUE(p[0].audio_only);
  t.apply(act::JoinCall{"c_general", "u_ben"});
  EXPECT_EQ(doc::call_participants(t.doc, "c_general").size(), 2u);
  t.apply(act::LeaveCall{"c_general", "u_ann"});
  EXPECT_EQ(doc::call_participants(t.doc, "c_general")[0].user, "u_ben");
}

// The answer fills "ask", whose text is empty, but not "top"; the trace is given b (2) then a (1)
// and reads back with a first.
TEST(ChatEffects, AgentWorkIsWrittenOnceAndItsAnswerFillsOnlyAnEmptyMessage) {
  Chat t;
  t.send("c_general", "ask", "");
  const AgentWork work{
      work_state::Done{"posted"},
      3,
      std::nullopt,
      {{"b", 2, "r", "l", step_outcome::Applied{}}, {"a", 1, "r", "l", step_outcome::Asked{}}}};
  t.apply(act::SetAgentWork{"c_general", "ask", work, "done"});
  t.apply(act::SetAgentWork{"c_general", "top", work, "done"});
  EXPECT_EQ(t.read("c_general", "ask").text, "done");
  EXPECT_EQ(t.read("c_general", "top").text, "first");
  EXPECT_EQ(t.read("c_general", "ask").work->trace[0].id, "a");
  ASSERT_TRUE(apply_action(t.doc, act::SetAgentWork{"c_general", "ask", work, "again"}));
  EXPECT_EQ(t.doc.pending_ops(), 0u);  // same record (trace order aside), text not empty
}

}  // namespace
}  // namespace chat
