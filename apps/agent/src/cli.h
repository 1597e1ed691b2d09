// The agent's command line: the parsed `Cli` record, its help screens and usage errors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/base/uuid.h"

namespace kelp_agent {

struct Cli {
  kelp::Uuid workspace{};
  std::optional<std::string> record;
  std::string app = "so.kelp.word-processor";
  std::string name = "Claude";
  std::optional<std::filesystem::path> endpoint;
  std::uint64_t pace_ms = 250;
  bool once = false;
  bool task_runs = false;
  bool no_model = false;
  bool suggest = false;
  std::uint64_t model_timeout_ms = 9000;
  std::uint64_t await_document_ms = 60000;
  std::uint64_t settle_ms = 0;
  // The only people whose instructions are taken (by their names in the room); empty: anyone.
  std::vector<std::string> allow;
};

// The parser's answer when the process should end instead of running: help (status 0, text for
// standard output) or a usage error (status 2, text for standard error).
struct CliExit {
  int status = 0;
  std::string out;
  std::string err;
};

// Parses `args` (without the program name). Never prints.
std::variant<Cli, CliExit> parse_cli(std::span<const std::string_view> args);

// An unsigned 64-bit decimal: digits only, no sign, no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace kelp_agent
