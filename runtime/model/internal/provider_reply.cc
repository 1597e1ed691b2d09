/*
 * Reads a provider's reply: read_error_body takes type, message and codes from either error body
 * shape for spent_quota, retryable and failure_text, while retry_hint reads the two retry headers
 * through leading_count and parse_http_date and caps any wait at a day. clean_message redacts
 * secrets, cuts the length and blanks control characters. No function keeps state; each works only
 * on what it is handed.
 */
#include "runtime/model/internal/provider_reply.h"

#include <cctype>

#include "runtime/base/json.h"
#include "runtime/base/text.h"
#include "runtime/model/internal/http_date.h"

namespace kelp::model::internal {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// A wait longer than a day is not a hint worth honouring to the millisecond; capping it keeps the
// arithmetic far from overflow.
constexpr long long kMaxHintMs = 24LL * 3600 * 1000;

struct ErrorBody {
  std::string type;
  std::string message;
  std::string code;
  std::string detail_code;
};

std::string string_member(const json& object, const char* name) {
  if (!object.is_object()) return "";
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// A string "error" becomes the message alone; an object gives its string members, with nulls and
// other types read as empty, plus details.error_code when details is an object. Any other body, or
// one without "error", gives nothing.
std::optional<ErrorBody> read_error_body(std::string_view body) {
  auto parsed = kelp::json::parse_untrusted(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto error = parsed->find("error");
  if (error == parsed->end()) return std::nullopt;
  if (error->is_string()) return ErrorBody{.message = error->get<std::string>()};
  if (!error->is_object()) return std::nullopt;
  ErrorBody out{string_member(*error, "type"), string_member(*error, "message"),
                string_member(*error, "code"), ""};
  if (const auto details = error->find("details"); details != error->end()) {
    out.detail_code = string_member(*details, "error_code");
  }
  return out;
}

// Leading decimal digits of `text` (blanks trimmed), as a count capped at kMaxHintMs; an
// optional fraction after a "." is allowed and dropped.
std::optional<long long> leading_count(std::string_view text, bool allow_fraction) {
  text = trim(text);
  std::size_t digits = 0;
  long long value = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
    // Capping at every step keeps value*10 under about 8.7e8, so "99999999999999999999" reads as
    // 86400000 without overflowing.
    value = std::min(kMaxHintMs, value * 10 + (text[digits] - '0'));
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  std::string_view rest = text.substr(digits);
  if (allow_fraction && rest.starts_with('.')) {
    rest.remove_prefix(1);
    while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front()))) {
      rest.remove_prefix(1);
    }
  }
  // Anything left over, such as ".5" when no fraction is allowed or the sign in "-1", refuses the
  // whole value.
  if (!rest.empty()) return std::nullopt;
  return value;
}

std::optional<milliseconds> retry_after(std::string_view value,
                                        std::chrono::system_clock::time_point now) {
  if (auto seconds = leading_count(value, false)) {
    // leading_count has already capped the count, so *seconds*1000 is at most 8.64e10; the min
    // brings it down to 86400000 ms.
    return milliseconds(std::min(kMaxHintMs, *seconds * 1000));
  }
  const auto date = parse_http_date(trim(value));
  if (!date) return std::nullopt;
  if (*date <= now) return milliseconds(0);
  // Rounded up so a sub-millisecond remainder never gives a wait that ends before the date.
  const auto wait = std::chrono::ceil<milliseconds>(*date - now);
  return std::min(wait, milliseconds(kMaxHintMs));
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string redact(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, at)) {
      out.replace(at, secret.size(), "[redacted]");
      // Steps past the 10-character replacement, so the search never matches inside text it just
      // inserted.
      at += 10;
    }
  }
  return out;
}

}  // namespace

std::optional<milliseconds> retry_hint(const Reply& reply,
                                       std::chrono::system_clock::time_point now) {
  if (reply.retry_after) {
    // A retry-after that does not parse falls through to retry-after-ms: "soon" with "50" gives 50
    // ms.
    if (auto wait = retry_after(*reply.retry_after, now)) return wait;
  }
  if (reply.retry_after_ms) {
    if (auto ms = leading_count(*reply.retry_after_ms, true)) return milliseconds(*ms);
  }
  return std::nullopt;
}

bool spent_quota(std::string_view body) {
  const auto error = read_error_body(body);
  return error && (error->type == "insufficient_quota" || error->code == "insufficient_quota" ||
                   error->detail_code == "enforced_spend_limit_reached");
}

bool retryable(const Reply& reply, bool has_hint) {
  switch (reply.status) {
    case 500:
    case 502:
    case 503:
    case 504:
    case 529:
      return true;
    case 429:
      return has_hint && !spent_quota(reply.body);
    default:
      return false;
  }
}

std::string failure_text(const Reply& reply) {
  std::string text = "HTTP " + std::to_string(reply.status);
  const auto error = read_error_body(reply.body);
  if (!error) return text;
  // A null or missing type falls back to the code: type null with code "rate_limit_exceeded" gives
  // "HTTP 429: rate_limit_exceeded: Slow down".
  const std::string& type = error->type.empty() ? error->code : error->type;
  if (!type.empty()) text += ": " + type;
  if (!error->message.empty()) text += ": " + error->message;
  return text;
}

std::string clean_message(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out = redact(text, secrets);
  // Redacting before the cut means a secret straddling the limit is replaced whole, never left
  // half visible.
  out.resize(byte_offset(out, kMaxMessageChars));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (is_control(c)) out[i] = ' ';
    // C1 controls, U+0080 to U+009F, are two bytes in UTF-8.
    if (c == 0xc2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) < 0xa0 &&
        static_cast<unsigned char>(out[i + 1]) >= 0x80) {
      // The pair becomes one space, so the string shrinks by a byte and the next pass at i+1 looks
      // at the byte that followed the pair.
      out.replace(i, 2, " ");
    }
  }
  return out;
}

}  // namespace kelp::model::internal
