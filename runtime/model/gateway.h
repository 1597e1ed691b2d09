// The model gateway: sends one planning request to the configured provider and gives back the
// answer in the Messages shape, whichever family the provider speaks.
//
// The request is what the conversation builds: "model", "max_tokens", "system", "tools" and
// "messages" with text, tool_use and tool_result blocks. A chat-completions provider gets it
// translated, and its answer is translated back, so the caller always reads "content" (text and
// tool_use blocks, each tool_use with an object "input") and "stop_reason" ("tool_use",
// "end_turn", "max_tokens", "refusal", or the provider's own value).
//
// The whole call, retries included, stays inside `time_left`. While it waits on the network it
// calls `pump` at least every 50 ms, so the caller can keep reading its own sockets.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "runtime/base/error.h"
#include "runtime/model/provider_config.h"

namespace kelp::model {

using Pump = std::function<void()>;

class ModelGateway {
 public:
  virtual ~ModelGateway() = default;

  // True when this gateway can serve the profile: a known family, a usable base URL and a key.
  // A local check; it never touches the network.
  virtual bool available(const ProviderProfile& profile) const = 0;

  // Sends `request` and returns the response body (Messages shape) as text. Errors:
  //  - kDeadlineExceeded "the call timed out" when the time left runs out, before or during a
  //    call, or when a retry's wait would pass it;
  //  - kUnavailable for a provider that turned the request away (non-2xx) or could not be
  //    reached; the message is "HTTP {status}: {type}: {message}" for a JSON error body,
  //    "HTTP {status}" otherwise, or the transport's short reason; at most 200 characters;
  //  - kMalformed for a chat-completions answer that cannot be translated;
  //  - kInvalidArgument, before anything is sent, for a provider `available` would refuse or a
  //    request the chat-completions family cannot carry (see chat_completions.h);
  //  - kInternal when the HTTP client itself fails.
  // A request is tried again, at most three times, after a 429 that carries a retry hint and is
  // not about a spent quota, after 500, 502, 503, 504 and 529, and after a connection that
  // failed before any byte of an answer; the wait is the provider's hint ("retry-after",
  // "retry-after-ms") or 250 ms, 500 ms, 1 s with jitter. Answers beyond 8 MiB are refused
  // (kUnavailable "the provider's answer was too large").
  // Never carries the key, headers or the URL's query in a message.
  [[nodiscard]] virtual kelp::Result<std::string> plan(const ProviderDetails& provider,
                                                       const nlohmann::ordered_json& request,
                                                       std::chrono::milliseconds time_left,
                                                       const Pump& pump) = 0;
};

// The HTTPS gateway (libcurl). One connection is kept alive between calls of one gateway, so a
// conversation's turns reuse it.
std::unique_ptr<ModelGateway> make_http_gateway();

}  // namespace kelp::model
