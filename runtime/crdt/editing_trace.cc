/*
 * Loads editing traces from gzip-compressed JSON. gunzip_file inflates the whole file into memory,
 * nlohmann::json parses it, and parse_txn turns each entry of "txns" into patches plus optional
 * parents, agent and time. Missing optional top-level fields take defaults. A missing endContent
 * or txns, or any type mismatch, comes back as kMalformed. Helpers locate the shipped trace folder
 * and convert ISO 8601 timestamps to epoch milliseconds.
 */
#include "runtime/crdt/editing_trace.h"

#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

namespace crdt {

using kelp::ErrorCode;
using kelp::fail;

namespace {

// Reads 64 KiB chunks until gzread returns 0 at the end of the data; a negative return means
// corrupt input, checked after gzclose so the file is closed either way.
kelp::Result<std::string> gunzip_file(const std::filesystem::path& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return fail(ErrorCode::kNotFound, "cannot open " + path.string());
  std::string out;
  char buf[1 << 16];
  int n;
  while ((n = gzread(file, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  const bool ok = n == 0;
  gzclose(file);
  if (!ok) return fail(ErrorCode::kMalformed, "corrupt gzip data in " + path.string());
  return out;
}

TraceTxn parse_txn(const nlohmann::json& j) {
  TraceTxn txn;
  for (const auto& p : j.at("patches")) {
    // Each patch is an array [pos, del, insert]; at() throws on a shorter one, and
    // load_editing_trace turns that into kMalformed.
    txn.patches.push_back(TracePatch{p.at(0).get<std::size_t>(), p.at(1).get<std::size_t>(),
                                     p.at(2).get<std::string>()});
  }
  if (j.contains("parents")) txn.parents = j.at("parents").get<std::vector<std::size_t>>();
  if (j.contains("agent")) txn.agent = j.at("agent").get<std::size_t>();
  if (j.contains("time")) txn.time = j.at("time").get<std::string>();
  return txn;
}

}  // namespace

kelp::Result<EditingTrace> load_editing_trace(const std::filesystem::path& path) {
  KELP_ASSIGN_OR_RETURN(auto text, gunzip_file(path));
  try {
    const auto j = nlohmann::json::parse(text);
    EditingTrace trace;
    // A missing kind, or any kind other than "concurrent", counts as sequential.
    trace.concurrent = j.value("kind", "") == "concurrent";
    trace.agents = j.value("numAgents", std::size_t{1});
    trace.start_content = j.value("startContent", "");
    trace.end_content = j.at("endContent").get<std::string>();
    for (const auto& t : j.at("txns")) trace.txns.push_back(parse_txn(t));
    return trace;
  } catch (const nlohmann::json::exception& e) {
    return fail(ErrorCode::kMalformed, std::string("not an editing trace: ") + e.what());
  }
}

std::filesystem::path editing_trace_dir() {
  const char* root = std::getenv("KELP_SOURCE_DIR");
  const std::filesystem::path base = root != nullptr ? root : ".";
  return base / "bench" / "data" / "editing-traces";
}

// Fields are read by position, so the trailing Z is skipped and timegm treats the time as UTC; the
// six date and time fields must parse, and missing milliseconds count as 0.
std::int64_t trace_time_millis(const std::string& iso) {
  std::tm tm{};
  int millis = 0;
  if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis) < 6) {
    return 0;
  }
  // std::tm counts years from 1900 and months from 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000 + millis;
}

}  // namespace crdt
