/*
 * Turns the agent's command line into either a Cli of settings or a CliExit, which holds an exit
 * status with text for standard output and standard error. It builds a CLI11 parser whose option
 * callbacks validate each value and write it straight into the Cli. The same builder serves short
 * and long help, which differ only in the model timeout's text. Help flags are looked for before
 * parsing, so help is shown even when other arguments are invalid. Otherwise unknown arguments are
 * reported ahead of any other parse error, with status 2 for either.
 */
#include "apps/agent/src/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <sstream>
#include <vector>

#include "runtime/base/text.h"

namespace kelp_agent {
namespace {

constexpr std::string_view kAbout =
    "A participant without a window: joins a word-processor document through the session's "
    "collaboration broker and carries out instructions written to it (\"Claude: turn the bullets "
    "into a table\")";

constexpr std::string_view kModelTimeoutShort =
    "How long a model may take to choose before the keyword vocabulary decides instead. Short on "
    "purpose: an instruction must never wait on the network";

constexpr std::string_view kModelTimeoutLong =
    "How long a model may take to choose before the keyword vocabulary decides instead. Short on "
    "purpose: an instruction must never wait on the network.\n\nBounds the retries too: a request "
    "an overloaded service turns away is made again with a short backoff, carved out of this "
    "deadline rather than added to it, so shortening this also shortens how long the agent will "
    "wait out a busy service.";

constexpr std::string_view kCommands =
    "The agent's own commands, recognised before any planning:\n"
    "  NAME: stop  while a run is being carried out, ends it after the step in hand (cancelling "
    "an action the broker is running for it), keeps what was done, removes the stop paragraph and "
    "answers \"NAME: I stopped after N of M steps.\" in place of the instruction\n"
    "  NAME: undo  takes back the agent's latest run in the document that is not yet taken back "
    "(blocks it inserted go, blocks it removed come back with their marks, blocks it changed get "
    "back their text, kind, attributes and marks), leaving every block a person changed since as "
    "it is and naming those in its answer; repeated, it walks back through earlier runs\n"
    "  NAME: accept, NAME: reject  accept or reject every pending suggestion of the agent's "
    "latest suggested run (see --suggest); the paragraph is then removed\n\n";

constexpr std::string_view kExitStatus =
    "Exit status:\n"
    "  0  success: the session ended normally (with --once, after the first instruction), or "
    "help was shown\n"
    "  1  error: the session could not start or ended on an error, written to standard error "
    "after \"Error: \" with its causes\n"
    "  2  usage error: the command line was not valid; nothing was started";

enum class HelpStyle { kShort, kLong };

// The numeric defaults shown in help, as text, taken from a default-constructed Cli so they follow
// its initial values.
struct NumericDefaults {
  std::string pace, model_timeout, await_document, settle;
};

// Rendered once, on first use, and kept for the life of the process.
const NumericDefaults& numeric_defaults() {
  // This Cli is a separate value, so building the defaults never touches the Cli being parsed.
  static const NumericDefaults defaults = [] {
    const Cli cli;
    return NumericDefaults{std::to_string(cli.pace_ms), std::to_string(cli.model_timeout_ms),
                           std::to_string(cli.await_document_ms), std::to_string(cli.settle_ms)};
  }();
  return defaults;
}

// Adds an option whose text must pass parse_u64 before it is stored in target. The callback keeps
// name as a string_view, so the name passed in must outlive parsing, as the string literals used
// here do.
CLI::Option* add_u64(CLI::App& app, std::string_view name, std::string_view value_name,
                     std::uint64_t& target, const std::string& default_text,
                     std::string_view help) {
  return app
      .add_option_function<std::string>(
          std::string(name),
          [&target, name](const std::string& text) {
            auto value = parse_u64(text);
            // A ValidationError is a CLI11 parse error, so parse_cli reports it as a usage error
            // with status 2.
            if (!value) {
              throw CLI::ValidationError(std::string(name),
                                         "invalid value '" + text +
                                             "': expected an unsigned 64-bit integer");
            }
            target = *value;
          },
          std::string(help))
      ->type_name(std::string(value_name))
      ->default_str(default_text);
}

// Why `name` cannot be the agent's name: instructions are recognised by the name exactly as
// given, so an empty one would claim every paragraph that starts with ":" and one with white
// space at an end would never match.
std::optional<std::string> name_problem(std::string_view name) {
  // For example "" and "  " are refused as blank and " Claude" as padded, while "Claude" passes.
  if (kelp::trim(name).empty()) return "the agent's name must not be empty or blank";
  if (kelp::trim(name).size() != name.size()) {
    return "the agent's name must not begin or end with white space";
  }
  return std::nullopt;
}

void build_app(CLI::App& app, Cli& cli, HelpStyle style) {
  const auto& defaults = numeric_defaults();
  app.set_help_flag("-h,--help", "Print help (see more with '--help')");
  app.add_option_function<std::string>(
         "--workspace",
         [&cli](const std::string& text) {
           // A value that is not a UUID is refused here; a missing --workspace is reported by the
           // parser as a required option.
           auto uuid = kelp::parse_uuid(text);
           if (!uuid) {
             throw CLI::ValidationError("--workspace",
                                        "invalid value '" + text + "': not a UUID");
           }
           cli.workspace = *uuid;
         },
         "The room (workspace) the document lives in — the `KELP_WORKSPACE_ID` the app was "
         "launched with")
      ->type_name("WORKSPACE")
      ->required();
  app.add_option("--record", cli.record,
                 "The record the app announced for the document, e.g. "
                 "`file:/var/workspace/Demo/brief.docx`. Omit for an untitled document")
      ->type_name("RECORD");
  app.add_option("--app", cli.app, "The app whose document this is (its manifest package id)")
      ->type_name("APP")
      ->default_str(cli.app);
  app.add_option_function<std::string>(
         "--name",
         [&cli](const std::string& text) {
           if (auto problem = name_problem(text)) {
             throw CLI::ValidationError("--name", "invalid value '" + text + "': " + *problem);
           }
           cli.name = text;
         },
         "The agent's name: its caret pill, its history author, and the word an "
         "instruction starts with")
      ->type_name("NAME")
      ->default_str(cli.name);
  app.add_option_function<std::string>(
         "--endpoint",
         [&cli](const std::string& text) {
           // An explicit empty endpoint is refused; leaving the option out keeps the Cli's
           // default.
           if (text.empty()) {
             throw CLI::ValidationError("--endpoint", "invalid value '': the socket path is empty");
           }
           cli.endpoint = text;
         },
         "Explicit typed Cap'n Proto broker socket for headless diagnostics. Normal "
         "launched sessions inherit `KELP_SVC_COLLAB_FD` instead")
      ->type_name("ENDPOINT");
  add_u64(app, "--pace-ms", "PACE_MS", cli.pace_ms, defaults.pace,
          "Pause between edits, in milliseconds, so the caret can be watched");
  app.add_flag("--once", cli.once, "Exit after the first instruction has been carried out");
  app.add_flag("--task-runs", cli.task_runs,
               "Receive broker-minted Task Center leases instead of watching a document. This "
               "mode uses only the agent's admitted, permission-filtered action catalogue and "
               "cannot infer work from room traffic");
  app.add_flag("--suggest", cli.suggest,
               "Make every edit of a run to the document a suggestion: a tracked change by the "
               "agent that people accept or reject in their editor, or all at once with "
               "\"NAME: accept\" or \"NAME: reject\"");
  app.add_option_function<std::string>(
         "--allow",
         [&cli](const std::string& text) {
           // Each repetition appends one name. In the error message an over-long value is shown
           // cut to its first 64 bytes.
           if (text.empty() || text.size() > 256) {
             throw CLI::ValidationError(
                 "--allow", "invalid value '" + text.substr(0, 64) + "': a name is 1 to 256 bytes");
           }
           cli.allow.push_back(text);
         },
         "Take instructions only from this person (their name in the room); repeat to allow "
         "several. Without it, every person in the room may instruct the agent")
      ->type_name("NAME")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--no-model", cli.no_model,
               "Decide by keyword only, without asking a model. The run is then reproducible and "
               "needs no network — and says so in its log");
  // This is the only option whose help differs between the two styles.
  add_u64(app, "--model-timeout-ms", "MODEL_TIMEOUT_MS", cli.model_timeout_ms,
          defaults.model_timeout,
          style == HelpStyle::kLong ? kModelTimeoutLong : kModelTimeoutShort);
  add_u64(app, "--await-document-ms", "AWAIT_DOCUMENT_MS", cli.await_document_ms,
          defaults.await_document,
          "How long to wait for the room to answer with the document before giving up and "
          "naming the address nobody answered on. `0` waits forever, which is right when the "
          "document may not be open yet and wrong in a script");
  add_u64(app, "--settle-ms", "SETTLE_MS", cli.settle_ms, defaults.settle,
          "How long a paragraph must stop changing before it is read as a finished request, in "
          "milliseconds. `0` acts on first sight, right for a page seeded before the agent joins");
}

std::unique_ptr<CLI::App> make_app(Cli& cli, HelpStyle style) {
  // "kelp-agent" is the program name shown in help and error text.
  auto app = std::make_unique<CLI::App>(std::string(kAbout), "kelp-agent");
  // Long options only: a single dash never names an option besides -h.
  app->allow_windows_style_options(false);
  // Unknown arguments are collected rather than thrown at once, so that they are reported
  // before a missing --workspace (the parser checks requirements first).
  app->allow_extras(true);
  app->footer(std::string(kCommands) + std::string(kExitStatus));
  build_app(*app, cli, style);
  return app;
}

// Which help the first help flag asked for, if any; arguments after "--" are values, not flags.
std::optional<HelpStyle> requested_help(std::span<const std::string_view> args) {
  for (auto arg : args) {
    // In "--name x -- --help" the help flag comes after "--", so no help is shown and parsing goes
    // on.
    if (arg == "--") break;
    if (arg == "--help") return HelpStyle::kLong;
    // The first help flag found decides the style: "-h --help" gives short help.
    if (arg == "-h") return HelpStyle::kShort;
  }
  return std::nullopt;
}

// app.exit writes CLI11's formatted message for the error into the two streams; the result carries
// status 2 whatever exit code CLI11 would choose.
CliExit usage_error(const CLI::App& app, const CLI::Error& error) {
  std::ostringstream out, err;
  app.exit(error, out, err);
  return CliExit{2, out.str(), err.str()};
}

}  // namespace

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // Only ASCII digits are accepted, so signs, spaces and "0x" fail before from_chars runs.
  // from_chars then rejects values above 2^64-1 as out of range.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::variant<Cli, CliExit> parse_cli(std::span<const std::string_view> args) {
  Cli cli;
  // Help wins over every other argument, valid or not.
  if (auto help = requested_help(args)) return CliExit{0, make_app(cli, *help)->help(), ""};
  auto app = make_app(cli, HelpStyle::kShort);
  // CLI11 takes the arguments in reverse order.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  std::optional<CliExit> failed;
  // A parse error is kept rather than returned, so that leftover unknown arguments can be reported
  // first.
  try {
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // Help raised during parsing still exits with status 0, using the short help.
    return CliExit{0, app->help(), ""};
  } catch (const CLI::ParseError& e) {
    failed = usage_error(*app, e);
  }
  // An unknown argument is the first thing to tell: it is often why the rest did not parse.
  if (auto unknown = app->remaining(); !unknown.empty()) {
    // The extras error is built from the leftover arguments and exits with status 2, like any
    // other usage error.
    return usage_error(*app, CLI::ExtrasError(app->get_name(), std::move(unknown)));
  }
  if (failed) return *failed;
  // With no error and no leftovers, the option callbacks have already filled cli.
  return cli;
}

}  // namespace kelp_agent
