// Replays an editing trace through the CRDT library in four phases, each runnable as its own
// process so that peak memory is per phase:
//
//   writer  apply each transaction, commit it and take save_incremental
//   reader  a fresh document applies every increment with load_incremental, in order
//   save    save the final document whole
//   load    load that save and read the whole text (also timed: a load that verifies the saved
//           state against the history, without reading)
//
// `prepare` writes the increments and the whole save into --dir for the later phases. --trace is
// a trace file of the editing-traces format, sequential or concurrent (replayed on one replica
// per agent), as a path or as a name in bench/data/editing-traces. Every phase checks the text
// it ends with against the trace's end content and fails when it differs. Each phase prints the
// median, minimum and maximum time over --runs, the bytes it produced or read and the process's
// peak resident memory (the reader and load phases also what their document holds per
// character), then, last, the same as one JSON line:
// {"phase", "median_ms", "min_ms", "max_ms", "bytes", "chars", "bytes_per_char"}.
//
//   crdt_trace_bench --phase prepare --dir /tmp/kelp-bench --trace friendsforever.json.gz
//   crdt_trace_bench --phase reader --dir /tmp/kelp-bench --trace friendsforever.json.gz --runs 5
#include <malloc.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "runtime/crdt/document.h"
#include "runtime/crdt/editing_trace.h"
#include "runtime/crdt/trace_replay.h"

namespace {

using crdt::Bytes;
using crdt::ByteView;
using crdt::Document;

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
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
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

// Unicode scalar values of UTF-8 text: every byte that does not continue a sequence.
std::size_t chars_of(const std::string& text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The human line, then the machine line, last.
void report(const std::string& phase, std::vector<double> seconds, const std::string& what,
            std::size_t bytes, std::size_t chars) {
  std::ranges::sort(seconds);
  const double median = seconds[seconds.size() / 2];
  std::printf("%-7s median %9.3f ms  (min %9.3f, max %9.3f, %zu runs)  %s  peak RSS %.1f MB\n",
              phase.c_str(), median * 1e3, seconds.front() * 1e3, seconds.back() * 1e3,
              seconds.size(), what.c_str(), peak_rss_mb());
  const nlohmann::ordered_json line = {
      {"phase", phase},
      {"median_ms", median * 1e3},
      {"min_ms", seconds.front() * 1e3},
      {"max_ms", seconds.back() * 1e3},
      {"bytes", bytes},
      {"chars", chars},
      {"bytes_per_char", chars == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(chars)}};
  std::printf("%s\n", line.dump().c_str());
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

// A phase whose text is not the trace's end content: said on standard error, and the exit status.
int wrong_text(const std::string& phase, const kelp::Error& error) {
  std::fprintf(stderr, "%s: %s\n", phase.c_str(), error.report().c_str());
  return 1;
}

// The text object of a document the bench made or loaded.
crdt::ObjId text_of(const Document& doc) {
  const auto value = doc.get(crdt::kRoot, "text");
  if (!value || !*value || !std::holds_alternative<crdt::ObjectRef>(**value)) return crdt::kRoot;
  return std::get<crdt::ObjectRef>(**value).id;
}

// A path as given when it names a file, else a trace shipped with the project.
std::filesystem::path trace_path(const std::string& trace) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(trace, ec)) return trace;
  return crdt::editing_trace_dir() / trace;
}

int run(const std::string& phase, const std::string& dir, const crdt::EditingTrace& trace,
        int runs) {
  const std::string incs_path = dir + "/increments.bin", save_path = dir + "/document.save";
  const auto chars = chars_of(trace.end_content);
  const auto check = [&](const Document& doc) {
    return crdt::checked_end_text(doc, text_of(doc), trace);
  };
  if (phase == "prepare" || phase == "writer") {
    std::optional<crdt::TraceReplay> last;
    std::optional<kelp::Error> failure;
    auto seconds = timed(phase == "prepare" ? 1 : runs, [&] {
      auto replay = crdt::replay_trace(trace);
      if (!replay) {
        failure = replay.error();
        return;
      }
      last = std::move(*replay);
    });
    if (failure) return wrong_text(phase, *failure);
    if (auto text = check(last->doc); !text) return wrong_text(phase, text.error());
    std::size_t total = 0;
    for (const auto& inc : last->increments) total += inc.size();
    if (phase == "prepare") {
      write_increments(incs_path, last->increments);
      write_file(save_path, last->doc.save());
      return 0;
    }
    report("writer", seconds, "increments " + mb(total), total, chars);
    return 0;
  }
  if (phase == "reader") {
    const Bytes all = read_file(incs_path);
    std::size_t count = 0, bytes = 0;
    std::optional<Document> last;
    auto seconds = timed(runs, [&] {
      Document doc;
      bytes = 0;
      count = for_each_increment(all, [&](ByteView inc) {
        bytes += inc.size();
        (void)doc.load_incremental(inc);
      });
      last = std::move(doc);
    });
    if (auto text = check(*last); !text) return wrong_text(phase, text.error());
    {
      // What a document that took every increment occupies (live heap), per character.
      last.reset();
      const double before = heap_in_use_mb();
      Document replayed;
      for_each_increment(all, [&](ByteView inc) { (void)replayed.load_incremental(inc); });
      const double held = heap_in_use_mb() - before;
      std::printf("replayed document holds %.1f MB: %.0f bytes per character of its %zu characters\n",
                  held, held * 1024 * 1024 / static_cast<double>(std::max<std::size_t>(chars, 1)),
                  chars);
    }
    report("reader", seconds, "applied " + std::to_string(count) + " increments", bytes, chars);
    return 0;
  }
  const Bytes saved = read_file(save_path);
  // Verified, the document holds its history as an edited one does, and `save` encodes it (a
  // trusting load's `save` hands back the bytes it was loaded from).
  auto doc = Document::load(ByteView(saved), crdt::SavedState::kVerify);
  if (!doc) return wrong_text(phase, doc.error());
  if (auto text = check(*doc); !text) return wrong_text(phase, text.error());
  if (phase == "save") {
    std::size_t size = 0;
    auto seconds = timed(runs, [&] { size = doc->save().size(); });
    report("save", seconds, "whole save " + mb(size), size, chars);
    return 0;
  }
  if (phase == "load") {
    {
      // What the loaded document itself occupies (live heap), per character of its final text.
      const double before = heap_in_use_mb();
      auto held_doc = Document::load(ByteView(saved)).value();
      const auto length = held_doc.length(text_of(held_doc)).value();
      const double held = heap_in_use_mb() - before;
      std::printf("loaded document holds %.2f MB: %.1f bytes per character of its %zu characters\n",
                  held, held * 1024 * 1024 / static_cast<double>(std::max<std::size_t>(length, 1)),
                  length);
    }
    std::optional<kelp::Error> failure;
    auto seconds = timed(runs, [&] {
      auto loaded = Document::load(ByteView(saved));
      if (!loaded) {
        failure = loaded.error();
        return;
      }
      if (auto text = check(*loaded); !text) failure = text.error();
    });
    if (failure) return wrong_text(phase, *failure);
    // What a replica that checks the saved state against the history pays (the agent's load).
    auto verified = timed(runs, [&] {
      auto loaded = Document::load(ByteView(saved), crdt::SavedState::kVerify);
      if (!loaded) failure = loaded.error();
    });
    if (failure) return wrong_text(phase, *failure);
    std::ranges::sort(verified);
    std::printf("verifying load median %.3f ms\n", verified[verified.size() / 2] * 1000);
    report("load", seconds, "read " + std::to_string(chars) + " characters", saved.size(), chars);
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
  app.add_option("--phase", phase, "prepare, writer, reader, save or load")
      ->required()
      ->check(CLI::IsMember({"prepare", "writer", "reader", "save", "load"}));
  app.add_option("--dir", dir, "where prepare leaves the increments and the save");
  app.add_option("--trace", trace,
                 "trace file (editing-traces format, sequential or concurrent): a path, or a name "
                 "in bench/data/editing-traces");
  app.add_option("--runs", runs, "timed runs")->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);
  auto loaded = crdt::load_editing_trace(trace_path(trace));
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().report().c_str());
    return 1;
  }
  try {
    return run(phase, dir, *loaded, runs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "crdt_trace_bench: %s\n", e.what());
    return 1;
  }
}
