/*
 * Tests for the chat catalogue. Each test builds a TestChat document and gets the catalogue either
 * directly with a view or through agent_catalogue. It then checks the tree's shape (workspace
 * order and cap, the shared resource budget, labels), the contracts surveyed from it, and what
 * invoking its operations writes back. The helpers ids, offers and operation reduce a survey to
 * ids or pick one operation. Agent runs an operation through the registered chat kinds and a local
 * transport, then commits so that later reads see its writes. Every test makes its own TestChat,
 * so tests share no document state.
 */
#include "apps/chat/src/catalogue.h"

#include <gtest/gtest.h>

#include "apps/chat/src/application.h"
#include "apps/chat/src/codec.h"
#include "apps/chat/src/doc_write.h"
#include "apps/chat/src/registration.h"
#include "apps/chat/src/test_document.h"
#include "runtime/actions/door.h"
#include "runtime/actions/file_paths.h"
#include "runtime/base/unicode.h"

namespace chat {
namespace {

using kelp_actions::door::SurveyedOperation;
using kelp_actions::resource::Resource;
using testing::TestChat;

// Keeps survey order; each id is the resource id, then "#", then the action name, as in
// "chat.channel:c_general#post".
std::vector<std::string> ids(const std::vector<SurveyedOperation>& ops) {
  std::vector<std::string> out;
  for (const auto& op : ops) out.push_back(op.id());
  return out;
}

// Surveys the whole tree on every call and is true when any operation's id matches exactly.
bool offers(const std::vector<Resource>& resources, const std::string& id) {
  const auto all = ids(kelp_actions::door::survey(resources));
  return std::ranges::find(all, id) != all.end();
}

// Returns the first match and throws std::out_of_range on none, so a test fails instead of
// dereferencing end(); the reference points into ops, which must outlive it.
const SurveyedOperation& operation(const std::vector<SurveyedOperation>& ops,
                                   const std::string& id) {
  auto it = std::ranges::find_if(ops, [&](const SurveyedOperation& op) { return op.id() == id; });
  if (it == ops.end()) throw std::out_of_range("no operation " + id);
  return *it;
}

// Invokes one operation of the agent's catalogue on the document, as the agent does.
struct Agent {
  // Filled by register_kinds in the constructor, so invoke_json can find the chat handlers.
  kelp_actions::registry::ActionRegistry registry;
  kelp_actions::executor::LocalTransport transport;
  std::optional<std::string> record;  // the session's record
  Agent() { register_kinds(registry); }

  // Builds a fresh catalogue through the application for each call, passing the session record and
  // the agent name, so the operations offered follow the document as it stands now; the outcome or
  // error from the door is returned unchanged.
  std::expected<kelp_actions::door::Outcome, kelp_actions::door::DoorError> invoke(
      TestChat& t, const std::string& id, const nlohmann::json& args = nlohmann::json::object(),
      const std::string& name = "Claude") {
    const auto resources = application().catalogue(t.doc, {"", 0, record, name});
    auto done = kelp_actions::door::invoke_json(
        t.doc, resources, id, args, crdt::ActorId::from_string("Claude#chat"), registry, transport);
    // The commit runs after every invocation, failed or not, so that reads of messages, channels
    // or call participants that follow see what the handler wrote.
    t.doc.commit();
    return done;
  }
};

// Writes the workspace record directly rather than through an action, using its id as the name;
// the caller must commit. An ASSERT failing here only returns from this helper, not from the test.
void add_workspace(TestChat& t, const std::string& id, std::int64_t order) {
  auto w = t.raw_map(doc::kWorkspaces, id);
  ASSERT_TRUE(doc::put_str(t.doc, w, "name", id));
  ASSERT_TRUE(doc::put_int(t.doc, w, "order", order));
}

// Nine added workspaces plus the seeded w_team make ten. The current w5 comes first, then the rest
// in order up to the cap of 8, so w7 and w8 drop out before the "chat.people" root.
TEST(ChatCatalogue, EightWorkspacesAtMostTheCurrentOneFirst) {
  TestChat t;
  for (int i = 0; i < 9; ++i) add_workspace(t, "w" + std::to_string(i), i + 1);
  t.doc.commit();
  auto view = agent_view(t.doc, "Claude");
  view.current_workspace = "w5";
  const auto resources = catalogue(t.doc, view);
  std::vector<std::string> roots;
  for (const auto& r : resources) roots.push_back(r.id);
  EXPECT_EQ(roots, (std::vector<std::string>{
                       "chat.workspace:w5", "chat.workspace:w_team", "chat.workspace:w0",
                       "chat.workspace:w1", "chat.workspace:w2", "chat.workspace:w3",
                       "chat.workspace:w4", "chat.workspace:w6", "chat.people"}));
}

// The 100 named channels exhaust the 72 budget at 1 for the workspace plus 71 channels. The voice
// channel and the category come after them and find no room, so just two roots remain, the
// workspace and people.
TEST(ChatCatalogue, SeventyTwoResourcesShareTheBudget) {
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) names.push_back("n" + std::to_string(100 + i));
  TestChat t({.channels = names});
  t.apply(act::CreateCategory{"w_team", "cat", "Work"});
  t.apply(act::CreateChannel{"w_team", "", "c_voice", "talk", ChannelKind::kVoice});
  const auto resources = agent_catalogue(t.doc, "Claude");
  ASSERT_EQ(resources.size(), 2u);
  EXPECT_EQ(resources[0].children.size(), 71u);  // channels only; no category fits
  for (const auto& c : resources[0].children) EXPECT_EQ(c.kind, "chat.channel");
}

// An empty workspace name falls back to "Workspace", and a padded channel name is trimmed and
// prefixed "# ". A voice channel without a name shows as "🔊 channel" with one call child labelled
// "Call: " plus that label. Categories follow the channels, and people follow the workspaces.
TEST(ChatCatalogue, LabelsAndCalls) {
  TestChat t({.workspace_name = "", .channels = {" general "}});
  t.apply(act::CreateChannel{"w_team", "", "c_voice", "", ChannelKind::kVoice});
  t.apply(act::CreateCategory{"w_team", "cat", "Work"});
  const auto resources = agent_catalogue(t.doc, "Claude");
  const auto& w = resources[0];
  EXPECT_EQ(w.label, "Workspace");
  ASSERT_EQ(w.children.size(), 3u);
  EXPECT_EQ(w.children[0].label, "# general");
  EXPECT_EQ(w.children[1].label, "🔊 channel");
  ASSERT_EQ(w.children[1].children.size(), 1u);
  EXPECT_EQ(w.children[1].children[0].id, "chat.call:c_voice");
  EXPECT_EQ(w.children[1].children[0].label, "Call: 🔊 channel");
  EXPECT_EQ(w.children[2].label, "Work");
  EXPECT_EQ(resources[1].children[0].label, "Ann");
}

// On the default document, "open" is a read that can be retried freely, "delete" is marked
// destructive and "archive" is not. "post" is a write with a single required "value" and an input
// hint, while the value of "new-channel" is optional.
TEST(ChatCatalogue, ContractsFollowWhatEachActionDoes) {
  TestChat t;
  const auto ops = kelp_actions::door::survey(agent_catalogue(t.doc, "Claude"));
  const auto& open = operation(ops, "chat.channel:c_general#open");
  EXPECT_EQ(open.contract.permission, kelp_actions::Permission::kRead);
  EXPECT_EQ(open.contract.retry, kelp_actions::Retry::kIdempotent);
  EXPECT_TRUE(operation(ops, "chat.channel:c_general#delete").destructive);
  EXPECT_FALSE(operation(ops, "chat.channel:c_general#archive").destructive);
  const auto& post = operation(ops, "chat.channel:c_general#post");
  EXPECT_EQ(post.contract.permission, kelp_actions::Permission::kWrite);
  ASSERT_EQ(post.params.size(), 1u);
  EXPECT_EQ(post.params[0].name, "value");
  EXPECT_TRUE(post.params[0].required);
  EXPECT_EQ(post.input_description, "type a message…");
  EXPECT_FALSE(operation(ops, "chat.workspace:w_team#new-channel").params[0].required);
}

// With an agent user present, a post is authored by that user's id, gets a generated id of "m_"
// plus 36 more characters (38 in all), and stores its one mention as offsets that pick out "@ann"
// in the text.
TEST(ChatCatalogue, TheAgentActsAsItsOwnUser) {
  TestChat t({.agent_name = "Claude"});
  Agent agent;
  ASSERT_TRUE(agent.invoke(t, "chat.channel:c_general#post", {{"value", "hello @ann"}}));
  const auto posted = doc::messages(t.doc, "c_general").at(0);
  EXPECT_EQ(posted.author, "u_agent");
  EXPECT_EQ(posted.text, "hello @ann");
  EXPECT_TRUE(posted.id.starts_with("m_"));
  EXPECT_EQ(posted.id.size(), 38u);
  ASSERT_EQ(posted.mentions.size(), 1u);
  EXPECT_EQ(posted.text.substr(posted.mentions[0].start, posted.mentions[0].len), "@ann");
}

// The post contract is at-most-once, yet two invocations against one catalogue, never rebuilt,
// still write two messages with different ids. Message ids are therefore made per invocation, not
// fixed when the catalogue is built.
TEST(ChatCatalogue, PostingTheSameTextTwiceGivesTwoMessages) {
  TestChat t({.agent_name = "Claude"});
  Agent agent;
  const auto resources = agent_catalogue(t.doc, "Claude");
  const auto ops = kelp_actions::door::survey(resources);
  EXPECT_EQ(operation(ops, "chat.channel:c_general#post").contract.retry,
            kelp_actions::Retry::kAtMostOnce);  // a repeated post is a second post
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(kelp_actions::door::invoke_json(t.doc, resources, "chat.channel:c_general#post",
                                                {{"value", "hi"}}, crdt::ActorId::from_string("x"),
                                                agent.registry, agent.transport));
  }
  const auto posted = doc::messages(t.doc, "c_general");
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_NE(posted[0].id, posted[1].id);
}

// "İ" takes two bytes in UTF-8, and case changes can alter byte lengths, so this checks that start
// and len index the text as written and select "@Ann" exactly.
TEST(ChatCatalogue, AMentionIsStoredWithOffsetsIntoTheWrittenText) {
  TestChat t({.agent_name = "Claude"});
  Agent agent;
  ASSERT_TRUE(agent.invoke(t, "chat.channel:c_general#post", {{"value", "İpek asked @Ann"}}));
  const auto posted = doc::messages(t.doc, "c_general").at(0);
  ASSERT_EQ(posted.mentions.size(), 1u);
  const auto& m = posted.mentions[0];
  EXPECT_EQ(m.user, "u_ann");
  EXPECT_EQ(posted.text.substr(m.start, m.len), "@Ann");
}

// The only user with the agent's name lacks the agent flag, so the view falls back to the bare
// name. Posts are authored as that name, and of the call's actions only "open" is offered.
TEST(ChatCatalogue, WithoutItsOwnUserTheAgentPostsUnderItsNameAndStaysOutOfCalls) {
  TestChat t;  // Ann and Ben only; a non-agent user named Claude does not count either
  auto u = t.raw_map(doc::kUsers, "u_c");
  ASSERT_TRUE(doc::put_str(t.doc, u, "name", "Claude"));
  t.doc.commit();
  t.apply(act::CreateChannel{"w_team", "", "c_voice", "talk", ChannelKind::kVoice});
  const auto resources = agent_catalogue(t.doc, "Claude");
  EXPECT_TRUE(offers(resources, "chat.call:c_voice#open"));
  EXPECT_FALSE(offers(resources, "chat.call:c_voice#join"));
  Agent agent;
  ASSERT_TRUE(agent.invoke(t, "chat.channel:c_general#post", {{"value", "hi"}}));
  EXPECT_EQ(doc::messages(t.doc, "c_general").at(0).author, "Claude");
}

// The call's action list follows the agent's participant record. Before joining it offers "open"
// and "join"; after joining, "leave" and the toggles. Muting and audio-only then flip two toggles
// to "unmute" and "enable-camera". call_actions rebuilds the catalogue each time so that it sees
// the committed state.
TEST(ChatCatalogue, CallActionsFollowTheAgentsPlaceInTheCall) {
  TestChat t({.agent_name = "Claude"});
  t.apply(act::CreateChannel{"w_team", "", "c_voice", "talk", ChannelKind::kVoice});
  const auto call = [&] { return kelp_actions::door::survey(agent_catalogue(t.doc, "Claude")); };
  const auto call_actions = [&] {
    std::vector<std::string> out;
    for (const auto& op : call()) {
      if (op.resource_id == "chat.call:c_voice") out.push_back(op.name);
    }
    return out;
  };
  EXPECT_EQ(call_actions(), (std::vector<std::string>{"open", "join"}));
  Agent agent;
  ASSERT_TRUE(agent.invoke(t, "chat.call:c_voice#join"));
  EXPECT_EQ(call_actions(),
            (std::vector<std::string>{"open", "leave", "mute", "deafen", "audio-only"}));
  ASSERT_TRUE(agent.invoke(t, "chat.call:c_voice#mute"));
  ASSERT_TRUE(agent.invoke(t, "chat.call:c_voice#audio-only"));
  EXPECT_EQ(call_actions(),
            (std::vector<std::string>{"open", "leave", "unmute", "deafen", "enable-camera"}));
  const auto p = doc::call_participants(t.doc, "c_voice").at(0);
  EXPECT_EQ(p.user, "u_agent");
  EXPECT_TRUE(p.muted);
  EXPECT_FALSE(p.talking);  // talking follows muted
  EXPECT_FALSE(p.deafened);
  EXPECT_TRUE(p.audio_only);
}

// The catalogue is built before the three sends, and 2 is still stored, so counting happens when
// the handler runs. m2 replies to m1 and is left out, which leaves m1 and m3. The count is stored
// under the channel's read entry, keyed by the user id.
TEST(ChatCatalogue, MarkReadCountsTopLevelMessagesWhenItRuns) {
  TestChat t({.agent_name = "Claude"});
  const auto resources = agent_catalogue(t.doc, "Claude");
  t.send("c_general", "m1", "a");
  t.send("c_general", "m2", "b", "m1");
  t.send("c_general", "m3", "c");
  Agent agent;
  auto done = kelp_actions::door::invoke_json(
      t.doc, resources, "chat.channel:c_general#mark-read", nlohmann::json::object(),
      crdt::ActorId::from_string("x"), agent.registry, agent.transport);
  ASSERT_TRUE(done);
  EXPECT_EQ(doc::read_int(t.doc, t.root_entry(doc::kRead, "c_general"), "u_agent"), 2);
}

TEST(ChatCatalogue, ArgumentsAreTrimmedOrDefaultedWhereTheActionSaysSo) {
  TestChat t;
  Agent agent;
  ASSERT_TRUE(agent.invoke(t, "chat.workspace:w_team#new-channel", {{"value", "  "}}));
  ASSERT_TRUE(agent.invoke(t, "chat.workspace:w_team#new-category", nlohmann::json::object()));
  ASSERT_TRUE(agent.invoke(t, "chat.channel:c_random#rename", {{"value", " news\t"}}));
  const auto channels = doc::channels(t.doc);
  EXPECT_EQ(std::ranges::find(channels, "c_random", &doc::Channel::id)->name, "news");
  EXPECT_EQ(channels.back().name, "new-channel");
  EXPECT_TRUE(channels.back().id.starts_with("c_"));
  EXPECT_EQ(doc::categories(t.doc).at(0).name, "New Category");
  agent.record = "file:/tmp/team.chat";
  auto attached = agent.invoke(t, "chat.channel:c_general#attach", {{"value", " /tmp/a.pdf "}});
  ASSERT_TRUE(attached);
  EXPECT_FALSE(attached->changed);
  EXPECT_EQ(attached->action.kind, "chat.operation");
  EXPECT_EQ(operation_from_json(attached->action.payload).value(),
            ChatOperation(op::ImportAttachment{"c_general", "/tmp/a.pdf"}));
}

// "attach" takes a file only inside the folder of the session's `file:` record: without one no
// path is taken, and with one only a normalised path below its folder.
TEST(ChatCatalogue, AttachTakesOnlyFilesInsideTheRecordsFolder) {
  const std::optional<std::string> none;
  const std::optional<std::string> team = "file:/var/workspace/Team/team.chat";
  // One attempt per row: the session's record, the raw argument, and the refusal message expected.
  struct Case {
    std::optional<std::string> record;
    std::string value;
    const char* refusal;  // null when the file is attached
  };
  // Without a record, or with a record that is not `file:`, every path is refused. With the team
  // record, paths outside the folder are refused, including a sibling that shares its prefix and
  // the folder itself. So are paths with "..", ".", doubled or trailing slashes, relative paths
  // and blank text. Only a trimmed path below the folder is taken.
  const Case cases[] = {
      {none, "/etc/shadow", kelp_actions::kPathWithoutFolder},
      {none, "/var/workspace/Team/a.pdf", kelp_actions::kPathWithoutFolder},
      {"cloud:4f2a", "/var/workspace/Team/a.pdf", kelp_actions::kPathWithoutFolder},
      {team, "/etc/shadow", kelp_actions::kPathOutsideFolder},
      {team, "/var/workspace/Teamwork/a.pdf", kelp_actions::kPathOutsideFolder},
      {team, "/var/workspace/Team", kelp_actions::kPathOutsideFolder},
      {team, "/var/workspace/Team/../../../etc/shadow", kelp_actions::kPathNotNormalised},
      {team, "/var/workspace/Team/./a.pdf", kelp_actions::kPathNotNormalised},
      {team, "/var/workspace/Team//a.pdf", kelp_actions::kPathNotNormalised},
      {team, "/var/workspace/Team/a.pdf/", kelp_actions::kPathNotNormalised},
      {team, "a.pdf", kelp_actions::kPathNotNormalised},
      {team, "  ", kelp_actions::kPathNotNormalised},
      {team, "/var/workspace/Team/a.pdf", nullptr},
      {team, " /var/workspace/Team/reports/a.pdf\t", nullptr},
  };
  for (const auto& c : cases) {
    // A fresh document and agent for each row, so no attempt sees what another wrote.
    TestChat t({.agent_name = "Claude"});
    Agent agent;
    agent.record = c.record;
    const auto label = c.record.value_or("(no record)") + " " + c.value;
    auto done = agent.invoke(t, "chat.channel:c_general#attach", {{"value", c.value}});
    if (c.refusal != nullptr) {
      ASSERT_FALSE(done) << label;
      EXPECT_EQ(done.error().code, kelp_actions::kInvalidArguments) << label;
      EXPECT_EQ(done.error().message, c.refusal) << label;
      continue;
    }
    // Accepted rows leave the document unchanged and carry the path trimmed of its padding, as in
    // the nested reports case.
    ASSERT_TRUE(done) << label << ": " << done.error().message;
    EXPECT_FALSE(done->changed);
    EXPECT_EQ(
        operation_from_json(done->action.payload).value(),
        ChatOperation(op::ImportAttachment{"c_general", std::string(kelp::unicode::trim(c.value))}))
        << label;
  }
}

// The document is marked seeded but has no workspaces: agent_catalogue returns nothing, while
// catalogue still yields the people root alone.
TEST(ChatCatalogue, ADocumentWithoutWorkspacesOffersTheAgentNothing) {
  crdt::Document doc;
  ASSERT_TRUE(doc.put(crdt::kRoot, doc::kSeeded, true));
  EXPECT_TRUE(agent_catalogue(doc, "Claude").empty());
  EXPECT_EQ(catalogue(doc, agent_view(doc, "Claude")).size(), 1u);  // "People" alone
}

}  // namespace
}  // namespace chat
