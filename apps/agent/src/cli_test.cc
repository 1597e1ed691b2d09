/*
 * Tests that `parse_cli` turns arguments into a `Cli` record or a `CliExit`, and that
 * `session_options_from` and `seconds_text` turn that record into session options and text. Each
 * table-driven test starts from a valid `--workspace` argument, so the case under test is the only
 * thing that can change the result. Usage errors must exit with status 2, write only to `err` and
 * name the first bad argument. Help must exit with status 0, write only to `out` and take
 * precedence over any other argument.
 */
#include "apps/agent/src/cli.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "apps/agent/src/session_options.h"

namespace kelp_agent {
namespace {

// A well-formed UUID text; `DefaultsWithOnlyTheWorkspace` checks that it converts back to the same
// text.
constexpr std::string_view kWorkspaceText = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Takes a vector so the tests can pass brace lists; the vector converts to the span `parse_cli`
// expects and stays alive for the whole call.
std::variant<Cli, CliExit> parse(std::vector<std::string_view> args) { return parse_cli(args); }

TEST(Cli, DefaultsWithOnlyTheWorkspace) {
  auto parsed = parse({"--workspace", kWorkspaceText});
  ASSERT_TRUE(std::holds_alternative<Cli>(parsed));
  const auto& cli = std::get<Cli>(parsed);
  EXPECT_EQ(kelp::to_string(cli.workspace), kWorkspaceText);
  EXPECT_FALSE(cli.record);
  EXPECT_EQ(cli.app, "so.kelp.word-processor");
  EXPECT_EQ(cli.name, "Claude");
  EXPECT_FALSE(cli.endpoint);
  EXPECT_EQ(cli.pace_ms, 250u);
  EXPECT_EQ(cli.model_timeout_ms, 9000u);
  EXPECT_EQ(cli.await_document_ms, 60000u);
  EXPECT_EQ(cli.settle_ms, 0u);
  EXPECT_FALSE(cli.once || cli.task_runs || cli.no_model);
}

// Each case adds its arguments after the workspace and checks only its own field. The `--pace-ms=`
// case covers the joined `name=value` form and the largest `uint64_t`.
TEST(Cli, EachOptionIsStored) {
  struct Case {
    std::vector<std::string_view> extra;
    std::function<bool(const Cli&)> holds;
  };
  const Case cases[] = {
      {{"--record", "file:/var/workspace/Demo/brief.docx"},
       [](const Cli& c) { return c.record == "file:/var/workspace/Demo/brief.docx"; }},
      {{"--app", "so.kelp.chat"}, [](const Cli& c) { return c.app == "so.kelp.chat"; }},
      {{"--name", "Ada"}, [](const Cli& c) { return c.name == "Ada"; }},
      {{"--endpoint", "/run/broker.sock"},
       [](const Cli& c) { return c.endpoint == std::filesystem::path("/run/broker.sock"); }},
      {{"--pace-ms", "0"}, [](const Cli& c) { return c.pace_ms == 0; }},
      {{"--pace-ms=18446744073709551615"},
       [](const Cli& c) { return c.pace_ms == std::numeric_limits<std::uint64_t>::max(); }},
      {{"--model-timeout-ms", "1"}, [](const Cli& c) { return c.model_timeout_ms == 1; }},
      {{"--await-document-ms", "0"}, [](const Cli& c) { return c.await_document_ms == 0; }},
      {{"--settle-ms", "1500"}, [](const Cli& c) { return c.settle_ms == 1500; }},
      {{"--task-runs", "--once"}, [](const Cli& c) { return c.task_runs && c.once; }},
      {{"--no-model"}, [](const Cli& c) { return c.no_model; }},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> args{"--workspace", kWorkspaceText};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto parsed = parse(args);
    // The first extra argument labels a failing case, because the lambdas cannot be printed.
    ASSERT_TRUE(std::holds_alternative<Cli>(parsed)) << c.extra.front();
    EXPECT_TRUE(c.holds(std::get<Cli>(parsed))) << c.extra.front();
  }
}

// Number cases reject a sign, hex, an exponent, an empty value and 18446744073709551616, which is
// one more than the largest `uint64_t`. The `-x` and `--bogus` cases show that an unexpected
// option is reported before the missing workspace or the bad UUID, and that a single message names
// only that first problem.
TEST(Cli, UsageErrorsExitTwoAndNameTheProblem) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view mentions;
    // Stays empty for most cases, and the check below runs only when it is set.
    std::string_view not_mentioned = {};  // when set, a text the message must not hold
  };
  const Case cases[] = {
      {{}, "--workspace"},
      {{"--workspace", "not-a-uuid"}, "--workspace"},
      {{"--workspace", kWorkspaceText, "--pace-ms", "-1"}, "--pace-ms"},
      {{"--workspace", kWorkspaceText, "--pace-ms", "ten"}, "--pace-ms"},
      {{"--workspace", kWorkspaceText, "--pace-ms", "18446744073709551616"}, "--pace-ms"},
      {{"--workspace", kWorkspaceText, "--settle-ms", "0x10"}, "--settle-ms"},
      {{"--workspace", kWorkspaceText, "--settle-ms", "+5"}, "--settle-ms"},
      {{"--workspace", kWorkspaceText, "--settle-ms", ""}, "--settle-ms"},
      {{"--workspace", kWorkspaceText, "--await-document-ms", "1e3"}, "--await-document-ms"},
      {{"--workspace", kWorkspaceText, "--bogus"}, "--bogus"},
      {{"--workspace", kWorkspaceText, "-n", "x"}, "-n"},
      {{"--workspace", kWorkspaceText, "--version"}, "--version"},
      {{"-x"}, "not expected: -x", "required"},
      {{"--bogus", "--workspace", "not-a-uuid"}, "not expected: --bogus", "UUID"},
      {{"--workspace", kWorkspaceText, "--name", ""},
       "--name: invalid value '': the agent's name must not be empty or blank"},
      {{"--workspace", kWorkspaceText, "--name", " \t "},
       "the agent's name must not be empty or blank"},
      {{"--workspace", kWorkspaceText, "--name", " Claude"},
       "the agent's name must not begin or end with white space"},
      {{"--workspace", kWorkspaceText, "--endpoint", ""},
       "--endpoint: invalid value '': the socket path is empty"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CliExit>(parsed)) << c.mentions;
    const auto& exit = std::get<CliExit>(parsed);
    EXPECT_EQ(exit.status, 2) << c.mentions;
    EXPECT_TRUE(exit.out.empty()) << c.mentions;
    // A substring match, so a case can pin either a whole message or just the name of the option.
    EXPECT_NE(exit.err.find(c.mentions), std::string::npos) << exit.err;
    if (!c.not_mentioned.empty()) {
      EXPECT_EQ(exit.err.find(c.not_mentioned), std::string::npos) << exit.err;
    }
  }
}

// Even when an earlier argument is invalid or unknown, `-h` or `--help` still gives status 0 with
// an empty `err`.
TEST(Cli, HelpWinsOverInvalidArguments) {
  const std::vector<std::string_view> cases[] = {
      {"--pace-ms", "ten", "--help"},
      {"--workspace", "not-a-uuid", "-h"},
      {"-x", "--help"},
      {"--name", "", "--help"},
  };
  for (const auto& args : cases) {
    auto parsed = parse(args);
    ASSERT_TRUE(std::holds_alternative<CliExit>(parsed)) << args.front();
    const auto& exit = std::get<CliExit>(parsed);
    EXPECT_EQ(exit.status, 0) << args.front();
    EXPECT_TRUE(exit.err.empty()) << exit.err;
    EXPECT_NE(exit.out.find("--workspace WORKSPACE"), std::string::npos) << args.front();
  }
}

// Besides every option's `NAME VALUE` form, the help must show the defaults 250, 9000 and 60000,
// the two default texts, and the exit status table.
TEST(Cli, HelpGoesToStandardOutputWithEveryOption) {
  auto parsed = parse({"--help"});
  ASSERT_TRUE(std::holds_alternative<CliExit>(parsed));
  const auto& exit = std::get<CliExit>(parsed);
  EXPECT_EQ(exit.status, 0);
  EXPECT_TRUE(exit.err.empty());
  const std::string& help = exit.out;
  EXPECT_NE(help.find("A participant without a window: joins a word-processor document through "
                      "the session's collaboration broker and carries out instructions written "
                      "to it (\"Claude: turn the bullets into a table\")"),
            std::string::npos);
  for (std::string_view piece :
       {"--workspace WORKSPACE", "--record RECORD", "--app APP", "so.kelp.word-processor",
        "--name NAME", "Claude", "--endpoint ENDPOINT", "--pace-ms PACE_MS", "250", "--once",
        "--task-runs", "--no-model", "--model-timeout-ms MODEL_TIMEOUT_MS", "9000",
        "--await-document-ms AWAIT_DOCUMENT_MS", "60000", "--settle-ms SETTLE_MS",
        "Bounds the retries too"}) {
    EXPECT_NE(help.find(piece), std::string::npos) << piece;
  }
  for (std::string_view status :
       {"Exit status:", "  0  success", "  1  error", "  2  usage error"}) {
    EXPECT_NE(help.find(status), std::string::npos) << status;
  }
}

// `-h` gives a shorter screen: it keeps the short model-timeout text but drops the long one
// ("Bounds the retries too").
TEST(Cli, ShortHelpOmitsTheLongModelTimeoutText) {
  auto parsed = parse({"-h"});
  ASSERT_TRUE(std::holds_alternative<CliExit>(parsed));
  const auto& exit = std::get<CliExit>(parsed);
  EXPECT_EQ(exit.status, 0);
  EXPECT_NE(exit.out.find("an instruction must never wait on the network"), std::string::npos);
  EXPECT_EQ(exit.out.find("Bounds the retries too"), std::string::npos);
}

// The milliseconds become a seconds-and-nanoseconds `Duration`: 1234 ms gives {1, 234'000'000}.
// The largest `uint64_t`, 18446744073709551615 ms, gives seconds = max / 1000 and nanos =
// 615'000'000 without overflowing. Converting it to chrono saturates at `nanoseconds::max()`
// instead of wrapping.
TEST(SessionOptions, DerivedFromTheCommandLine) {
  Cli cli;
  cli.pace_ms = 1234;
  cli.await_document_ms = std::numeric_limits<std::uint64_t>::max();
  cli.no_model = true;
  cli.once = true;
  auto options = session_options_from(cli);
  EXPECT_EQ(options.pace, (kelp::Duration{1, 234'000'000}));
  EXPECT_EQ(options.await_document.seconds, std::numeric_limits<std::uint64_t>::max() / 1000);
  EXPECT_EQ(options.await_document.nanos, 615'000'000u);
  EXPECT_EQ(options.await_document.to_chrono(), std::chrono::nanoseconds::max());
  EXPECT_TRUE(options.settle.is_zero());
  EXPECT_FALSE(options.use_model);
  EXPECT_TRUE(options.once);
  EXPECT_EQ(options.name, "Claude");
  EXPECT_TRUE(options.permissions.check(2));
  EXPECT_FALSE(options.permissions.check(3));
}

// The fraction drops trailing zeros (1500 ms gives "1.5"), and a whole number has no point (60000
// ms gives "60"). A single nanosecond keeps all nine digits, and the largest millisecond count
// prints exactly.
TEST(SessionOptions, SecondsTextKeepsTheFraction) {
  struct Case {
    kelp::Duration span;
    std::string_view text;
  };
  const Case cases[] = {
      {kelp::Duration::from_millis(100), "0.1"},
      {kelp::Duration::from_millis(60'000), "60"},
      {kelp::Duration::from_millis(1'500), "1.5"},
      {kelp::Duration::from_millis(1'234), "1.234"},
      {kelp::Duration::from_millis(0), "0"},
      {kelp::Duration{0, 1}, "0.000000001"},
      {kelp::Duration::from_millis(std::numeric_limits<std::uint64_t>::max()),
       "18446744073709551.615"},
  };
  for (const auto& c : cases) EXPECT_EQ(seconds_text(c.span), c.text);
}

}  // namespace
}  // namespace kelp_agent
