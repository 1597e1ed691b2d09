/*
 * Tests directive parsing against `level_for` with a table, refusal of bad directive strings, and
 * the `SPDLOG_LEVEL` fallback. It also tests field quoting and rendering, and the exact layout of
 * one line through a stream logger. Last comes the single global install: a second install fails,
 * and `install_or_abort` dies with the same message.
 */
#include "runtime/base/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace kelp::log {
namespace {

TEST(LogFilter, DirectivesSetLevelsPerTarget) {
  struct Case {
    std::string directives;
    std::string target;
    Level expected;
  };
  // These cases cover the longest match winning, "applyx" left uncovered, trimming and case
  // folding, and a targeted directive alone keeping the "info" default.
  const Case cases[] = {
      {"info", "kelp_agent::session", Level::kInfo},
      {"debug", "kelp_agent::session", Level::kDebug},
      {"info,kelp_agent::apply=debug", "kelp_agent::apply", Level::kDebug},
      {"info,kelp_agent::apply=debug", "kelp_agent::session", Level::kInfo},
      {"info,kelp_agent::apply=debug", "kelp_agent::apply::inner", Level::kDebug},
      {"info,kelp_agent::apply=debug", "kelp_agent::applyx", Level::kInfo},
      {"warn,kelp_agent=debug,kelp_agent::apply=error", "kelp_agent::apply", Level::kError},
      {"warn,kelp_agent=debug,kelp_agent::apply=error", "kelp_agent::session", Level::kDebug},
      {"kelp_agent::apply=trace", "kelp_agent::session", Level::kInfo},
      {" WARN , kelp_agent::apply = off ", "kelp_agent::apply", Level::kOff},
      {"error", "anything", Level::kError},
  };
  for (const auto& c : cases) {
    auto filter = Filter::parse(c.directives);
    ASSERT_TRUE(filter) << c.directives;
    EXPECT_EQ(filter->level_for(c.target), c.expected) << c.directives << " / " << c.target;
  }
}

TEST(LogFilter, UnparsableDirectivesAreRefused) {
  // "" and "," hold no directive, "loud" is no level, "=debug" has an empty target, and "a b"
  // holds a blank.
  for (const char* bad : {"", ",", "loud", "kelp_agent::apply=loud", "=debug", "a b=info"}) {
    EXPECT_FALSE(Filter::parse(bad)) << bad;
  }
}

TEST(LogFilter, EnvironmentFallsBackToInfo) {
  ::setenv("SPDLOG_LEVEL", "nonsense=", 1);
  EXPECT_EQ(Filter::from_env().level_for("kelp_agent::session"), Level::kInfo);
  ::setenv("SPDLOG_LEVEL", "info,kelp_agent::apply=debug", 1);
  EXPECT_EQ(Filter::from_env().level_for("kelp_agent::apply"), Level::kDebug);
  ::unsetenv("SPDLOG_LEVEL");
  EXPECT_EQ(Filter::from_env().level_for("kelp_agent::apply"), Level::kInfo);
  // The default filter is info (2), so debug (1) is hidden and warn (3) is shown.
  EXPECT_FALSE(Filter().enabled("x", Level::kDebug));
  EXPECT_TRUE(Filter().enabled("x", Level::kWarn));
}

TEST(LogRecord, FieldsRenderAsNameValuePairs) {
  EXPECT_EQ(render("received the document", {field("bytes", 1234)}),
            "received the document bytes=1234");
  EXPECT_EQ(render("m", {field("app", "chat"), field("ok", true), field("n", -3)}),
            "m app=chat ok=true n=-3");
  EXPECT_EQ(field("q", "two words").value, "\"two words\"");
  // The expected value puts the text in quotes, escapes the inner quotes, and writes the newline
  // as "\n".
  EXPECT_EQ(field("q", "say \"hi\"\n").value, "\"say \\\"hi\\\"\\n\"");
  EXPECT_EQ(field("q", "").value, "\"\"");
  EXPECT_EQ(field("q", "a=b").value, "\"a=b\"");
}

TEST(LogRecord, LineCarriesTimeLevelTargetMessageAndFields) {
  std::ostringstream out;
  auto logger = Logger::to_stream(Filter(), out);
  logger->write("kelp_agent::session", Level::kWarn, render("merge failed", {field("app", "chat")}));
  // Expects six fractional digits from `%f`, and two spaces before WARN: one from the pattern and
  // one from the padded level name.
  const std::regex line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN kelp_agent::session: merge failed app=chat\n)");
  EXPECT_TRUE(std::regex_match(out.str(), line)) << out.str();
}

// The process has one global logger: this test installs it, so it is the only one that does.
TEST(LogInstall, InstallsOnceAndRoutesTargetsThroughTheFilter) {
  std::ostringstream out;
  // Installs a stream logger so the test can read what `Target` writes; the spdlog facade still
  // goes to standard error.
  ASSERT_TRUE(install(Logger::to_stream(*Filter::parse("info,kelp_agent::apply=debug"), out)));
  const Target apply("kelp_agent::apply");
  const Target session("kelp_agent::session");
  apply.debug("applied a step", field("block", "b1"));
  // Hidden because only "kelp_agent::apply" is lowered to debug.
  session.debug("hidden");
  session.info("joined the room");
  const std::string text = out.str();
  EXPECT_NE(text.find("DEBUG kelp_agent::apply: applied a step block=b1"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find(" INFO kelp_agent::session: joined the room"), std::string::npos);

  auto again = install(Logger::to_stream(Filter(), out));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Unable to install global subscriber");
  // The death test runs `install_or_abort` in a child process that already has a logger installed,
  // so it aborts with the conflict message.
  EXPECT_DEATH(install_or_abort(), "Unable to install global subscriber");
}

}  // namespace
}  // namespace kelp::log
