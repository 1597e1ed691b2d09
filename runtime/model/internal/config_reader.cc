/*
 * Turns a parsed JSON configuration into ConfigEntries: an optional active profile id and a list
 * of profile entries, each with provider details, models and the places its key may come from.
 * read_config checks the top level and hands the profiles array to read_profiles, which reads each
 * element through read_profile and read_provider and rejects a repeated id. Each reader stops at
 * the first problem and returns a kMalformed error whose message starts with a dotted path such as
 * profiles[2].provider.family. Absent and null members are treated alike, so optional fields take
 * their defaults either way.
 */
#include "runtime/model/internal/config_reader.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string_view>

namespace kelp::model::internal {
namespace {

using nlohmann::json;

// The message is the path, a space, then the problem, e.g. "profiles[0].id is missing".
std::unexpected<Error> bad(const std::string& where, std::string_view what) {
  return fail(ErrorCode::kMalformed, where + " " + std::string(what));
}

// join("", "active") gives "active"; join("profiles[0]", "id") gives "profiles[0].id".
std::string join(const std::string& where, const char* name) {
  return where.empty() ? std::string(name) : where + "." + name;
}

// The member `name` of `object`; nothing when it is absent or null.
const json* member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Absent or null gives nullopt; any other non-string is an error; an empty string is returned as
// it is.
Result<std::optional<std::string>> optional_string(const json& object, const char* name,
                                                   const std::string& where) {
  const json* value = member(object, name);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) return bad(join(where, name), "is not a string");
  return value->get<std::string>();
}

// An empty string counts as missing, so required fields are always non-empty.
Result<std::string> required_string(const json& object, const char* name,
                                    const std::string& where) {
  KELP_ASSIGN_OR_RETURN(auto value, optional_string(object, name, where));
  if (!value || value->empty()) return bad(join(where, name), "is missing");
  return *value;
}

// Only absent or null takes the fallback; a string such as "true" is an error.
Result<bool> optional_bool(const json& object, const char* name, bool fallback,
                           const std::string& where) {
  const json* value = member(object, name);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) return bad(join(where, name), "is not true or false");
  return value->get<bool>();
}

// Only the two spelled names are accepted; any other string, including a different letter case, is
// rejected.
Result<Family> read_family(const json& provider, const std::string& where) {
  KELP_ASSIGN_OR_RETURN(auto name, required_string(provider, "family", where));
  if (name == "messages") return Family::kMessages;
  if (name == "chat-completions") return Family::kChatCompletions;
  return bad(where + ".family", "is not a known family");
}

// Letters, digits and the listed punctuation are allowed in a header name; the cast to unsigned
// char avoids passing a negative value to isalnum.
bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Rejecting CR, LF and NUL in values stops one configured value from ending its header line and
// starting another.
bool valid_header(const std::string& name, const std::string& value) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_token_char) &&
         std::none_of(value.begin(), value.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Absent headers give an empty map; names keep their spelling and are not case-folded here.
Result<std::map<std::string, std::string>> read_headers(const json& provider,
                                                        const std::string& where) {
  std::map<std::string, std::string> headers;
  const json* object = member(provider, "headers");
  if (object == nullptr) return headers;
  if (!object->is_object()) return bad(where + ".headers", "is not an object");
  for (const auto& [name, value] : object->items()) {
    if (!value.is_string() || !valid_header(name, value.get<std::string>())) {
      return bad(where + ".headers", "holds a header that is not a valid HTTP field");
    }
    headers.emplace(name, value.get<std::string>());
  }
  return headers;
}

// Family is read first because the default base URL depends on it; token_limit defaults to
// max_tokens; ca_file must start with a slash. Both key sources are stored without choosing
// between them.
Result<void> read_provider(const json& profile, const std::string& outer, ProfileEntry& entry) {
  const std::string where = outer + ".provider";
  const json* provider = member(profile, "provider");
  if (provider == nullptr || !provider->is_object()) return bad(where, "is not an object");
  auto& details = entry.profile.provider;
  KELP_ASSIGN_OR_RETURN(details.family, read_family(*provider, where));
  KELP_ASSIGN_OR_RETURN(auto base_url, optional_string(*provider, "base_url", where));
  details.base_url = base_url.value_or(
      details.family == Family::kMessages ? kDefaultMessagesUrl : kDefaultChatCompletionsUrl);
  KELP_ASSIGN_OR_RETURN(details.headers, read_headers(*provider, where));
  KELP_ASSIGN_OR_RETURN(auto token_limit, optional_string(*provider, "token_limit", where));
  if (token_limit && *token_limit != "max_tokens" && *token_limit != "max_completion_tokens") {
    return bad(where + ".token_limit", "is neither \"max_tokens\" nor \"max_completion_tokens\"");
  }
  details.token_limit = token_limit.value_or("max_tokens");
  KELP_ASSIGN_OR_RETURN(details.ca_file, optional_string(*provider, "ca_file", where));
  if (details.ca_file && !details.ca_file->starts_with("/")) {
    return bad(where + ".ca_file", "is not an absolute path");
  }
  KELP_ASSIGN_OR_RETURN(entry.key_env, optional_string(*provider, "api_key_env", where));
  KELP_ASSIGN_OR_RETURN(entry.file_key, optional_string(*provider, "api_key", where));
  return {};
}

// Absent models give an empty list; each element needs a non-empty id, reported with its index,
// e.g. profiles[0].models[1].id.
Result<std::vector<ModelDescriptor>> read_models(const json& profile, const std::string& outer) {
  std::vector<ModelDescriptor> models;
  const json* list = member(profile, "models");
  if (list == nullptr) return models;
  if (!list->is_array()) return bad(outer + ".models", "is not a list");
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string where = outer + ".models[" + std::to_string(i) + "]";
    if (!(*list)[i].is_object()) return bad(where, "is not an object");
    KELP_ASSIGN_OR_RETURN(auto id, required_string((*list)[i], "id", where));
    models.push_back(ModelDescriptor{std::move(id)});
  }
  return models;
}

// Defaults: empty label, enabled true, tool_discovery false. The provider is read last, so
// problems in the profile's own fields are reported before provider problems.
Result<ProfileEntry> read_profile(const json& profile, const std::string& where) {
  if (!profile.is_object()) return bad(where, "is not an object");
  ProfileEntry entry;
  auto& out = entry.profile;
  KELP_ASSIGN_OR_RETURN(out.id, required_string(profile, "id", where));
  KELP_ASSIGN_OR_RETURN(auto label, optional_string(profile, "label", where));
  out.label = label.value_or("");
  KELP_ASSIGN_OR_RETURN(out.enabled, optional_bool(profile, "enabled", true, where));
  KELP_ASSIGN_OR_RETURN(out.tool_discovery, optional_bool(profile, "tool_discovery", false, where));
  KELP_ASSIGN_OR_RETURN(out.selected_model, optional_string(profile, "selected_model", where));
  KELP_ASSIGN_OR_RETURN(out.models, read_models(profile, where));
  KELP_TRY(read_provider(profile, where, entry));
  return entry;
}

// Ids are compared exactly; the error names the later profile's index, the earlier one having been
// accepted.
Result<std::vector<ProfileEntry>> read_profiles(const json& document) {
  std::vector<ProfileEntry> profiles;
  const json* list = member(document, "profiles");
  if (list == nullptr) return profiles;
  if (!list->is_array()) return bad("profiles", "is not a list");
  std::set<std::string> ids;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string where = "profiles[" + std::to_string(i) + "]";
    KELP_ASSIGN_OR_RETURN(auto entry, read_profile((*list)[i], where));
    if (!ids.insert(entry.profile.id).second)
      return bad(where + ".id", "repeats another profile's");
    profiles.push_back(std::move(entry));
  }
  return profiles;
}

}  // namespace

Result<ConfigEntries> read_config(const json& document) {
  if (!document.is_object()) return bad("the configuration", "is not an object");
  ConfigEntries entries;
  // The empty path makes errors read "active ..." rather than a dotted path; the id is not checked
  // against the profiles here.
  KELP_ASSIGN_OR_RETURN(entries.active, optional_string(document, "active", ""));
  KELP_ASSIGN_OR_RETURN(entries.profiles, read_profiles(document));
  return entries;
}

}  // namespace kelp::model::internal
