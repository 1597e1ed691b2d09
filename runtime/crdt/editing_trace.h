// Editing traces: recorded character-by-character editing sessions (gzip-compressed JSON),
// sequential or concurrent, used to test and benchmark the CRDT library on real work.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/base/error.h"

namespace crdt {

struct TracePatch {
  std::size_t pos = 0;  // in Unicode scalar values
  std::size_t del = 0;
  std::string insert;
};

struct TraceTxn {
  std::vector<TracePatch> patches;
  std::vector<std::size_t> parents;  // concurrent traces: indices of earlier transactions
  std::size_t agent = 0;
  std::string time;                  // ISO 8601, when recorded
};

struct EditingTrace {
  bool concurrent = false;
  std::size_t agents = 1;
  std::string start_content;
  std::string end_content;
  std::vector<TraceTxn> txns;
};

// Reads a `.json.gz` trace. kNotFound when the file is missing, kMalformed when it does not
// parse as a trace.
kelp::Result<EditingTrace> load_editing_trace(const std::filesystem::path& path);

// The folder of the traces shipped with the project: $KELP_SOURCE_DIR/bench/data/editing-traces,
// or the path relative to the working directory when the variable is unset.
std::filesystem::path editing_trace_dir();

// Milliseconds since the epoch of an ISO 8601 time such as "2021-04-19T06:06:58.219Z"; 0 when
// it does not parse.
std::int64_t trace_time_millis(const std::string& iso);

}  // namespace crdt
