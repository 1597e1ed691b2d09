/*
 * Tests of the chat JSON codec: round trips for a sample of each action and operation listed, the
 * exact written form of several, decoding refusals and their messages, the list-length limit,
 * repair of bad UTF-8 when writing, and the helpers for stored records. kWork, kActions and
 * kOperations are fixed samples shared read-only by the tests.
 */
#include "apps/chat/src/codec.h"

#include <gtest/gtest.h>

namespace chat {
namespace {

using nlohmann::json;

// Fills every field, including a waiting state, a reasoning record and two trace steps with
// different outcomes, so that nested variants and lists get encoded.
const AgentWork kWork{work_state::Waiting{"photos"},
                      5,
                      AgentReasoning{ReasoningRoute::kModel, "plan"},
                      {{"s1", 1, "chat.channel:c", "Post", step_outcome::Refused{"no"}},
                       {"s2", 2, "r", "l", step_outcome::NoChange{}}}};

// The sends cover each attachment alternative, present and absent optionals, a mention, and a
// reference with and without a span. SetAgentWork appears with a full work record and a bare one.
const std::vector<ChatAction> kActions = {
    act::SendMessage{"c",
                     "m1",
                     "u",
                     9,
                     "hi @Ann",
                     "m0",
                     attachment::Video{"v.mp4", "ab", 0, 7, 12},
                     {{"u_ann", 3, 4, false}},
                     ResourceRef{"k", "i", "l", Span{1, 2, SpanUnit::kBytes}}},
    act::SendMessage{"c", "m2", "u", 0, "", std::nullopt, std::nullopt, {}, std::nullopt},
    act::SendMessage{"c",
                     "m3",
                     "u",
                     0,
                     "",
                     std::nullopt,
                     attachment::Image{"a.png", "ff", 1, 2},
                     {},
                     ResourceRef{"k", "i", "l", std::nullopt}},
    act::SendMessage{"c", "m4", "u", 0, "", std::nullopt, attachment::File{"f", "00", 3}, {}, {}},
    act::EditMessage{"c", "m1", "hé", 10},
    act::DeleteMessage{"c", "m1"},
    act::AddReaction{"c", "m1", "👍", "u"},
    act::RemoveReaction{"c", "m1", "👍", "u"},
    act::PinMessage{"c", "m1", true},
    act::CreateChannel{"w", "", "c2", "voice", ChannelKind::kVoice},
    act::CreateCategory{"w", "cat", "Projects"},
    act::RenameCategory{"cat", "Work"},
    act::DeleteCategory{"cat"},
    act::SetCategoryCollapsed{"cat", true},
    act::ReorderChannel{"c", true},
    act::RenameChannel{"c", "news"},
    act::DeleteChannel{"c"},
    act::ArchiveChannel{"c", true},
    act::MarkRead{"c", "u", 12},
    act::SetAgentWork{"c", "m1", kWork, "on it"},
    act::SetAgentWork{"c", "m1", {work_state::Refused{}, 0, std::nullopt, {}}, std::nullopt},
    act::JoinCall{"c", "u"},
    act::LeaveCall{"c", "u"},
    act::SetCallState{"c", "u", true, false, true, false},
    act::SetScreenShare{"c", "u", true},
    act::SetCallTicket{"c", "u", "t-1"},
};

const std::vector<ChatOperation> kOperations = {
    op::OpenWorkspace{"w"},
    op::OpenChannel{"w", "c"},
    op::OpenCategory{"w", "cat"},
    op::RevealMessage{"w", "c", "m", "p"},
    op::RevealMessage{"w", "c", "m", std::nullopt},
    op::OpenPerson{"u"},
    op::ImportAttachment{"c", "/tmp/a.pdf"},
};

// Each payload goes through dump and parse, so the text form is tested, not just the in-memory
// JSON, along with the kind tag.
TEST(Codec, EveryActionAndOperationRoundTripsThroughItsText) {
  for (const auto& action : kActions) {
    const auto encoded = encode(action);
    EXPECT_EQ(encoded.kind, "chat.action");
    auto decoded = action_from_json(json::parse(encoded.payload.dump()));
    ASSERT_TRUE(decoded) << encoded.payload.dump() << ": " << decoded.error().message();
    EXPECT_TRUE(*decoded == action) << encoded.payload.dump();
  }
  for (const auto& operation : kOperations) {
    const auto encoded = encode(operation);
    EXPECT_EQ(encoded.kind, "chat.operation");
    auto decoded = operation_from_json(json::parse(encoded.payload.dump()));
    ASSERT_TRUE(decoded) << encoded.payload.dump() << ": " << decoded.error().message();
    EXPECT_TRUE(*decoded == operation) << encoded.payload.dump();
  }
}

// Fixes the wire shape: one-member tagged objects, enum values by name ("Voice"), absent optionals
// as null, and work state and step outcome tagged by an inner "state" or "outcome" member.
TEST(Codec, TheWrittenForm) {
  EXPECT_EQ(to_json(ChatAction{act::ArchiveChannel{"c", true}}),
            json::parse(R"({"ArchiveChannel":{"id":"c","archived":true}})"));
  EXPECT_EQ(
      to_json(ChatAction{act::CreateChannel{"w", "", "c", "n", ChannelKind::kVoice}}),
      json::parse(
          R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":"Voice"}})"));
  EXPECT_EQ(
      to_json(ChatAction{act::SendMessage{
          "c", "m", "u", 1, "t", {}, attachment::File{"f", "b", 2}, {{"u", 0, 2, true}}, {}}}),
      json::parse(
          R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"t","parent":null,
                           "attachment":{"File":{"name":"f","blob":"b","size":2}},
                           "mentions":[{"user":"u","start":0,"len":2,"is_agent":true}],"reference":null}})"));
  EXPECT_EQ(
      to_json(ChatAction{act::SetAgentWork{
          "c",
          "m",
          {work_state::Done{"x"}, 3, {}, {{"s", 1, "r", "l", step_outcome::Asked{}}}},
          {}}}),
      json::parse(
          R"({"SetAgentWork":{"channel":"c","msg":"m","say":null,"work":{"state":{"state":"done","did":"x"},
                           "since":3,"reasoning":null,"trace":[{"id":"s","sequence":1,"resource":"r","label":"l",
                           "outcome":{"outcome":"asked"}}]}}})"));
  EXPECT_EQ(
      to_json(ChatOperation{op::RevealMessage{"w", "c", "m", {}}}),
      json::parse(
          R"({"RevealMessage":{"workspace":"w","channel":"c","message":"m","parent":null}})"));
}

// Rows without an error must decode; the rest must fail as kMalformed with the fragment somewhere
// in the message. Absent optionals and unknown members are accepted. Refused are a negative count,
// 2^32 in a 32-bit field, a lowercase enum name, a missing is_agent, unknown names, a non-object,
// and an object with two members.
TEST(Codec, DecodingRules) {
  struct Case {
    std::string payload;
    std::optional<std::string> error;  // a piece of the message, when refused
  };
  const Case cases[] = {
      {R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"t","mentions":[]}})",
       std::nullopt},
      {R"({"DeleteChannel":{"id":"c","extra":[1,2]}})", std::nullopt},
      {R"({"DeleteChannel":{}})", "ChatAction::DeleteChannel with 1 fields: missing field `id`"},
      {R"({"MarkRead":{"channel":"c","user":"u","count":-1}})",
       "field `count`: expected an unsigned integer"},
      {R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":"voice"}})",
       "expected a ChannelKind name"},
      {R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"t","mentions":[],
           "attachment":{"Image":{"name":"a","blob":"b","w":4294967296,"h":1}}}})",
       "field `w`: expected a 32-bit unsigned integer"},
      {R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"t","mentions":[{"user":"u","start":0,"len":1}]}})",
       "item 0: Mention with 4 fields: missing field `is_agent`"},
      {R"({"SetAgentWork":{"channel":"c","msg":"m","work":{"state":{"state":"sleeping"},"since":0,"trace":[]}}})",
       "unknown variant `sleeping` of AgentWorkState"},
      {R"({"SetAgentWork":{"channel":"c","msg":"m","work":{"state":{},"since":0,"trace":[]}}})",
       "AgentWorkState with a `state` name"},
      {R"({"Teleport":{}})", "unknown variant `Teleport` of ChatAction"},
      {R"("DeleteChannel")", "expected a ChatAction as an object with one member"},
      {R"({"DeleteChannel":{"id":"c"},"RenameChannel":{"id":"c","name":"n"}})", "one member"},
  };
  for (const auto& c : cases) {
    auto decoded = action_from_json(json::parse(c.payload));
    if (!c.error) {
      EXPECT_TRUE(decoded) << c.payload << ": " << decoded.error().message();
      continue;
    }
    ASSERT_FALSE(decoded) << c.payload;
    EXPECT_EQ(decoded.error().code(), kelp::ErrorCode::kMalformed);
    EXPECT_NE(decoded.error().message().find(*c.error), std::string::npos)
        << decoded.error().message();
  }
  // A field of the wrong type fails for operations too.
  EXPECT_FALSE(operation_from_json(json::parse(R"({"OpenPerson":{"user":1}})")));
}

TEST(Codec, ListsPastTheLimitAreRefusedByTheirLength) {
  // Four mentions: allowed at a limit of 4, refused at 3 by their count alone.
  json mentions = json::array();
  for (int i = 0; i < 4; ++i)
    mentions.push_back({{"user", "u"}, {"start", 0}, {"len", 0}, {"is_agent", false}});
  json payload = {{"SendMessage",
                   {{"channel", "c"},
                    {"id", "m"},
                    {"author", "u"},
                    {"ts", 0},
                    {"text", ""},
                    {"mentions", mentions}}}};
  EXPECT_TRUE(action_from_json(payload, DecodeLimits{.max_items = 4}));
  auto refused = action_from_json(payload, DecodeLimits{.max_items = 3});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("more than 3 items"), std::string::npos);
}

// The literal is split so that \xff is not read together with the following "d" as one hex escape.
// The lone byte becomes U+FFFD's bytes EF BF BD instead of making dump throw, and a bare lead byte
// in a ResourceRef kind is repaired the same way.
TEST(Codec, TextThatIsNotUtf8IsRepairedNotThrown) {
  // A channel key a peer wrote with a bad byte reaches an action through the catalogue.
  const auto encoded =
      encode(ChatAction{act::DeleteChannel{"c\xff"
                                           "d"}});
  std::string text;
  ASSERT_NO_THROW(text = encoded.payload.dump());
  EXPECT_EQ(text,
            "{\"DeleteChannel\":{\"id\":\"c\xEF\xBF\xBD"
            "d\"}}");
  EXPECT_EQ(to_json_text(ResourceRef{"\xc3", "", "", std::nullopt}),
            "{\"id\":\"\",\"kind\":\"\xEF\xBF\xBD\",\"label\":\"\",\"span\":null}");
}

// Each stored record parses back from its own text, while "null", plain non-JSON text and a run of
// 100 open brackets are all refused.
TEST(Codec, StoredRecordsRoundTripAndRefuseWhatIsNotThem) {
  const AgentStepOutcome outcomes[] = {step_outcome::Asked{}, step_outcome::Applied{},
                                       step_outcome::NoChange{}, step_outcome::Refused{"x"}};
  for (const auto& o : outcomes) EXPECT_EQ(parse_step_outcome(to_json_text(o)).value(), o);
  const StoredAgentTransition t{work_state::Doing{"a", "b"}, 9};
  EXPECT_EQ(parse_transition(to_json_text(t)).value(), t);
  const AgentReasoning r{ReasoningRoute::kFloor, "why"};
  EXPECT_EQ(parse_reasoning(to_json_text(r)).value(), r);
  EXPECT_FALSE(parse_reasoning("null"));
  EXPECT_FALSE(parse_step_outcome("applied"));  // an older plain text is not JSON
  EXPECT_FALSE(parse_resource_ref(std::string(100, '[')));
}

}  // namespace
}  // namespace chat
