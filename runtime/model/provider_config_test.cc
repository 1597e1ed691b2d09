/*
 * Tests loading from real files in a temporary folder. The fixture clears the variables that steer
 * loading, writes each case's text with a chosen mode, and drains the captured log so that
 * warnings can be counted. describe turns the active profile into one comparable line, and the
 * main test runs a table of file contents through load_from, checking the profile and whether
 * there is no warning or exactly one, which must name the path and show no key. Further tests
 * cover a missing file, a folder, a dropped profile beside a kept one, and where the file is
 * looked for.
 */
#include "runtime/model/provider_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "runtime/model/testing/captured_log.h"

namespace kelp::model {
namespace {

using testing::CapturedLog;
using ::testing::HasSubstr;
using ::testing::Not;

// Cleared before each test and restored afterwards, so values in the surrounding environment do
// not reach the tests that read these names.
constexpr const char* kEnvNames[] = {"KELP_PROVIDER_CONFIG", "XDG_CONFIG_HOME", "HOME",
                                     "KELP_TEST_KEY", "KELP_TEST_UNSET_KEY"};

// A temporary folder, and the variables the configuration reads restored afterwards.
class ProviderConfigTest : public ::testing::Test {
 protected:
  // Each variable is saved before it is unset; one that is set but empty is saved as an empty
  // string and restored as such.
  void SetUp() override {
    for (const char* name : kEnvNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "kelp-config-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place and creates the folder, so pattern holds the real path
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Drops lines logged before the test, so each later take() sees only what the test caused.
    CapturedLog::get().take();
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

  std::string write_config(const std::string& text, mode_t mode = 0600) {
    const std::string path = (dir_ / "providers.json").string();
    // chmod follows the write because rewriting an existing file keeps its old mode and a new file
    // gets the process umask; setting the mode explicitly makes readable_by_others predictable.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::filesystem::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The active profile in one line, "none" without one.
std::string describe(const ProviderProfile* profile) {
  // The key is included so each case can check which source supplied it; the warnings, not this
  // line, are checked for leaked keys.
  if (profile == nullptr) return "none";
  const auto& p = *profile;
  std::string text = "id=" + p.id + " label=" + p.display_label() +
                     " family=" + (p.provider.family == Family::kMessages ? "messages" : "chat") +
                     " url=" + p.provider.base_url + " key=" + p.provider.api_key +
                     " enabled=" + std::to_string(p.enabled) +
                     " discovery=" + std::to_string(p.tool_discovery) +
                     " model=" + p.selected_model.value_or("-") + " models=";
  for (const auto& model : p.models) text += model.id + ",";
  text += " headers=";
  for (const auto& [name, value] : p.provider.headers) text += name + ":" + value + ",";
  return text;
}

// Gives one profile "work", which is also the active one. extra is spliced in before "provider"
// and must end with a comma, as in R"("label":"  ",)".
std::string profile_json(const std::string& provider, const std::string& extra = "") {
  return R"({"active":"work","profiles":[{"id":"work",)" + extra + R"("provider":)" + provider +
         "}]}";
}

struct ConfigCase {
  std::string name;
  std::string file;
  mode_t mode = 0600;
  std::string active;   // describe() of the active profile
  // Each case expects either no log line or exactly one containing this text.
  std::string warning;  // a part of the one warning expected; empty for none
};

// ANTHROPIC_API_KEY feeds the case with neither an address nor a key. OPENAI_API_KEY is unset, so
// the local chat-completions server ends up with an empty key.
TEST_F(ProviderConfigTest, FileContentsGiveActiveProfileAndWarnings) {
  ::setenv("KELP_TEST_KEY", "sk-secret-env", 1);
  ::setenv("ANTHROPIC_API_KEY", "sk-secret-usual", 1);
  ::unsetenv("OPENAI_API_KEY");
  // The first row shows that a disabled profile is still returned as active and that a trailing
  // slash is trimmed, and the 0644 row warns yet keeps the profile. The file cut inside a quoted
  // key checks that the parser's message, which would quote those bytes, does not reach the log.
  // Every refused file leaves no active profile.
  const ConfigCase cases[] = {
      {"every field, key from the environment",
       R"({"active":"work","profiles":[{"id":"work","label":"Work account","enabled":false,
           "tool_discovery":true,"selected_model":"model-a","models":[{"id":"model-a"},{"id":"b"}],
           "provider":{"family":"messages","base_url":"https://api.example.com/",
                       "api_key_env":"KELP_TEST_KEY","headers":{"x-team":"blue"}}}]})",
       0600,
       "id=work label=Work account family=messages url=https://api.example.com key=sk-secret-env "
       "enabled=0 discovery=1 model=model-a models=model-a,b, headers=x-team:blue,"},
      {"defaults, key from a private file, blank label",
       profile_json(
           R"({"family":"chat-completions","base_url":"https://h/v","api_key":"sk-secret-f"})",
           R"("label":"  ",)"),
       0600,
       "id=work label=work family=chat url=https://h/v key=sk-secret-f enabled=1 discovery=0 "
       "model=- models= headers="},
      {"key in a file others may read",
       profile_json(R"({"family":"messages","base_url":"https://h","api_key":"sk-secret-f"})"),
       0644,
       "id=work label=work family=messages url=https://h key=sk-secret-f enabled=1 discovery=0 "
       "model=- models= headers=",
       "holds a key and is readable by others"},
      {"key variable not set",
       profile_json(
           R"({"family":"messages","base_url":"https://h","api_key_env":"KELP_TEST_UNSET_KEY"})"),
       0600,
       "id=work label=work family=messages url=https://h key= enabled=1 discovery=0 model=- "
       "models= headers=",
       "names a key variable that is not set"},
      {"plain http to loopback",
       profile_json(R"({"family":"messages","base_url":"http://127.0.0.1:8080//","api_key":"k"})"),
       0600,
       "id=work label=work family=messages url=http://127.0.0.1:8080 key=k enabled=1 discovery=0 "
       "model=- models= headers="},
      {"plain http elsewhere is left out",
       profile_json(R"({"family":"messages","base_url":"http://api.example.com","api_key":"k"})"),
       0600, "none", "neither https nor http to this machine"},
      {"active names no profile", R"({"active":"home","profiles":[]})", 0600, "none"},
      {"no active", R"({"profiles":[]})", 0600, "none"},
      {"not JSON, cut inside a key", R"({"profiles":[{"provider":{"api_key":"sk-secret-cut)", 0600,
       "none", "could not be read: the file is not JSON"},
      {"not an object", "[]", 0600, "none",
       "could not be read: the configuration is not an object"},
      {"wrong type",
       profile_json(R"({"family":"messages","base_url":"https://h"})", R"("enabled":"yes",)"), 0600,
       "none", "could not be read: profiles[0].enabled is not true or false"},
      {"unknown family", profile_json(R"({"family":"telepathy","base_url":"https://h"})"), 0600,
       "none", "could not be read: profiles[0].provider.family is not a known family"},
      {"no address nor key: the family's public service and its usual variable",
       profile_json(R"({"family":"messages"})"), 0600,
       "id=work label=work family=messages url=https://api.anthropic.com key=sk-secret-usual "
       "enabled=1 discovery=0 model=- models= headers="},
      {"a local server without a key",
       profile_json(R"({"family":"chat-completions","base_url":"http://localhost:8080/v1"})"), 0600,
       "id=work label=work family=chat url=http://localhost:8080/v1 key= enabled=1 discovery=0 "
       "model=- models= headers="},
      {"a token limit field of neither kind",
       profile_json(R"({"family":"chat-completions","token_limit":"max_output_tokens"})"), 0600,
       "none",
       "profiles[0].provider.token_limit is neither \"max_tokens\" nor \"max_completion_tokens\""},
      {"a relative certificate file",
       profile_json(R"({"family":"messages","ca_file":"certs/ca.pem"})"), 0600, "none",
       "profiles[0].provider.ca_file is not an absolute path"},
      {"header with a line break",
       profile_json(R"({"family":"messages","base_url":"https://h","headers":{"a":"b\r\nc: d"}})"),
       0600, "none", "profiles[0].provider.headers holds a header that is not a valid HTTP field"},
      {"repeated id",
       R"({"profiles":[{"id":"a","provider":{"family":"messages","base_url":"https://h"}},
                       {"id":"a","provider":{"family":"messages","base_url":"https://h"}}]})",
       0600, "none", "could not be read: profiles[1].id repeats another profile's"},
      {"nested too deeply", std::string(100, '[') + std::string(100, ']'), 0600, "none",
       "could not be read: the file nests deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes to the same path, so each one overwrites the previous file and resets its
    // mode.
    const std::string path = write_config(c.file, c.mode);
    const auto config = ProviderConfig::load_from(path);
    EXPECT_EQ(describe(config.active_profile()), c.active);
    // take() empties the captured log, so each case counts only its own lines.
    const auto lines = CapturedLog::get().take();
    if (c.warning.empty()) {
      EXPECT_THAT(lines, ::testing::IsEmpty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines[0], HasSubstr("WARN kelp_model::config: "));
    EXPECT_THAT(lines[0], HasSubstr(c.warning));
    EXPECT_THAT(lines[0], HasSubstr("path=" + path));
    // The keys from the environment, from the file and inside the cut JSON all start with
    // "sk-secret", so this one check covers each of those sources.
    EXPECT_THAT(lines[0], Not(HasSubstr("sk-secret")));
  }
}

TEST_F(ProviderConfigTest, MissingFileGivesNothingSilently) {
  // The ENOENT path: no profiles and no warning.
  const auto config = ProviderConfig::load_from((dir_ / "absent.json").string());
  EXPECT_EQ(config.active_profile(), nullptr);
  EXPECT_TRUE(config.profiles().empty());
  EXPECT_THAT(CapturedLog::get().take(), ::testing::IsEmpty());
}

TEST_F(ProviderConfigTest, UnreadablePathWarns) {
  // A folder passes open but fails the regular-file check, giving one warning.
  const auto config = ProviderConfig::load_from(dir_.string());  // a folder
  EXPECT_EQ(config.active_profile(), nullptr);
  const auto lines = CapturedLog::get().take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("could not be read: the path is not a regular file"));
}

TEST_F(ProviderConfigTest, RefusedProfileLeavesTheOthers) {
  // "far" uses plain http to an address that is not loopback and is dropped with one warning.
  // "local" is kept, and the active lookup still finds it at index 0.
  const std::string path = write_config(
      R"({"active":"local","profiles":[
           {"id":"far","provider":{"family":"messages","base_url":"http://10.0.0.2","api_key":"k"}},
           {"id":"local","provider":{"family":"chat-completions","base_url":"http://localhost:1234","api_key":"k"}}]})");
  const auto config = ProviderConfig::load_from(path);
  ASSERT_EQ(config.profiles().size(), 1u);
  EXPECT_EQ(config.profiles()[0].id, "local");
  EXPECT_EQ(config.active_profile(), &config.profiles()[0]);
  EXPECT_EQ(CapturedLog::get().take().size(), 1u);
}

TEST_F(ProviderConfigTest, DefaultPathFollowsTheEnvironment) {
  struct Case {
    const char* config;
    const char* xdg;
    const char* home;
    std::optional<std::string> path;
  };
  // In order: KELP_PROVIDER_CONFIG wins; without it, an absolute XDG_CONFIG_HOME is used; an empty
  // KELP_PROVIDER_CONFIG counts as unset; a relative XDG_CONFIG_HOME gives way to HOME; with none
  // set there is no path.
  const Case cases[] = {
      {"/etc/p.json", "/x", "/h", "/etc/p.json"},
      {nullptr, "/x", "/h", "/x/kelp/providers.json"},
      {"", "/x", "/h", "/x/kelp/providers.json"},
      {nullptr, "relative", "/h", "/h/.config/kelp/providers.json"},
      {nullptr, nullptr, "/h", "/h/.config/kelp/providers.json"},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto set = [](const char* name, const char* value) {
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    };
    set("KELP_PROVIDER_CONFIG", c.config);
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(ProviderConfig::default_path(), c.path) << c.path.value_or("none");
  }
}

TEST_F(ProviderConfigTest, LoadReadsTheFileUnderXdgConfigHome) {
  // SetUp left KELP_PROVIDER_CONFIG unset, so load() takes the XDG_CONFIG_HOME path, which points
  // into the temporary folder.
  std::filesystem::create_directories(dir_ / "kelp");
  std::ofstream(dir_ / "kelp" / "providers.json")
      << profile_json(R"({"family":"messages","base_url":"https://h","api_key":"k"})");
  ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  const auto config = ProviderConfig::load();
  ASSERT_NE(config.active_profile(), nullptr);
  EXPECT_EQ(config.active_profile()->id, "work");
}

}  // namespace
}  // namespace kelp::model
