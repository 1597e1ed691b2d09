// Model provider configuration: which provider the agent plans with, read from a JSON file.
//
// The file is `$KELP_PROVIDER_CONFIG` when set, else `$XDG_CONFIG_HOME/kelp/providers.json`,
// else `~/.config/kelp/providers.json`:
//
//   {"active": "work",
//    "profiles": [{"id": "work", "label": "Work account", "enabled": true,
//                  "tool_discovery": true, "selected_model": "model-a",
//                  "models": [{"id": "model-a"}],
//                  "provider": {"family": "messages" | "chat-completions",
//                               "base_url": "https://…", "api_key_env": "VAR" | "api_key": "…",
//                               "headers": {"name": "value"},
//                               "token_limit": "max_tokens" | "max_completion_tokens",
//                               "ca_file": "/absolute/path.pem"}}]}
//
// Without "base_url", the family's public service is asked (kDefaultMessagesUrl,
// kDefaultChatCompletionsUrl). Without "api_key_env" and "api_key", the family's usual variable
// is read (ANTHROPIC_API_KEY for "messages", OPENAI_API_KEY for "chat-completions"); a server on
// this machine may need no key at all. "token_limit" names the field a chat-completions request
// carries its token limit in (newer hosted models refuse "max_tokens"). "ca_file" names the
// certificate authority for a provider behind a private one (trusted in place of the system's);
// verification always stays on.
//
// Loading never fails: a missing file means no settings; an unreadable or malformed one means no
// settings and a warning naming the file and the fault. Keys and provider details are never
// logged.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelp::model {

enum class Family { kMessages, kChatCompletions };

// What the gateway needs to reach the provider. Handed to it as it is.
inline constexpr const char* kDefaultMessagesUrl = "https://api.anthropic.com";
inline constexpr const char* kDefaultChatCompletionsUrl = "https://api.openai.com/v1";

struct ProviderDetails {
  Family family = Family::kMessages;
  std::string base_url;  // without a trailing "/"; "/v1/…" is appended
  std::string api_key;   // resolved from api_key_env or api_key; empty when neither gave one
  std::map<std::string, std::string> headers;
  // The field of a chat-completions request that carries the token limit.
  std::string token_limit = "max_tokens";
  std::optional<std::string> ca_file;  // an absolute path to PEM certificates
};

struct ModelDescriptor {
  std::string id;
};

struct ProviderProfile {
  std::string id;
  std::string label;
  bool enabled = true;
  bool tool_discovery = false;
  std::optional<std::string> selected_model;
  std::vector<ModelDescriptor> models;
  ProviderDetails provider;

  // The label, or the id when the label is blank.
  std::string display_label() const;
};

class ProviderConfig {
 public:
  // Reads the file named by the environment (above).
  static ProviderConfig load();
  // Reads `path`; the same rules as `load`.
  static ProviderConfig load_from(const std::string& path);
  // The file `load` reads, from the environment; nothing when neither KELP_PROVIDER_CONFIG,
  // XDG_CONFIG_HOME nor HOME is set.
  static std::optional<std::string> default_path();

  // A profile whose base URL would send the key in the clear (plain HTTP to a host other than
  // this machine, see base_url.h) is left out of `profiles()` with a warning.

  // The profile named by "active", when there is one (enabled or not).
  const ProviderProfile* active_profile() const;
  const std::vector<ProviderProfile>& profiles() const { return profiles_; }

 private:
  std::optional<std::string> active_;
  std::vector<ProviderProfile> profiles_;
};

}  // namespace kelp::model
