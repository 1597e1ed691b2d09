/*
 * Tests the fake provider over real HTTP with an httplib client. One table of requests must each
 * be accepted or refused with a given status and message. Other checks cover the order in which
 * scripted replies are taken and repeated, and the tool-name rule used by the refusals. Bodies are
 * built as JSON text by small helpers, so each case shows exactly which field or message order it
 * varies.
 */
#include "runtime/model/testing/fake_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "runtime/model/testing/bodies.h"
#include "runtime/model/testing/request_rules.h"

namespace kelp::model::testing {
namespace {

using ::testing::HasSubstr;

// These headers let a Messages request pass the key and version checks; kChatHeaders carries the
// chat family's key as a bearer token.
const httplib::Headers kMessagesHeaders{{"x-api-key", "k"}, {"anthropic-version", "2023-06-01"}};
const httplib::Headers kChatHeaders{{"Authorization", "Bearer k"}};

// Joins raw JSON fragments, so tools and messages must already be JSON array text.
std::string messages_body(const std::string& tools, const std::string& messages) {
  return R"({"model":"m","max_tokens":10,"tools":)" + tools + R"(,"messages":)" + messages + "}";
}

std::string tool(const std::string& name) {
  return R"([{"name":")" + name + R"(","input_schema":{"type":"object"}}])";
}

// An assistant turn with text and two tool_use blocks, ids a and b; the next user turn must answer
// both before any other block.
constexpr const char* kAsk =
    R"({"role":"assistant","content":[{"type":"text","text":"x"},)"
    R"({"type":"tool_use","id":"a","name":"t","input":{}},{"type":"tool_use","id":"b","name":"t","input":{}}]})";

TEST(FakeProvider, RefusesWhatTheRealProvidersRefuse) {
  struct Case {
    const char* name;
    const char* path;
    httplib::Headers headers;
    std::string body;
    int status;
    std::string says;
  };
  // Builders for message fragments; user, result_a, result_b, text and the tool helpers are
  // spliced into the bodies below.
  const std::string user = R"({"role":"user","content":"hi"})";
  const auto results = [](const std::string& blocks) {
    return R"({"role":"user","content":[)" + blocks + "]}";
  };
  const std::string result_a = R"({"type":"tool_result","tool_use_id":"a","content":"1"})";
  const std::string result_b = R"({"type":"tool_result","tool_use_id":"b","content":"2"})";
  const std::string text = R"({"type":"text","text":"go"})";
  const auto chat = [](const std::string& messages) {
    return R"({"model":"m","messages":)" + messages + "}";
  };
  // An assistant chat turn with two tool calls, c1 and c2, each needing a tool message before the
  // next user turn.
  const std::string calls =
      R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function",)"
      R"("function":{"name":"t","arguments":"{}"}},{"id":"c2","type":"function",)"
      R"("function":{"name":"t","arguments":"{}"}}]})";
  const auto tool_msg = [](const char* id) {
    return std::string(R"({"role":"tool","tool_call_id":")") + id + R"(","content":"ok"})";
  };
  const std::string fine = messages_body(tool("t"), "[" + user + "]");
  // Cases run in order on one client, and the single scripted reply is repeated for each accepted
  // one, so accepted chat cases also expect "msg_fake". Tool results may come in any order before
  // a text block, and the 64- and 65-character names sit on either side of the length limit.
  const Case cases[] = {
      {"messages: accepted", "/v1/messages", kMessagesHeaders, fine, 200, "msg_fake"},
      {"messages: no key",
       "/v1/messages",
       {{"anthropic-version", "2023-06-01"}},
       fine,
       401,
       "authentication_error"},
      {"messages: no version",
       "/v1/messages",
       {{"x-api-key", "k"}},
       fine,
       400,
       "anthropic-version"},
      {"messages: no max_tokens", "/v1/messages", kMessagesHeaders,
       R"({"model":"m","messages":[]})", 400, "max_tokens"},
      {"messages: not JSON", "/v1/messages", kMessagesHeaders, "{", 400, "not a JSON object"},
      {"messages: tool name with a blank", "/v1/messages", kMessagesHeaders,
       messages_body(tool("two words"), "[" + user + "]"), 400, "tools.0.name"},
      {"messages: 64-character tool name", "/v1/messages", kMessagesHeaders,
       messages_body(tool(std::string(64, 'a')), "[" + user + "]"), 200, "msg_fake"},
      {"messages: 65-character tool name", "/v1/messages", kMessagesHeaders,
       messages_body(tool(std::string(65, 'a')), "[" + user + "]"), 400, "tools.0.name"},
      {"messages: calls answered first", "/v1/messages", kMessagesHeaders,
       messages_body(tool("t"), "[" + user + "," + kAsk + "," +
                                    results(result_b + "," + result_a + "," + text) + "]"),
       200, "msg_fake"},
      {"messages: one call unanswered", "/v1/messages", kMessagesHeaders,
       messages_body(tool("t"), "[" + user + "," + kAsk + "," + results(result_a) + "]"), 400,
       "messages.1: tool_use ids were found without tool_result blocks"},
      {"messages: results after text", "/v1/messages", kMessagesHeaders,
       messages_body(tool("t"), "[" + user + "," + kAsk + "," +
                                    results(text + "," + result_a + "," + result_b) + "]"),
       400, "without tool_result blocks"},
      {"messages: calls left open at the end", "/v1/messages", kMessagesHeaders,
       messages_body(tool("t"), "[" + user + "," + kAsk + "]"), 400, "without tool_result"},
      {"messages: result without a call", "/v1/messages", kMessagesHeaders,
       messages_body(tool("t"), "[" + results(result_a) + "]"), 400,
       "messages.0: unexpected tool_use_id"},
      {"chat: accepted", "/v1/chat/completions", kChatHeaders,
       chat("[" + user + "," + calls + "," + tool_msg("c2") + "," + tool_msg("c1") + "]"), 200,
       "msg_fake"},
      {"chat: no key",
       "/v1/chat/completions",
       {{"Authorization", "Bearer "}},
       chat("[" + user + "]"),
       401,
       "invalid_api_key"},
      {"chat: one call unanswered", "/v1/chat/completions", kChatHeaders,
       chat("[" + user + "," + calls + "," + tool_msg("c1") + "," + user + "]"), 400,
       "must be followed by tool messages"},
      {"chat: tool message without a call", "/v1/chat/completions", kChatHeaders,
       chat("[" + user + "," + tool_msg("c1") + "]"), 400, "must be a response to a preceding"},
      {"chat: bad function name", "/v1/chat/completions", kChatHeaders,
       R"({"messages":[{"role":"user","content":"x"}],"tools":[{"type":"function","function":{"name":"a.b"}}]})",
       400, "tools.0.name"},
  };
  auto fake = FakeProvider::start();
  ASSERT_TRUE(fake);
  (*fake)->script({FakeReply{.body = messages_answer("", {}, "end_turn")}});
  httplib::Client client("127.0.0.1", (*fake)->port());
  for (const auto& c : cases) {
    // Every case posts with the application/json content type; only the path, headers and body
    // vary.
    auto answer = client.Post(c.path, c.headers, c.body, "application/json");
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name << ": " << answer->body;
    EXPECT_THAT(answer->body, HasSubstr(c.says)) << c.name;
  }
  // Refused requests are recorded too, so the count equals the number of cases.
  EXPECT_EQ((*fake)->requests().size(), std::size(cases));
}

TEST(FakeProvider, ScriptRunsInOrderThenRepeatsItsLastReply) {
  auto fake = FakeProvider::start();
  ASSERT_TRUE(fake);
  httplib::Client client("127.0.0.1", (*fake)->port());
  const std::string body = messages_body("[]", R"([{"role":"user","content":"hi"}])");
  const auto post = [&](const httplib::Headers& headers = kMessagesHeaders) {
    auto answer = client.Post("/v1/messages", headers, body, "application/json");
    return answer ? std::to_string(answer->status) + " " + answer->body : std::string("none");
  };
  EXPECT_THAT(post(), HasSubstr("500 "));  // nothing scripted yet
  (*fake)->script(
      {FakeReply{.status = 201, .body = "one"}, FakeReply{.status = 202, .body = "two"}});
  EXPECT_THAT(post({{"x-api-key", "k"}}), HasSubstr("400 "));  // refused: takes no reply
  // The refused request took no reply, so the first scripted one is still next.
  EXPECT_EQ(post(), "201 one");
  EXPECT_EQ(post(), "202 two");
  // The queue is empty now, so the last reply taken repeats.
  EXPECT_EQ(post(), "202 two");
  const auto requests = (*fake)->requests();
  ASSERT_EQ(requests.size(), 5u);
  // Index 2 is the first request that got 201: index 0 got 500 and index 1 was refused.
  EXPECT_EQ(requests[2].path, "/v1/messages");
  EXPECT_EQ(requests[2].body, body);
  // Header lookup ignores case; the client sent x-api-key in lower case.
  EXPECT_EQ(requests[2].header("X-API-KEY"), "k");
  // httplib's REMOTE_ADDR entry is dropped when recording, so it is not found under any case.
  EXPECT_EQ(requests[2].header("remote_addr"), std::nullopt);
}

TEST(FakeProvider, ToolNamesFollowTheProvidersPattern) {
  for (const char* name : {"a", "list_actions", "insert-text", "A9"}) {
    EXPECT_TRUE(valid_tool_name(name)) << name;
  }
  // Empty names, blanks, dots, slashes and non-ASCII letters are rejected.
  for (const char* name : {"", "a b", "a.b", "ä", "a/b"})
    EXPECT_FALSE(valid_tool_name(name)) << name;
  // The length limit is 64 characters: 64 passes, 65 fails.
  EXPECT_TRUE(valid_tool_name(std::string(64, 'x')));
  EXPECT_FALSE(valid_tool_name(std::string(65, 'x')));
}

}  // namespace
}  // namespace kelp::model::testing
