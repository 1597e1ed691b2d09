// What a provider's reply to one attempt says, apart from a successful body: the error text a
// failed reply gives, the wait it asks for, and whether another attempt may succeed. Pure: the
// gateway hands in what the transfer gathered.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::model::internal {

// Error messages are cut to this many characters.
inline constexpr std::size_t kMaxMessageChars = 200;

struct Reply {
  long status = 0;
  std::string body;
  std::optional<std::string> retry_after;     // the "retry-after" header's value
  std::optional<std::string> retry_after_ms;  // the "retry-after-ms" header's value
};

// The wait the reply asks for: "retry-after" as delta-seconds or an HTTP-date (a date already
// past asks for no wait), else "retry-after-ms" (whole milliseconds; a fraction is dropped).
// Nothing when neither header is present and parses. `now` is the wall-clock time.
std::optional<std::chrono::milliseconds> retry_hint(const Reply& reply,
                                                    std::chrono::system_clock::time_point now);

// True when the error body says a quota or spending limit is used up, which waiting will not
// change: error.type or error.code "insufficient_quota", or error.details.error_code
// "enforced_spend_limit_reached".
bool spent_quota(std::string_view body);

// True for a failed reply another attempt may turn around: 500, 502, 503, 504, 529, and 429 when
// it carries a retry hint and does not report a spent quota.
bool retryable(const Reply& reply, bool has_hint);

// "HTTP {status}: {type}: {message}" for a JSON error body of either family
// ({"type":"error","error":{"type","message"}} or {"error":{"message","type"|"code"}}),
// "HTTP {status}: {text}" for {"error":"text"}, and "HTTP {status}" for any other body.
std::string failure_text(const Reply& reply);

// `text` made fit for an error message: every occurrence of a non-empty secret replaced by
// "[redacted]", then cut to its first kMaxMessageChars characters, then control characters
// replaced by blanks.
std::string clean_message(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace kelp::model::internal
