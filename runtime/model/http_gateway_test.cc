/*
 * Drives the HTTP gateway's plan() against a scripted fake provider and checks what comes back,
 * what the fake received and how long the call took. Most tests start their own FakeProvider,
 * script its replies in order, build a gateway with make_http_gateway(), and call plan() with
 * provider details, a request in the messages shape, a time budget and a pump callback. The
 * table-driven tests feed GatewayCase rows to run(), which compares either the answer or the
 * error's code and message with the row and counts the requests the fake recorded. The remaining
 * tests read the recorded requests for path, body and headers, or check proxies, pump timing,
 * connection reuse and refusals made before any network use.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <set>

#include "runtime/model/chat_completions.h"
#include "runtime/model/gateway.h"
#include "runtime/model/testing/bodies.h"
#include "runtime/model/testing/fake_provider.h"

namespace kelp::model {
namespace {

using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::FakeReply;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ojson = nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;

// Every provider built by details() carries this key, so tests can check that it reaches the fake
// in the family's header and that no error message or report repeats it.
constexpr const char* kKey = "sk-test-0123456789";

// A first turn: the agent offers its tools and the instruction.
ojson discovery_request() {
  // Parsed as ordered_json so that dump() keeps the written field order, which lets a test compare
  // the body the fake saw with request.dump() byte for byte.
  return ojson::parse(R"({"model":"model-a","max_tokens":1024,
    "system":"You edit the document the person is writing.",
    "tools":[{"name":"list_actions","description":"Lists what can be done.",
              "input_schema":{"type":"object","properties":{}}},
             {"name":"insert_text","description":"Inserts text.",
              "input_schema":{"type":"object","properties":{"at":{"type":"integer"},
                                                           "text":{"type":"string"}}}}],
    "messages":[{"role":"user","content":"Agent: turn the bullets into a table"}]})");
}

// A later turn: the discovery call answered.
ojson plan_request() {
  // Builds on the discovery turn so both requests share the same system prompt and tools.
  ojson request = discovery_request();
  // The assistant's tool_use id and the user's tool_result tool_use_id are both toolu_1; the chat
  // translation relies on that pairing to emit a tool message with tool_call_id toolu_1.
  request["messages"].push_back(ojson::parse(
      R"({"role":"assistant","content":[{"type":"tool_use","id":"toolu_1","name":"list_actions","input":{}}]})"));
  request["messages"].push_back(ojson::parse(
      R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"insert_text"}]})"));
  return request;
}

// Every provider gets kKey plus one extra header, x-team: blue, which the messages request test
// expects to arrive unchanged.
ProviderDetails details(Family family, const std::string& base_url) {
  return ProviderDetails{
      .family = family, .base_url = base_url, .api_key = kKey, .headers = {{"x-team", "blue"}}};
}

// Formats a time as an HTTP-date for retry-after headers; gmtime_r converts to UTC, which is what
// the literal GMT suffix asserts.
std::string http_date(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// Leaves status and headers at FakeReply's defaults, so only the body is set.
FakeReply ok(std::string body) { return FakeReply{.body = std::move(body)}; }
// An empty body and no headers unless given, for replies whose error text does not matter.
FakeReply status(int code, std::string body = "", testing::HeaderPairs headers = {}) {
  return FakeReply{.status = code, .headers = std::move(headers), .body = std::move(body)};
}

// The plan answers are built once and reused both as the scripted body and as the exact text a
// pass-through answer must equal.
const std::string kMessagesDiscovery =
    testing::messages_answer("", {{"toolu_1", "list_actions", ojson::object()}}, "tool_use");
// Two tool calls after a text part, so a pass-through that dropped or reordered blocks would fail
// the exact match.
const std::string kMessagesPlan =
    testing::messages_answer("Here is the plan.",
                             {{"toolu_2", "insert_text", {{"at", 0}, {"text", "| a | b |"}}},
                              {"toolu_3", "insert_text", {{"at", 9}, {"text", "| c | d |"}}}},
                             "tool_use");
// Error bodies in the messages family's shape, used by the retry cases.
const std::string kOverloaded = testing::messages_error("overloaded_error", "Overloaded");
const std::string kRateLimited = testing::messages_error("rate_limit_error", "Slow down");

// One row of the table tests: what to send, what the fake answers, and what plan() must give back,
// after how many requests and within how long.
struct GatewayCase {
  std::string name;
  Family family;
  bool follow_up;  // send plan_request() instead of discovery_request()
  std::vector<FakeReply> replies;
  // When set, plan() must fail with this code; when empty, it must succeed.
  std::optional<ErrorCode> code;                // none: success
  ::testing::Matcher<const std::string&> text;  // the body, or the error's message
  // The exact number of requests the fake must have recorded, so a missing or extra retry fails
  // the row.
  std::size_t requests;
  // Passed to plan() as its time budget.
  std::chrono::milliseconds time_left = 5s;
  // Upper bound on the wall time plan() may take, measured around the call alone.
  std::chrono::milliseconds within = 2s;
};

// A row with a single successful reply, so exactly one request is expected and the default budgets
// apply.
GatewayCase answer(std::string name, Family family, bool follow_up, std::string body,
                   std::optional<ErrorCode> code, ::testing::Matcher<const std::string&> text) {
  return GatewayCase{std::move(name), family, follow_up, {ok(std::move(body))}, code, text, 1};
}

// Each case starts a fake and a gateway of its own and checks what plan() gives back, how many
// requests the fake saw, and that the call ended in time.
void run(const GatewayCase& c) {
  // Tags every failure below with the row's name, since all rows share one test.
  SCOPED_TRACE(c.name);
  // A fresh fake per row keeps scripts and recorded requests from leaking between rows.
  auto fake = FakeProvider::start();
  ASSERT_TRUE(fake) << fake.error().message();
  (*fake)->script(c.replies);
  auto gateway = make_http_gateway();
  // Timing starts after the fake and gateway exist, so only plan() itself is measured.
  const auto started = SteadyClock::now();
  const auto result =
      gateway->plan(details(c.family, (*fake)->base_url()),
                    c.follow_up ? plan_request() : discovery_request(), c.time_left, [] {});
  const auto elapsed = SteadyClock::now() - started;
  gateway.reset();  // closes the connection before the fake stops
  // Only an outcome of the expected kind is compared; a success where failure was expected, or the
  // reverse, falls through to the final branch.
  if (c.code && !result) {
    EXPECT_EQ(result.error().code(), *c.code);
    EXPECT_THAT(result.error().message(), c.text);
    // The full report, not only the message, must not contain the key.
    EXPECT_THAT(result.error().report(), Not(HasSubstr(kKey)));
  } else if (!c.code && result) {
    EXPECT_THAT(*result, c.text);
  } else {
    // Shows at most 200 characters of an unexpected answer so a large body does not flood the log.
    ADD_FAILURE() << (result ? "succeeded: " + result->substr(0, 200)
                             : "failed: " + result.error().message());
  }
  // The fake enforces the providers' rules: a request it refused would show as a 400 above.
  EXPECT_EQ((*fake)->requests().size(), c.requests);
  // Fails rows where the gateway waited longer than allowed, e.g. sleeping through a retry hint
  // longer than the time left.
  EXPECT_LT(elapsed, c.within);
}

// Messages answers come back unchanged, even when not JSON; chat answers are rewritten into the
// messages shape, with finish reasons mapped as tool_calls to tool_use, stop to end_turn, length
// to max_tokens, and content_filter or a refusal field to refusal.
TEST(HttpGateway, AnswersPassThroughOrAreTranslated) {
  const auto M = Family::kMessages;
  const auto C = Family::kChatCompletions;
  // The first call's arguments list text before at, yet the expected input lists at first, so the
  // gateway parses and re-serialises tool arguments rather than copying the string.
  const std::string chat_plan =
      testing::chat_answer("Here is the plan.",
                           {{"call_2", "insert_text", R"({"text":"| a | b |","at":0})"},
                            {"call_3", "insert_text", R"({"at":9,"text":"| c | d |"})"}},
                           "tool_calls");
  // Rows match exact strings where the whole shape matters and HasSubstr where only the stop
  // reason or one block is checked.
  const GatewayCase cases[] = {
      answer("messages: discovery turn", M, false, kMessagesDiscovery, {}, kMessagesDiscovery),
      answer("messages: plan", M, true, kMessagesPlan, {}, kMessagesPlan),
      answer("messages: text only", M, false, testing::messages_answer("Done.", {}, "end_turn"), {},
             HasSubstr(R"("content":[{"type":"text","text":"Done."}],"stop_reason":"end_turn")")),
      answer("messages: refusal", M, false, testing::messages_answer("", {}, "refusal"), {},
             HasSubstr(R"("stop_reason":"refusal")")),
      answer("messages: max_tokens", M, false, testing::messages_answer("Par", {}, "max_tokens"),
             {}, HasSubstr(R"("stop_reason":"max_tokens")")),
      answer("messages: not JSON is the caller's to read", M, false, "<html>hi</html>", {},
             "<html>hi</html>"),
      answer("chat: discovery turn", C, false,
             testing::chat_answer("", {{"call_1", "list_actions", "{}"}}, "tool_calls"), {},
             R"({"content":[{"type":"tool_use","id":"call_1","name":"list_actions","input":{}}],)"
             R"("stop_reason":"tool_use","model":"fake-model"})"),
      answer(
          "chat: plan", C, true, chat_plan, {},
          R"({"content":[{"type":"text","text":"Here is the plan."},)"
          R"({"type":"tool_use","id":"call_2","name":"insert_text","input":{"at":0,"text":"| a | b |"}},)"
          R"({"type":"tool_use","id":"call_3","name":"insert_text","input":{"at":9,"text":"| c | d |"}}],)"
          R"("stop_reason":"tool_use","model":"fake-model"})"),
      answer(
          "chat: text only", C, false, testing::chat_answer("Done.", {}, "stop"), {},
          R"({"content":[{"type":"text","text":"Done."}],"stop_reason":"end_turn","model":"fake-model"})"),
      answer("chat: refusal field", C, false, testing::chat_answer("", {}, "stop", "I can't."), {},
             R"({"content":[],"stop_reason":"refusal","model":"fake-model"})"),
      answer("chat: content filter", C, false, testing::chat_answer("", {}, "content_filter"), {},
             R"({"content":[],"stop_reason":"refusal","model":"fake-model"})"),
      answer(
          "chat: length", C, false, testing::chat_answer("Par", {}, "length"), {},
          R"({"content":[{"type":"text","text":"Par"}],"stop_reason":"max_tokens","model":"fake-model"})"),
      answer("chat: not JSON", C, false, "<html>hi</html>", ErrorCode::kMalformed,
             "the provider's answer is not JSON"),
      answer("chat: arguments not JSON", C, false,
             testing::chat_answer("", {{"call_1", "insert_text", R"({"at":)"}}, "tool_calls"),
             ErrorCode::kMalformed, "the provider returned tool arguments that are not JSON"),
  };
  // Each row runs with its own fake and gateway.
  for (const auto& c : cases) run(c);
}

// Covers which failures are retried (hints, overload, server errors, dropped connections), which
// are not (no hint on 429, spending cap, quota, client errors, oversized answers), how error
// messages are shaped, and how the time left bounds both waits and retries.
TEST(HttpGateway, FailuresAreRetriedOnlyWhenWorthItAndWithinTheTimeLeft) {
  const auto M = Family::kMessages;
  const auto C = Family::kChatCompletions;
  // A date already passed means no wait, so that row must finish within 200 ms.
  const auto past = http_date(std::chrono::system_clock::now() - 60s);
  // Five seconds ahead against a one-second budget: the gateway must give up after the first
  // request without sleeping, within 500 ms.
  const auto future = http_date(std::chrono::system_clock::now() + 5s);
  // 9 << 20 is 9 × 1,048,576 = 9,437,184 bytes, past the 8 MiB limit the rows name.
  const std::string nine_mib(9u << 20, 'x');
  // This prefix is 33 characters, so the long-message row expects 167 letters m after it, cutting
  // the whole message to 200 characters.
  const std::string bad_request = "HTTP 400: invalid_request_error: ";
  // Rows give, in order, name, family, follow-up flag, replies, expected code, expected text,
  // request count, and optionally time left and the wall-time bound.
  const GatewayCase cases[] = {
      {"429 with retry-after-ms, then success",
       M,
       false,
       {status(429, kRateLimited, {{"retry-after-ms", "50"}}), ok(kMessagesPlan)},
       {},
       kMessagesPlan,
       2},
      {"429 with a past HTTP-date, then success at once",
       M,
       false,
       {status(429, kRateLimited, {{"retry-after", past}}), ok(kMessagesPlan)},
       {},
       kMessagesPlan,
       2,
       5s,
       200ms},
      {"429 with a date past the time left",
       M,
       false,
       {status(429, kRateLimited, {{"retry-after", future}}), ok(kMessagesPlan)},
       ErrorCode::kDeadlineExceeded,
       "the call timed out",
       1,
       1s,
       500ms},
      {"429 without a hint is not retried",
       M,
       false,
       {status(429, kRateLimited), ok("")},
       ErrorCode::kUnavailable,
       "HTTP 429: rate_limit_error: Slow down",
       1},
      {"429 at the spending cap is not retried",
       M,
       false,
       {status(429,
               R"({"type":"error","error":{"type":"rate_limit_error","message":"Spend cap",)"
               R"("details":{"error_code":"enforced_spend_limit_reached"}}})",
               {{"retry-after-ms", "10"}}),
        ok("")},
       ErrorCode::kUnavailable,
       "HTTP 429: rate_limit_error: Spend cap",
       1},
      {"429 out of quota is not retried",
       C,
       false,
       {status(429, testing::chat_error("insufficient_quota", "You exceeded your quota"),
               {{"retry-after", "1"}}),
        ok("")},
       ErrorCode::kUnavailable,
       "HTTP 429: insufficient_quota: You exceeded your quota",
       1},
      {"529, then success after the backoff",
       M,
       false,
       {status(529, kOverloaded), ok(kMessagesPlan)},
       {},
       kMessagesPlan,
       2},
      {"503 with a hint, then success",
       C,
       false,
       {status(503, "", {{"retry-after-ms", "10"}}), ok(testing::chat_answer("Done.", {}, "stop"))},
       {},
       HasSubstr("Done."),
       2},
      {"500 with a hint, then success",
       M,
       false,
       {status(500, "", {{"retry-after-ms", "10"}}), ok(kMessagesPlan)},
       {},
       kMessagesPlan,
       2},
      {"503 every time: three retries, then the last failure",
       M,
       false,
       {status(503, kOverloaded, {{"retry-after-ms", "5"}})},
       ErrorCode::kUnavailable,
       "HTTP 503: overloaded_error: Overloaded",
       4},
      {"400 is not retried",
       M,
       false,
       {status(400, testing::messages_error("invalid_request_error", "messages: too long"))},
       ErrorCode::kUnavailable,
       bad_request + "messages: too long",
       1},
      {"401 echoing the key",
       C,
       false,
       {status(401, testing::chat_error("invalid_request_error",
                                        std::string("Incorrect API key: ") + kKey + "\nretry",
                                        "invalid_api_key"))},
       ErrorCode::kUnavailable,
       "HTTP 401: invalid_request_error: Incorrect API key: [redacted] retry",
       1},
      {"413 with an HTML page",
       M,
       false,
       {status(413, "<html>Too large</html>", {{"content-type", "text/html"}})},
       ErrorCode::kUnavailable,
       "HTTP 413",
       1},
      {"a long error message is cut",
       M,
       false,
       {status(400, testing::messages_error("invalid_request_error", std::string(500, 'm')))},
       ErrorCode::kUnavailable,
       bad_request + std::string(200 - bad_request.size(), 'm'),
       1},
      {"slow answer past the time left",
       M,
       false,
       {FakeReply{.body = kMessagesPlan, .delay = 2s}},
       ErrorCode::kDeadlineExceeded,
       "the call timed out",
       1,
       300ms,
       600ms},
      {"retry-after longer than the time left",
       M,
       false,
       {status(503, kOverloaded, {{"retry-after", "5"}}), ok(kMessagesPlan)},
       ErrorCode::kDeadlineExceeded,
       "the call timed out",
       1,
       1s,
       500ms},
      {"dropped connection, then success after the backoff",
       M,
       false,
       {FakeReply{.drop_connection = true}, ok(kMessagesPlan)},
       {},
       kMessagesPlan,
       2},
      {"an answer past 8 MiB",
       M,
       false,
       {ok(nine_mib)},
       ErrorCode::kUnavailable,
       "the provider's answer was too large",
       1},
      {"a chunked answer past 8 MiB",
       M,
       false,
       {FakeReply{.body = nine_mib, .chunked = true}},
       ErrorCode::kUnavailable,
       "the provider's answer was too large",
       1},
  };
  // Each row runs with its own fake and gateway.
  for (const auto& c : cases) run(c);
}

// What one call through send() produced: the requests the fake recorded and plan()'s result.
struct Sent {
  std::vector<testing::RecordedRequest> requests;
  Result<std::string> result;
};

// Starts a fake scripted with one success suited to the family and applies extra headers by
// assignment, so a given name replaces an entry of the same spelling in details()' headers.
Sent send(Family family, const ojson& request, std::map<std::string, std::string> headers = {}) {
  auto fake = FakeProvider::start();
  // When the fake cannot start, no request is recorded and its error is returned as the result.
  if (!fake) return {{}, std::unexpected(fake.error())};
  (*fake)->script(
      {ok(family == Family::kMessages ? kMessagesPlan : testing::chat_answer("ok", {}, "stop"))});
  // The base URL is the fake's own, so the gateway talks to it directly.
  auto provider = details(family, (*fake)->base_url());
  // Extra headers are written over details()' headers map before the call.
  for (auto& [name, value] : headers) provider.headers[name] = value;
  // The temporary gateway is destroyed at the end of this statement, closing its connection before
  // the fake's requests are read and before the fake stops.
  auto result = make_http_gateway()->plan(provider, request, 5s, {});
  return {(*fake)->requests(), std::move(result)};
}

// The messages family sends the request body exactly as dumped, authenticates with x-api-key, adds
// the version and content-type headers and the profile's own header, and sends neither
// authorization nor expect.
TEST(HttpGateway, MessagesRequestIsSentAsDumpedWithItsHeaders) {
  const auto request = plan_request();
  const auto sent = send(Family::kMessages, request);
  ASSERT_TRUE(sent.result) << sent.result.error().message();
  ASSERT_EQ(sent.requests.size(), 1u);
  const auto& seen = sent.requests[0];
  EXPECT_EQ(seen.path, "/v1/messages");
  EXPECT_EQ(seen.body, request.dump());
  EXPECT_EQ(seen.header("x-api-key"), kKey);
  EXPECT_EQ(seen.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("x-team"), "blue");
  EXPECT_EQ(seen.header("authorization"), std::nullopt);
  EXPECT_EQ(seen.header("expect"), std::nullopt);
}

// The chat family sends the body request_from_messages produces, turns the tool_result into a tool
// message, and carries the key as a bearer token instead of x-api-key.
TEST(HttpGateway, ChatRequestIsSentTranslatedWithABearerKey) {
  const auto request = plan_request();
  const auto sent = send(Family::kChatCompletions, request);
  ASSERT_TRUE(sent.result) << sent.result.error().message();
  ASSERT_EQ(sent.requests.size(), 1u);
  const auto& seen = sent.requests[0];
  EXPECT_EQ(seen.path, "/v1/chat/completions");
  EXPECT_EQ(seen.body, chat::request_from_messages(request)->dump());
  // Checks that the tool_result answering toolu_1 became a tool message tied to that id.
  EXPECT_THAT(seen.body, HasSubstr(R"({"role":"tool","tool_call_id":"toolu_1")"));
  EXPECT_EQ(seen.header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(seen.header("x-api-key"), std::nullopt);
}

// A server on this machine may take no key: none is sent, and no dummy one is needed.
TEST(HttpGateway, AServerOnThisMachineNeedsNoKey) {
  for (const auto family : {Family::kMessages, Family::kChatCompletions}) {
    // kOptional lets the fake accept requests that carry no key.
    auto fake = FakeProvider::start(FakeProvider::Keys::kOptional);
    ASSERT_TRUE(fake);
    (*fake)->script(
        {ok(family == Family::kMessages ? kMessagesPlan : testing::chat_answer("ok", {}, "stop"))});
    auto provider = details(family, (*fake)->base_url());
    // With an empty key the gateway must send no key header of either kind.
    provider.api_key.clear();
    const auto answered = make_http_gateway()->plan(provider, plan_request(), 5s, {});
    ASSERT_TRUE(answered) << answered.error().message();
    const auto requests = (*fake)->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("x-api-key"), std::nullopt);
    EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
  }
}

// Newer hosted chat models refuse "max_tokens": the profile names the field that carries it.
TEST(HttpGateway, TheTokenLimitTravelsInTheFieldTheProfileNames) {
  auto fake = FakeProvider::start();
  ASSERT_TRUE(fake);
  (*fake)->script({ok(testing::chat_answer("ok", {}, "stop"))});
  auto provider = details(Family::kChatCompletions, (*fake)->base_url());
  provider.token_limit = "max_completion_tokens";
  auto request = plan_request();
  request["max_tokens"] = 4096;
  ASSERT_TRUE(make_http_gateway()->plan(provider, request, 5s, {}));
  // Parsed with plain json since only field presence and value matter; value() returns 0 when the
  // field is absent.
  const auto body = nlohmann::json::parse((*fake)->requests().at(0).body);
  EXPECT_EQ(body.value("max_completion_tokens", 0), 4096);
  EXPECT_FALSE(body.contains("max_tokens"));
}

// A local server's base URL as its documentation gives it ("…/v1") is asked at
// "/v1/chat/completions"; a wrong one fails naming the URL that was asked.
TEST(HttpGateway, ABaseUrlEndingInV1IsAskedOnceAndA404NamesTheUrl) {
  auto fake = FakeProvider::start();
  ASSERT_TRUE(fake);
  (*fake)->script({ok(testing::chat_answer("ok", {}, "stop"))});
  auto provider = details(Family::kChatCompletions, (*fake)->base_url() + "/v1");
  ASSERT_TRUE(make_http_gateway()->plan(provider, plan_request(), 5s, {}));
  provider.base_url = (*fake)->base_url() + "/v2/chat";  // a path the server does not have
  const auto missing = make_http_gateway()->plan(provider, plan_request(), 5s, {});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(),
              StartsWith("HTTP 404 from " + (*fake)->base_url() +
                         "/v2/chat/v1/chat/completions (check base_url)"));
  const auto requests = (*fake)->requests();  // the paths it serves
  // Only the first, successful call is recorded, at the undoubled path.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
}

// With a proxy in the environment, a provider on this machine is still reached directly: the
// proxy would otherwise see its key in clear text.
TEST(HttpGateway, AServerOnThisMachineIsNeverReachedThroughAProxy) {
  auto proxy = FakeProvider::start();
  ASSERT_TRUE(proxy);
  (*proxy)->script({ok(kMessagesPlan)});
  // setenv changes the whole process's environment, so each variable set here is unset again
  // below.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    ::setenv(name, (*proxy)->base_url().c_str(), 1);
  }
  for (const char* name : {"no_proxy", "NO_PROXY"}) ::unsetenv(name);
  const auto sent = send(Family::kMessages, plan_request());
  // The variables are cleared before any assertion, since a failed ASSERT returns early and would
  // leave them set for later tests.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    ::unsetenv(name);
  }
  ASSERT_TRUE(sent.result) << sent.result.error().message();
  EXPECT_EQ(sent.requests.size(), 1u);
  EXPECT_TRUE((*proxy)->requests().empty()) << (*proxy)->requests().front().path;
}

// A profile header whose name differs from the family default only in letter case replaces that
// default: exactly one version header is sent, carrying the profile's value.
TEST(HttpGateway, ProfileHeadersReplaceTheFamilyDefaults) {
  const auto sent =
      send(Family::kMessages, discovery_request(), {{"Anthropic-Version", "2099-01-01"}});
  ASSERT_EQ(sent.requests.size(), 1u);
  std::size_t versions = 0;
  for (const auto& [name, value] : sent.requests[0].headers) {
    // Counts every header same_header_name matches, so two spellings of the same header would
    // count as two.
    versions += testing::same_header_name(name, "anthropic-version");
  }
  EXPECT_EQ(versions, 1u);
  EXPECT_EQ(sent.requests[0].header("anthropic-version"), "2099-01-01");
}

// The caller's own sockets must not wait much longer than 50 ms while the gateway waits, be it
// for a slow answer or through a retry's backoff.
TEST(HttpGateway, PumpRunsAtLeastEvery50MsWhileWaiting) {
  struct Case {
    const char* name;
    std::vector<FakeReply> replies;
  };
  const Case cases[] = {
      {"a slow answer", {FakeReply{.body = kMessagesPlan, .delay = 300ms}}},
      {"a backoff", {status(500), ok(kMessagesPlan)}},
  };
  for (const auto& c : cases) {
    auto fake = FakeProvider::start();
    ASSERT_TRUE(fake);
    (*fake)->script(c.replies);
    auto gateway = make_http_gateway();
    // Seeded with the time before the call and closed with the time after, so the gaps at both
    // ends count too.
    std::vector<SteadyClock::time_point> pumps{SteadyClock::now()};
    const auto result =
        gateway->plan(details(Family::kMessages, (*fake)->base_url()), discovery_request(), 5s,
                      [&] { pumps.push_back(SteadyClock::now()); });
    pumps.push_back(SteadyClock::now());
    gateway.reset();
    EXPECT_TRUE(result) << c.name;
    EXPECT_GE(pumps.size(), 6u) << c.name;
    SteadyClock::duration widest{};
    for (std::size_t i = 1; i < pumps.size(); ++i) {
      widest = std::max(widest, pumps[i] - pumps[i - 1]);
    }
    EXPECT_LT(widest, 120ms) << c.name;  // 50 ms, with room for a busy machine
  }
}

// Both calls go through one gateway; the fake seeing the same client port twice shows the second
// call reused the first call's connection.
TEST(HttpGateway, OneConnectionServesSuccessiveCalls) {
  auto fake = FakeProvider::start();
  ASSERT_TRUE(fake);
  (*fake)->script({ok(kMessagesDiscovery), ok(kMessagesPlan)});
  auto gateway = make_http_gateway();
  const auto provider = details(Family::kMessages, (*fake)->base_url());
  ASSERT_TRUE(gateway->plan(provider, discovery_request(), 5s, {}));
  ASSERT_TRUE(gateway->plan(provider, plan_request(), 5s, {}));
  gateway.reset();
  const auto requests = (*fake)->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].client_port, requests[1].client_port);
}

// The largest millisecond budget must not overflow when turned into a deadline; the call simply
// succeeds.
TEST(HttpGateway, TheLargestTimeLeftWaitsAsLongAsTheClockGoes) {
  auto fake = FakeProvider::start();
  ASSERT_TRUE(fake);
  (*fake)->script({ok(kMessagesPlan)});
  auto gateway = make_http_gateway();
  const auto result = gateway->plan(details(Family::kMessages, (*fake)->base_url()), plan_request(),
                                    std::chrono::milliseconds::max(), {});
  EXPECT_TRUE(result) << result.error().message();
}

// A zero or negative budget fails at once with kDeadlineExceeded, and the fake records no request.
TEST(HttpGateway, NoTimeLeftFailsWithoutTouchingTheNetwork) {
  auto fake = FakeProvider::start();
  ASSERT_TRUE(fake);
  (*fake)->script({ok(kMessagesPlan)});
  auto gateway = make_http_gateway();
  for (const auto left : {0ms, -5ms}) {
    const auto result = gateway->plan(details(Family::kMessages, (*fake)->base_url()),
                                      discovery_request(), left, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), ErrorCode::kDeadlineExceeded);
    EXPECT_EQ(result.error().message(), "the call timed out");
  }
  gateway.reset();
  EXPECT_TRUE((*fake)->requests().empty());
}

// A TLS handshake against a plain HTTP listener fails; the message must start with a fixed phrase,
// stay within 200 characters and not contain the key.
TEST(HttpGateway, TransportFailuresGiveAShortReason) {
  auto fake = FakeProvider::start();
  ASSERT_TRUE(fake);
  // TLS spoken to a plain HTTP listener: the handshake fails, which no retry mends.
  auto provider =
      details(Family::kMessages, "https://127.0.0.1:" + std::to_string((*fake)->port()));
  const auto result = make_http_gateway()->plan(provider, discovery_request(), 5s, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), ErrorCode::kUnavailable);
  EXPECT_THAT(result.error().message(), StartsWith("could not reach the provider: "));
  EXPECT_LE(result.error().message().size(), 200u);
  EXPECT_THAT(result.error().message(), Not(HasSubstr(kKey)));
}

// available() accepts HTTPS anywhere and plain HTTP on the loopback address, requires a key only
// for remote hosts, and rejects other schemes and an out-of-range family; each rejected provider
// must also fail plan() with kInvalidArgument.
TEST(HttpGateway, UnusableProvidersAreRefusedLocally) {
  struct Case {
    ProviderDetails provider;
    bool available;
  };
  const Case cases[] = {
      {details(Family::kMessages, "https://api.example.com"), true},
      {details(Family::kChatCompletions, "http://127.0.0.1:8080"), true},
      {details(Family::kMessages, "http://api.example.com"), false},
      {details(Family::kMessages, "ftp://127.0.0.1"), false},
      {ProviderDetails{.family = Family::kMessages, .base_url = "https://api.example.com"}, false},
      {ProviderDetails{.family = Family::kChatCompletions, .base_url = "http://127.0.0.1:8080"},
       true},
      {ProviderDetails{.family = static_cast<Family>(7), .base_url = "https://h", .api_key = "k"},
       false},
  };
  auto gateway = make_http_gateway();
  for (const auto& c : cases) {
    // available() takes a whole profile, so each provider is wrapped in one with a placeholder id.
    EXPECT_EQ(gateway->available(ProviderProfile{.id = "p", .provider = c.provider}), c.available)
        << c.provider.base_url;
    // Accepted providers point at hosts nothing serves here, so plan() is only called on rejected
    // ones.
    if (c.available) continue;
    // Nothing listens at these addresses: a refusal must come before any connection attempt.
    const auto result = gateway->plan(c.provider, discovery_request(), 5s, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), ErrorCode::kInvalidArgument);
  }
}

}  // namespace
}  // namespace kelp::model
