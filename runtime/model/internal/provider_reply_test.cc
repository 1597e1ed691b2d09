/*
 * Table tests for HTTP-date parsing and the reply helpers: each case feeds one input, compares the
 * result with a written expectation, and streams the input into the failure message. kDate is the
 * shared instant from which dates and waits are measured.
 */
#include "runtime/model/internal/provider_reply.h"

#include <gtest/gtest.h>

#include "runtime/base/text.h"
#include "runtime/model/internal/http_date.h"

namespace kelp::model::internal {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// Sun, 06 Nov 1994 08:49:37 GMT
const system_clock::time_point kDate{seconds(784111777)};

// "Sunday, 01-Jan-31" checks the short-year rule: 31 is below 70, so the year is 2031, whose first
// second is 22280 days after the epoch, 1924992000 s.
TEST(HttpDate, AllThreeFormsReadTheSameInstant) {
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    EXPECT_EQ(parse_http_date(text), kDate) << text;
  }
  EXPECT_EQ(parse_http_date("Thu, 01 Jan 1970 00:00:00 GMT"), system_clock::time_point{});
  EXPECT_EQ(parse_http_date("Wednesday, 01-Jan-31 00:00:00 GMT"),
            system_clock::time_point{seconds(1924992000)});
}

// Each text breaks one rule: too few tokens, no leading weekday, a nonexistent date, an hour or a
// minute out of range, a zone other than GMT, an unknown month, a one-digit hour, a token after
// GMT, a repeated month, and a five-digit day.
TEST(HttpDate, OtherTextIsRefused) {
  for (const char* text :
       {"", "120", "Sun, 06 Nov 1994", "06 Nov 1994 08:49:37 GMT", "Sun, 31 Feb 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:61:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 PST", "Sun, 06 Foo 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 8:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT extra",
        "Sun, 06 Nov Nov 08:49:37 GMT", "Sun, 99999 Nov 1994 08:49:37 GMT"}) {
    EXPECT_EQ(parse_http_date(text), std::nullopt) << text;
  }
}

TEST(RetryHint, HeadersGiveTheWait) {
  struct Case {
    std::optional<std::string> after;
    std::optional<std::string> after_ms;
    std::optional<milliseconds> wait;
  };
  // Thirty seconds before kDate, so a date of kDate asks for 30000 ms, and 08:49:00, seven seconds
  // before now, is already past.
  const auto now = kDate - seconds(30);
  const Case cases[] = {
      {"120", std::nullopt, milliseconds(120000)},
      {" 2 ", std::nullopt, milliseconds(2000)},
      {"0", std::nullopt, milliseconds(0)},
      {"Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt, milliseconds(30000)},
      {"Sun, 06 Nov 1994 08:49:00 GMT", std::nullopt, milliseconds(0)},  // already past
      {"99999999999999999999", std::nullopt, milliseconds(86400000)},    // capped at a day
      {std::nullopt, "50", milliseconds(50)},
      {std::nullopt, "12.7", milliseconds(12)},
      {"3", "50", milliseconds(3000)},
      {"soon", "50", milliseconds(50)},
      {"-1", std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt},
      {std::nullopt, "fast", std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // retry_hint reads only the two headers, so the status does not change the outcome.
    const Reply reply{.status = 429, .retry_after = c.after, .retry_after_ms = c.after_ms};
    EXPECT_EQ(retry_hint(reply, now), c.wait)
        << c.after.value_or("-") << " / " << c.after_ms.value_or("-");
  }
}

TEST(Retryable, OnlyPassingFaultsAreTriedAgain) {
  struct Case {
    long status;
    std::string body;
    bool hint;
    bool retry;
  };
  const std::string rate =
      R"({"type":"error","error":{"type":"rate_limit_error","message":"slow"}})";
  // The 429 rows separate a rate limit, which is retried when a hint is present, from the three
  // forms of spent quota, which a hint does not rescue. The 501 row shows that not every 5xx
  // status is retried.
  const Case cases[] = {
      {500, "", false, true},
      {502, "", false, true},
      {503, "", false, true},
      {504, "", false, true},
      {529, R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})", false,
       true},
      {429, rate, true, true},
      {429, rate, false, false},
      {429, R"({"error":{"message":"quota","type":"insufficient_quota","code":null}})", true,
       false},
      {429, R"({"error":{"message":"quota","type":"requests","code":"insufficient_quota"}})", true,
       false},
      {429,
       R"({"error":{"message":"cap","details":{"error_code":"enforced_spend_limit_reached"}}})",
       true, false},
      {400, "", true, false},
      {401, "", true, false},
      {403, "", true, false},
      {404, "", true, false},
      {413, "", true, false},
      {501, "", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retryable(Reply{.status = c.status, .body = c.body}, c.hint), c.retry)
        << c.status << " " << c.body << " hint=" << c.hint;
  }
}

TEST(FailureText, ErrorBodiesOfBothFamiliesAreRead) {
  struct Case {
    long status;
    std::string body;
    std::string text;
  };
  // Covers the messages-family body, the chat-completions body with a type and with a null type
  // falling back to its code, a plain-string error, and bodies that give only the status: an empty
  // error object, a numeric error, HTML, empty text and a top-level array.
  const Case cases[] = {
      {400,
       R"({"type":"error","error":{"type":"invalid_request_error","message":"max_tokens: required"}})",
       "HTTP 400: invalid_request_error: max_tokens: required"},
      {401,
       R"({"error":{"message":"Bad key","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})",
       "HTTP 401: invalid_request_error: Bad key"},
      {429, R"({"error":{"message":"Slow down","type":null,"code":"rate_limit_exceeded"}})",
       "HTTP 429: rate_limit_exceeded: Slow down"},
      {404, R"({"error":"no such model"})", "HTTP 404: no such model"},
      {500, R"({"error":{"message":"oops"}})", "HTTP 500: oops"},
      {500, R"({"error":{}})", "HTTP 500"},
      {502, R"({"error":7})", "HTTP 502"},
      {413, "<html><body>Request Entity Too Large</body></html>", "HTTP 413"},
      {503, "", "HTTP 503"},
      {400, R"(["error"])", "HTTP 400"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_text(Reply{.status = c.status, .body = c.body}), c.text) << c.body;
  }
}

TEST(CleanMessage, SecretsControlsAndLengthAreHandled) {
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string clean;
  };
  // The empty secret is skipped. "\xc2\x85" is a C1 control that collapses to one space, while
  // "\xc3\xa9" is an ordinary letter and is kept.
  const Case cases[] = {
      {"bad key sk-123 (sk-123)", {"sk-123", ""}, "bad key [redacted] ([redacted])"},
      {"line\none\ttab\r\x7f", {}, "line one tab  "},
      {"c1 \xc2\x85 end \xc3\xa9", {}, "c1   end \xc3\xa9"},
      {std::string(300, 'a'), {}, std::string(200, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_message(c.text, c.secrets), c.clean) << c.text;

  // 250 two-byte letters are cut to 200 characters, which is 400 bytes, so the limit counts
  // characters, not bytes.
  std::string accented;
  for (int i = 0; i < 250; ++i) accented += "\xc3\xa9";
  const std::string cut = clean_message(accented, {});
  EXPECT_EQ(scalar_count(cut), kMaxMessageChars);
  EXPECT_EQ(cut.size(), 2 * kMaxMessageChars);
  // A secret past the cut is still redacted, not half shown.
  EXPECT_EQ(clean_message(std::string(195, 'x') + "sk-123456", {"sk-123456"}),
            std::string(195, 'x') + "[reda");
}

}  // namespace
}  // namespace kelp::model::internal
