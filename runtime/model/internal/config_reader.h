// Reads the provider configuration's JSON into profiles, checking every field's type. Keys are
// not resolved and addresses not judged here: that is provider_config.cc's job.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/model/provider_config.h"

namespace kelp::model::internal {

// A profile as the file writes it, with its key's two possible sources.
struct ProfileEntry {
  ProviderProfile profile;  // provider.api_key still empty
  std::optional<std::string> key_env;
  std::optional<std::string> file_key;
};

struct ConfigEntries {
  std::optional<std::string> active;
  std::vector<ProfileEntry> profiles;
};

// kMalformed naming the field at fault ("profiles[1].provider.family is not a known family")
// for a wrong type, a missing required field, an unknown family, a repeated profile id or a
// header that is not a valid HTTP field. Messages name fields, never their values.
[[nodiscard]] kelp::Result<ConfigEntries> read_config(const nlohmann::json& document);

}  // namespace kelp::model::internal
