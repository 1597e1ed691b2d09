// Base URLs of model providers: which ones the agent may send a key to, and their normal form.
//
// A key travels only over TLS, or over plain HTTP to this machine (127.0.0.0/8, ::1, localhost),
// where a local model server listens.
#pragma once

#include <string>
#include <string_view>

namespace kelp::model {

enum class BaseUrlKind {
  kHttps,         // "https://host…"
  kLoopbackHttp,  // "http://" to 127.0.0.0/8, [::1] or localhost
  kRefused,       // plain HTTP to another host, another scheme, or no host
};

// Classifies `url` by its scheme (case-insensitive) and host. User information before an "@" is
// skipped; a port is allowed. Never touches the network or the resolver.
BaseUrlKind classify_base_url(std::string_view url);

inline bool base_url_usable(std::string_view url) {
  return classify_base_url(url) != BaseUrlKind::kRefused;
}

// Whether `url` names this machine (127.0.0.0/8, [::1] or localhost), by either scheme: such a
// request never goes through a proxy, whatever the environment says.
bool base_url_on_this_machine(std::string_view url);

// Where a chat-completions provider at `base_url` (trimmed) is asked: the URL itself when it
// already names the endpoint (ends in "/chat/completions", whatever its version segment), the URL
// and "/chat/completions" when it ends in "/v1" (as local servers document their base URL), else
// the URL and "/v1/chat/completions".
std::string chat_completions_endpoint(std::string_view base_url);

// `url` without the trailing "/" characters, so that "/v1/…" can be appended.
std::string trim_base_url(std::string_view url);

}  // namespace kelp::model
