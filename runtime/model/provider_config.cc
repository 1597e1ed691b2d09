/*
 * Loads the provider configuration: parse reads the file, bounds its size and nesting, and hands
 * the JSON to read_config. load_from then warns when a file others can read holds a key, drops
 * profiles whose address fails base_url_usable, trims each kept address and resolves its key. A
 * read or parse failure becomes one warning and an empty configuration, and a missing file gives
 * an empty one without a warning.
 */
#include "runtime/model/provider_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/base/json.h"
#include "runtime/base/log.h"
#include "runtime/base/text.h"
#include "runtime/model/base_url.h"
#include "runtime/model/internal/config_reader.h"

namespace kelp::model {
namespace {

const log::Target kConfigLog("kelp_model::config");

constexpr std::size_t kMaxConfigBytes = 1u << 20;

// Closes the descriptor on every return from read_file once the open has succeeded.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so KELP_PROVIDER_CONFIG="" falls through to the next path.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

struct FileText {
  std::string text;
  bool readable_by_others = false;
};

// The file's text; nothing when there is no such file, an error for any other fault.
Result<std::optional<FileText>> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is the ordinary no-settings case and must not warn, so it is told apart from
    // other open failures.
    if (errno == ENOENT) return std::nullopt;
    return fail(ErrorCode::kUnavailable,
                std::string("the file could not be opened: ") + std::strerror(errno));
  }
  const FdCloser closer{fd};
  struct stat info {};
  // A folder opens for reading but fails here, giving the "not a regular file" warning.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail(ErrorCode::kMalformed, "the path is not a regular file");
  }
  // True when the group or other read bit is set: mode 0644 gives true, 0600 gives false.
  FileText file{.readable_by_others = (info.st_mode & (S_IRGRP | S_IROTH)) != 0};
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return file;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return fail(ErrorCode::kUnavailable,
                  std::string("the file could not be read: ") + std::strerror(errno));
    }
    file.text.append(buffer, static_cast<std::size_t>(got));
    // Checked after each append, so at most one 16384-byte buffer beyond the limit is read before
    // giving up.
    if (file.text.size() > kMaxConfigBytes) {
      return fail(ErrorCode::kMalformed,
                  "the file is larger than " + std::to_string(kMaxConfigBytes) + " bytes");
    }
  }
}

// The parser's own message quotes the bytes it stopped at, which may be part of a key: only the
// fault's kind is kept.
Result<nlohmann::json> parse_json(std::string_view text) {
  const json::JsonLimits limits;
  // Depth is measured before parsing, so an overly nested file is refused with its own message
  // before the parser walks into it.
  if (json::nesting_depth(text, limits.max_depth) > limits.max_depth) {
    return fail(ErrorCode::kMalformed,
                "the file nests deeper than " + std::to_string(limits.max_depth) + " levels");
  }
  auto document = json::parse_untrusted(text, limits);
  // Other error kinds keep their own message.
  if (!document && document.error().code() == ErrorCode::kMalformed) {
    return fail(ErrorCode::kMalformed, "the file is not JSON");
  }
  return document;
}

// The key from the named variable, else the one written in the file, else the family's usual
// variable (a server on this machine may need none).
std::string resolve_key(const internal::ProfileEntry& entry, const std::string& path) {
  // A named variable wins. If it is unset, the warning is given and the file's key, if any, is
  // used instead. With only a named variable that is unset, the key stays empty and the family's
  // usual variable is not read.
  if (entry.key_env) {
    if (auto value = env(entry.key_env->c_str())) return *value;
    kConfigLog.warn("the model provider configuration names a key variable that is not set",
                    log::field("path", path), log::field("profile", entry.profile.id));
  }
  if (entry.file_key) return *entry.file_key;
  if (entry.key_env) return "";
  const bool messages = entry.profile.provider.family == Family::kMessages;
  return env(messages ? "ANTHROPIC_API_KEY" : "OPENAI_API_KEY").value_or("");
}

// Keeps the profiles whose address may carry a key, with their keys resolved.
std::vector<ProviderProfile> usable_profiles(std::vector<internal::ProfileEntry> entries,
                                             const std::string& path) {
  std::vector<ProviderProfile> profiles;
  for (auto& entry : entries) {
    // Checked before resolve_key, so a refused profile neither reads its key variable nor warns
    // about it.
    if (!base_url_usable(entry.profile.provider.base_url)) {
      kConfigLog.warn(
          "the model provider configuration names an address that is neither https nor http to "
          "this machine; the profile is left out",
          log::field("path", path), log::field("profile", entry.profile.id));
      continue;
    }
    entry.profile.provider.base_url = trim_base_url(entry.profile.provider.base_url);
    entry.profile.provider.api_key = resolve_key(entry, path);
    profiles.push_back(std::move(entry.profile));
  }
  return profiles;
}

bool holds_file_key(const std::vector<internal::ProfileEntry>& entries) {
  for (const auto& entry : entries) {
    // An empty written key counts as none, so it raises no readable-by-others warning.
    if (entry.file_key && !entry.file_key->empty()) return true;
  }
  return false;
}

struct Loaded {
  internal::ConfigEntries entries;
  bool readable_by_others = false;
};

// The file's entries; nothing when there is no file.
Result<std::optional<Loaded>> parse(const std::string& path) {
  KELP_ASSIGN_OR_RETURN(auto file, read_file(path));
  if (!file) return std::nullopt;
  KELP_ASSIGN_OR_RETURN(auto document, parse_json(file->text));
  KELP_ASSIGN_OR_RETURN(auto entries, internal::read_config(document));
  return Loaded{std::move(entries), file->readable_by_others};
}

}  // namespace

// The label is trimmed only to test for blankness; a non-blank label comes back with its blanks.
std::string ProviderProfile::display_label() const { return trim(label).empty() ? id : label; }

std::optional<std::string> ProviderConfig::default_path() {
  if (auto path = env("KELP_PROVIDER_CONFIG")) return path;
  // A relative XDG_CONFIG_HOME is ignored and the HOME path is used.
  if (auto config_home = env("XDG_CONFIG_HOME"); config_home && config_home->starts_with('/')) {
    return *config_home + "/kelp/providers.json";
  }
  if (auto home = env("HOME")) return *home + "/.config/kelp/providers.json";
  return std::nullopt;
}

ProviderConfig ProviderConfig::load() {
  const auto path = default_path();
  return path ? load_from(*path) : ProviderConfig{};
}

ProviderConfig ProviderConfig::load_from(const std::string& path) {
  ProviderConfig config;
  auto loaded = parse(path);
  if (!loaded) {
    kConfigLog.warn(
        "the model provider configuration could not be read: " + loaded.error().message(),
        log::field("path", path));
    return config;
  }
  if (!*loaded) return config;
  auto& entries = (*loaded)->entries;
  // Given once for the whole file before any filtering, so a key in a profile that is later left
  // out still warns.
  if ((*loaded)->readable_by_others && holds_file_key(entries.profiles)) {
    kConfigLog.warn("the model provider configuration holds a key and is readable by others",
                    log::field("path", path));
  }
  // Kept even when it names no kept profile; active_profile then returns null.
  config.active_ = std::move(entries.active);
  config.profiles_ = usable_profiles(std::move(entries.profiles), path);
  return config;
}

const ProviderProfile* ProviderConfig::active_profile() const {
  if (!active_) return nullptr;
  for (const auto& profile : profiles_) {
    // read_config refuses repeated ids, so the first match is the only one. The pointer stays
    // valid while this configuration lives unchanged.
    if (profile.id == *active_) return &profile;
  }
  return nullptr;
}

}  // namespace kelp::model
