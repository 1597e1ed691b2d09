// kelp-agent: start-up. Installs logging, parses the command line, derives the session options
// and runs the chosen mode; the exit status reports the outcome (0 success, 1 error, 2 usage).
#include <cstdio>
#include <string_view>
#include <vector>

#include "apps/agent/src/cli.h"
#include "apps/agent/src/run.h"
#include "apps/agent/src/session_options.h"
#include "apps/chat/src/application.h"
#include "apps/photos/src/application.h"
#include "apps/word-processor/src/application.h"
#include "runtime/base/log.h"

int main(int argc, char** argv) {
  kelp::log::install_or_abort();

  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = kelp_agent::parse_cli(args);
  if (auto* exit = std::get_if<kelp_agent::CliExit>(&parsed)) {
    std::fputs(exit->out.c_str(), stdout);
    std::fputs(exit->err.c_str(), stderr);
    return exit->status;
  }
  const auto& cli = std::get<kelp_agent::Cli>(parsed);
  const auto options = kelp_agent::session_options_from(cli);

  // The applications whose documents the agent holds; chat and photos claims are tried first.
  const kelp_actions::application::Applications apps = {word_processor::application(),
                                                        chat::application(), photos::application()};
  auto result = kelp_agent::run(options, apps, cli.task_runs);
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().report().c_str());
    return 1;
  }
  return 0;
}
