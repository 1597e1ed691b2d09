// The libcurl gateway: the only file that knows curl. One easy handle and one multi handle live
// as long as the gateway; the multi handle's connection pool keeps the provider's connection
// open between calls.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/base/log.h"
#include "runtime/model/base_url.h"
#include "runtime/model/chat_completions.h"
#include "runtime/model/gateway.h"
#include "runtime/model/internal/provider_reply.h"

namespace kelp::model {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const log::Target kGatewayLog("kelp_model::gateway");

constexpr std::size_t kMaxAnswerBytes = 8u << 20;
constexpr milliseconds kPumpInterval = 50ms;
constexpr int kMaxRetries = 3;
constexpr std::array<milliseconds, kMaxRetries> kBackoff{250ms, 500ms, 1000ms};
constexpr std::size_t kMaxHintHeaderBytes = 256;

std::unexpected<Error> timed_out() {
  return fail(ErrorCode::kDeadlineExceeded, "the call timed out");
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// What one call sends, the same for each of its attempts.
struct Outgoing {
  std::string url;
  std::string body;
  HeaderList headers;
  std::vector<std::string> secrets;  // texts no error message may carry
  bool direct = false;               // never through a proxy (a server on this machine)
  std::optional<std::string> ca_file;  // the authorities to trust, in place of the system's
};

// What one attempt gathered. Its address is handed to curl for the attempt's duration.
struct Attempt {
  CURLcode code = CURLE_OK;
  internal::Reply reply;
  bool answered = false;  // a byte of the response arrived
  bool too_large = false;
  char error_text[CURL_ERROR_SIZE] = {};
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& attempt = *static_cast<Attempt*>(user);
  const std::size_t bytes = size * count;
  attempt.answered = true;
  if (attempt.reply.body.size() + bytes > kMaxAnswerBytes) {
    attempt.too_large = true;
    return 0;  // any count but `bytes` ends the transfer
  }
  attempt.reply.body.append(data, bytes);
  return bytes;
}

bool header_named(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

std::string header_value(std::string_view line, std::size_t name_size) {
  std::string_view value = line.substr(name_size + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
    value.remove_suffix(1);
  }
  return std::string(value.substr(0, kMaxHintHeaderBytes));
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& attempt = *static_cast<Attempt*>(user);
  const std::string_view line(data, size * count);
  attempt.answered = true;
  if (line.starts_with("HTTP/")) {  // a new response (after "100 Continue", say) starts afresh
    attempt.reply.retry_after.reset();
    attempt.reply.retry_after_ms.reset();
  } else if (header_named(line, "retry-after")) {
    attempt.reply.retry_after = header_value(line, 11);
  } else if (header_named(line, "retry-after-ms")) {
    attempt.reply.retry_after_ms = header_value(line, 14);
  }
  return size * count;
}

// Now plus `time_left`, or the clock's last time point when that lies past it: the largest
// timeouts a person may give do not fit the clock's nanoseconds.
SteadyClock::time_point deadline_after(milliseconds time_left) {
  const auto now = SteadyClock::now();
  const auto room = std::chrono::floor<milliseconds>(SteadyClock::time_point::max() - now);
  if (time_left >= room) return SteadyClock::time_point::max();
  return now + time_left;
}

long timeout_ms(SteadyClock::duration left) {
  const auto ms = std::chrono::ceil<milliseconds>(left).count();
  return static_cast<long>(std::clamp<long long>(ms, 1, LONG_MAX));
}

// The easy and multi handles of one gateway. Every option is set afresh for each attempt and
// cleared after it; the connections stay in the multi handle's pool.
class Connection {
 public:
  Connection() : easy_(curl_easy_init()), multi_(curl_multi_init()) {}
  bool ready() const { return easy_ && multi_; }

  // Runs one attempt to its end, calling `pump` at least every 50 ms. kInternal when curl's
  // multi interface itself fails; every other outcome is in `attempt`.
  Result<void> run(const Outgoing& out, SteadyClock::duration left, const Pump& pump,
                   Attempt& attempt) {
    set_options(out, left, attempt);
    if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK) {
      curl_easy_reset(easy_.get());
      return fail(ErrorCode::kInternal, "the HTTP client could not start a transfer");
    }
    const Detach detach{*this};
    KELP_TRY(drive(pump));
    attempt.code = finished_code();
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &attempt.reply.status);
    return {};
  }

 private:
  struct Detach {
    Connection& connection;
    ~Detach() {
      curl_multi_remove_handle(connection.multi_.get(), connection.easy_.get());
      curl_easy_reset(connection.easy_.get());
    }
  };

  void set_options(const Outgoing& out, SteadyClock::duration left, Attempt& attempt) {
    CURL* easy = easy_.get();
    curl_easy_setopt(easy, CURLOPT_URL, out.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A proxy named by the environment would see a local server's key in clear text.
    if (out.direct) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    if (out.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, out.ca_file->c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, out.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(out.body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, out.headers.get());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "kelp-agent");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms(left));
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &attempt);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &attempt);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, attempt.error_text);
  }

  Result<void> drive(const Pump& pump) {
    for (;;) {
      int running = 0;
      CURLMcode code = curl_multi_perform(multi_.get(), &running);
      if (code == CURLM_OK && running == 0) return {};
      if (code == CURLM_OK) {
        code = curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(kPumpInterval.count()),
                               nullptr);
      }
      if (code != CURLM_OK) {
        return fail(ErrorCode::kInternal,
                    std::string("the HTTP client failed: ") + curl_multi_strerror(code));
      }
      if (pump) pump();
    }
  }

  CURLcode finished_code() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    return CURLE_OK;
  }

  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
};

// Transport failures that happen before the provider said anything, so the request never ran.
bool retryable_transport(const Attempt& attempt) {
  if (attempt.answered) return false;
  switch (attempt.code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return true;
    default:
      return false;
  }
}

// How an attempt ended: a body to keep, or a failure that may be worth another attempt.
struct Verdict {
  std::optional<Error> failure;
  bool retry = false;
  std::optional<milliseconds> hint;
};

Verdict judge_transport(const Attempt& attempt, const Outgoing& out) {
  if (attempt.code == CURLE_OPERATION_TIMEDOUT) return {timed_out().error()};
  if (attempt.too_large || attempt.code == CURLE_FILESIZE_EXCEEDED) {
    return {Error(ErrorCode::kUnavailable, "the provider's answer was too large")};
  }
  const std::string reason = attempt.error_text[0] != '\0' ? std::string(attempt.error_text)
                                                           : curl_easy_strerror(attempt.code);
  return {Error(ErrorCode::kUnavailable,
                internal::clean_message("could not reach the provider: " + reason, out.secrets)),
          retryable_transport(attempt)};
}

Verdict judge(const Attempt& attempt, const Outgoing& out) {
  if (attempt.code != CURLE_OK) return judge_transport(attempt, out);
  const auto& reply = attempt.reply;
  if (reply.status >= 200 && reply.status < 300) return {};
  const auto hint = internal::retry_hint(reply, std::chrono::system_clock::now());
  auto text = internal::failure_text(reply);
  // A wrong base URL is the usual cause: the failure names what was asked, before any detail.
  if (reply.status == 404) {
    text.insert(std::string_view("HTTP 404").size(), " from " + out.url + " (check base_url)");
  }
  return {Error(ErrorCode::kUnavailable, internal::clean_message(text, out.secrets)),
          internal::retryable(reply, hint.has_value()), hint};
}

void wait_pumping(milliseconds wait, const Pump& pump) {
  const auto until = SteadyClock::now() + wait;
  for (auto left = until - SteadyClock::now(); left > 0ms; left = until - SteadyClock::now()) {
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(left, kPumpInterval));
    if (pump) pump();
  }
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The family's own headers, each replaced by a profile header of the same name, then the other
// profile headers. "Expect:" keeps curl from waiting for "100 Continue" on large requests.
HeaderList header_list(const ProviderDetails& provider) {
  std::vector<std::pair<std::string, std::string>> headers;
  // A server on this machine may take no key: none is sent then.
  if (provider.family == Family::kMessages) {
    headers = {{"anthropic-version", "2023-06-01"}};
    if (!provider.api_key.empty()) headers.insert(headers.begin(), {"x-api-key", provider.api_key});
  } else if (!provider.api_key.empty()) {
    headers = {{"authorization", "Bearer " + provider.api_key}};
  }
  headers.emplace_back("content-type", "application/json");
  for (const auto& [name, value] : provider.headers) {
    const auto same = std::find_if(headers.begin(), headers.end(),
                                   [&](const auto& h) { return same_name(h.first, name); });
    if (same != headers.end()) {
      same->second = value;
    } else {
      headers.emplace_back(name, value);
    }
  }
  HeaderList list(curl_slist_append(nullptr, "Expect:"));
  for (const auto& [name, value] : headers) {
    if (value.find_first_of("\r\n") != std::string::npos) continue;
    // "name;" sends an empty value; "name:" would remove the header.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    if (curl_slist* grown = curl_slist_append(list.get(), line.c_str())) {
      list.release();
      list.reset(grown);
    }
  }
  return list;
}

std::vector<std::string> secrets_of(const ProviderDetails& provider) {
  std::vector<std::string> secrets{provider.api_key};
  for (const auto& [name, value] : provider.headers) secrets.push_back(value);
  if (const auto query = provider.base_url.find('?'); query != std::string::npos) {
    secrets.push_back(provider.base_url.substr(query + 1));
  }
  return secrets;
}

Result<std::string> request_body(const ProviderDetails& provider,
                                 const nlohmann::ordered_json& request) {
  if (provider.family == Family::kMessages) {
    return request.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  KELP_ASSIGN_OR_RETURN(auto chat, chat::request_from_messages(request));
  if (provider.token_limit != "max_tokens" && chat.contains("max_tokens")) {
    chat[provider.token_limit] = chat["max_tokens"];
    chat.erase("max_tokens");
  }
  return chat.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<Outgoing> outgoing(const ProviderDetails& provider, const nlohmann::ordered_json& request) {
  Outgoing out;
  KELP_ASSIGN_OR_RETURN(out.body, request_body(provider, request));
  out.url = provider.family == Family::kMessages ? provider.base_url + "/v1/messages"
                                                 : chat_completions_endpoint(provider.base_url);
  out.headers = header_list(provider);
  out.secrets = secrets_of(provider);
  out.direct = base_url_on_this_machine(provider.base_url);
  out.ca_file = provider.ca_file;
  return out;
}

Result<std::string> answer(const ProviderDetails& provider, std::string body) {
  if (provider.family == Family::kMessages) return body;
  KELP_ASSIGN_OR_RETURN(auto messages, chat::answer_from_chat(body));
  return messages.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<void> check_usable(const ProviderDetails& provider) {
  if (provider.family != Family::kMessages && provider.family != Family::kChatCompletions) {
    return fail(ErrorCode::kInvalidArgument, "the provider's family is not known");
  }
  if (!base_url_usable(provider.base_url)) {
    return fail(ErrorCode::kInvalidArgument,
                "the provider's address is not https, nor http to this machine");
  }
  if (provider.api_key.empty() && !base_url_on_this_machine(provider.base_url)) {
    return fail(ErrorCode::kInvalidArgument, "the provider has no key");
  }
  return {};
}

class HttpGateway final : public ModelGateway {
 public:
  bool available(const ProviderProfile& profile) const override {
    return check_usable(profile.provider).has_value();
  }

  Result<std::string> plan(const ProviderDetails& provider, const nlohmann::ordered_json& request,
                           milliseconds time_left, const Pump& pump) override {
    if (time_left <= 0ms) return timed_out();
    const auto deadline = deadline_after(time_left);
    if (!connection_.ready()) {
      return fail(ErrorCode::kInternal, "the HTTP client could not start");
    }
    KELP_TRY(check_usable(provider));
    KELP_ASSIGN_OR_RETURN(const auto out, outgoing(provider, request));
    for (int retry = 0;; ++retry) {
      const auto left = deadline - SteadyClock::now();
      if (left <= 0ms) return timed_out();
      Attempt attempt;
      KELP_TRY(connection_.run(out, left, pump, attempt));
      Verdict verdict = judge(attempt, out);
      if (!verdict.failure) return answer(provider, std::move(attempt.reply.body));
      if (!verdict.retry || retry == kMaxRetries) return std::unexpected(*verdict.failure);
      const milliseconds wait = verdict.hint.value_or(backoff(retry));
      if (SteadyClock::now() + wait >= deadline) return timed_out();
      kGatewayLog.debug("the provider call will be tried again", log::field("retry", retry + 1),
                        log::field("status", attempt.reply.status),
                        log::field("wait_ms", wait.count()));
      wait_pumping(wait, pump);
    }
  }

 private:
  // The retry's base wait and up to a quarter more, so that many clients do not return at once.
  milliseconds backoff(int retry) {
    const milliseconds base = kBackoff[static_cast<std::size_t>(retry)];
    std::uniform_int_distribution<long long> jitter(0, base.count() / 4);
    return base + milliseconds(jitter(random_));
  }

  Connection connection_;
  std::minstd_rand random_{std::random_device{}()};
};

}  // namespace

std::unique_ptr<ModelGateway> make_http_gateway() {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_unique<HttpGateway>();
}

}  // namespace kelp::model
