// Replays an editing trace through the CRDT library in four phases, each runnable as its own
// process so that peak memory is per phase:
//
//   writer  apply each transaction, commit it and take save_incremental
//   reader  a fresh document applies every increment with load_incremental, in order
//   save    save the final document whole
//   load    load that save and read the whole text
//
// `prepare` writes the increments and the whole save into --dir for the later phases. Each
// phase prints the median, minimum and maximum time over --runs, the bytes it produced or read,
// and the process's peak resident memory.
//
//   crdt_trace_bench --phase prepare --dir /tmp/kelp-bench
//   crdt_trace_bench --phase reader --dir /tmp/kelp-bench --runs 5
#include <malloc.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

#include "runtime/crdt/document.h"
#include "runtime/crdt/editing_trace.h"

namespace {

using crdt::Bytes;
using crdt::ByteView;
using crdt::Document;

struct Replay {
  Document doc;
  std::vector<Bytes> increments;
  crdt::ObjId text;
};

// The writer phase: one change per transaction, each taken as an increment.
Replay write_trace(const crdt::EditingTrace& trace) {
  Replay out{Document(crdt::ActorId::from_string("writer")), {}, {}};
  out.text = out.doc.put_object(crdt::kRoot, "text", crdt::ObjType::kText).value();
  out.doc.commit({.time = 0});
  out.increments.reserve(trace.txns.size() + 1);
  out.increments.push_back(out.doc.save_incremental());
  for (const auto& txn : trace.txns) {
    for (const auto& p : txn.patches) (void)out.doc.splice_text(out.text, p.pos, p.del, p.insert);
    out.doc.commit({.time = crdt::trace_time_millis(txn.time)});
    out.increments.push_back(out.doc.save_incremental());
  }
  return out;
}

// Heap bytes in use now (live allocations, not what the allocator keeps in reserve).
double heap_in_use_mb() {
  return static_cast<double>(mallinfo2().uordblks + mallinfo2().hblkhd) / (1024.0 * 1024.0);
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes out(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

// Increments are stored as one file: each as a little-endian 32-bit length and its bytes.
void write_increments(const std::string& path, const std::vector<Bytes>& increments) {
  Bytes all;
  for (const auto& inc : increments) {
    const auto n = static_cast<std::uint32_t>(inc.size());
    for (int i = 0; i < 4; ++i) all.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    all.insert(all.end(), inc.begin(), inc.end());
  }
  write_file(path, all);
}

// Hands each increment to `apply` in order and returns how many there were. Increments are read
// in place, as a peer's messages would arrive, with no table of them on the side.
template <typename F>
std::size_t for_each_increment(const Bytes& all, F&& apply) {
  std::size_t count = 0;
  for (std::size_t at = 0; at + 4 <= all.size(); ++count) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(all[at + static_cast<std::size_t>(i)]) << (8 * i);
    apply(ByteView(all).subspan(at + 4, std::min<std::size_t>(n, all.size() - at - 4)));
    at += 4 + n;
  }
  return count;
}

void report(const std::string& phase, std::vector<double> seconds, const std::string& bytes) {
  std::ranges::sort(seconds);
  const double median = seconds[seconds.size() / 2];
  std::printf("%-7s median %9.3f ms  (min %9.3f, max %9.3f, %zu runs)  %s  peak RSS %.1f MB\n",
              phase.c_str(), median * 1e3, seconds.front() * 1e3, seconds.back() * 1e3,
              seconds.size(), bytes.c_str(), peak_rss_mb());
}

std::vector<double> timed(int runs, const std::function<void()>& body) {
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    out.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return out;
}

std::string mb(std::size_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1000.0);
  return buf;
}

int run(const std::string& phase, const std::string& dir, const std::string& trace_name, int runs) {
  const std::string incs_path = dir + "/increments.bin", save_path = dir + "/document.save";
  if (phase == "prepare" || phase == "writer") {
    auto trace = crdt::load_editing_trace(crdt::editing_trace_dir() / trace_name);
    if (!trace) {
      std::fprintf(stderr, "%s\n", trace.error().report().c_str());
      return 1;
    }
    if (phase == "prepare") {
      auto replay = write_trace(*trace);
      write_increments(incs_path, replay.increments);
      write_file(save_path, replay.doc.save());
      return 0;
    }
    std::size_t total = 0;
    auto seconds = timed(runs, [&] {
      auto replay = write_trace(*trace);
      total = 0;
      for (const auto& inc : replay.increments) total += inc.size();
    });
    report("writer", seconds, "increments " + mb(total));
    return 0;
  }
  if (phase == "reader") {
    const Bytes all = read_file(incs_path);
    std::size_t chars = 0, count = 0;
    auto seconds = timed(runs, [&] {
      Document doc;
      count = for_each_increment(all, [&](ByteView inc) { (void)doc.load_incremental(inc); });
      chars = doc.length(doc.get(crdt::kRoot, "text").value().has_value()
                             ? std::get<crdt::ObjectRef>(*doc.get(crdt::kRoot, "text").value()).id
                             : crdt::kRoot)
                  .value();
    });
    report("reader", seconds, "applied " + std::to_string(count) + " increments, " +
                                  std::to_string(chars) + " chars");
    return 0;
  }
  const Bytes saved = read_file(save_path);
  if (phase == "save") {
    auto doc = Document::load(ByteView(saved)).value();
    std::size_t size = 0;
    auto seconds = timed(runs, [&] { size = doc.save().size(); });
    report("save", seconds, "whole save " + mb(size));
    return 0;
  }
  if (phase == "load") {
    {
      // What the loaded document itself occupies (live heap), per character of its final text.
      const double before = heap_in_use_mb();
      auto doc = Document::load(ByteView(saved)).value();
      const auto text = std::get<crdt::ObjectRef>(*doc.get(crdt::kRoot, "text").value()).id;
      const auto length = doc.length(text).value();
      const double held = heap_in_use_mb() - before;
      std::printf("loaded document holds %.1f MB: %.0f bytes per character of its %zu characters\n",
                  held, held * 1024 * 1024 / static_cast<double>(length), length);
    }
    std::size_t chars = 0;
    auto seconds = timed(runs, [&] {
      auto doc = Document::load(ByteView(saved)).value();
      const auto text = std::get<crdt::ObjectRef>(*doc.get(crdt::kRoot, "text").value()).id;
      chars = doc.text(text).value().size();
    });
    report("load", seconds, "read " + std::to_string(chars) + " bytes of text");
    return 0;
  }
  std::fprintf(stderr, "unknown phase %s\n", phase.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Replays an editing trace through the CRDT library, phase by phase");
  std::string phase, dir = "/tmp/kelp-crdt-bench", trace = "automerge-paper.json.gz";
  int runs = 3;
  app.add_option("--phase", phase, "prepare, writer, reader, save or load")->required();
  app.add_option("--dir", dir, "where prepare leaves the increments and the save");
  app.add_option("--trace", trace, "trace file in bench/data/editing-traces");
  app.add_option("--runs", runs, "timed runs");
  CLI11_PARSE(app, argc, argv);
  return run(phase, dir, trace, runs);
}
