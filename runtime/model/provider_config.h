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
//                               "headers": {"name": "value"}}}]}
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
struct ProviderDetails {
  Family family = Family::kMessages;
  std::string base_url;  // without a trailing "/"; "/v1/…" is appended
  std::string api_key;   // resolved from api_key_env or api_key; empty when neither gave one
  std::map<std::string, std::string> headers;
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
