// What one long paste costs: a person pastes --megabytes of text into a document's text as one
// change, and a peer applies it. Each phase runs in its own process so that peak memory is its
// own:
//
//   writer    paste into a fresh replica, commit, write the replica's save before the paste and
//             the paste's compact and canonical increments into --dir
//   receiver  load the save before the paste and apply the increment (--canonical for the
//             canonical form)
//   save      the same (untimed), then save the result whole into --dir
//   load      load that save and read the text
//
// Each phase checks the text it ends with and prints its time, the process's peak resident
// memory when its work is done (before it writes files) and that peak less what the process
// held before the phase, per pasted character;
// then the same as one JSON line: {"phase", "ms", "chars", "peak_rss_mb", "bytes_per_char"}.
//
//   crdt_paste_bench --phase writer --dir /tmp/kelp-paste --megabytes 10
//   crdt_paste_bench --phase receiver --dir /tmp/kelp-paste --megabytes 10
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "runtime/crdt/document.h"

namespace {

using crdt::Bytes;
using crdt::ByteView;
using crdt::Document;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double rss_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Words of several lengths, some with characters outside ASCII, as pasted prose has.
std::string pasted_text(std::size_t bytes) {
  static const char* const kWords[] = {"the ", "agent ", "wrote ", "a ", "table ", "für ",
                                       "naïve ", "rooms ", "— ", "and\n"};
  std::string out;
  out.reserve(bytes + 16);
  for (std::size_t i = 0; out.size() < bytes; ++i) out += kWords[(i * 7 + i / 10) % 10];
  out.resize(bytes);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xc0) == 0x80) out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xc0) out.pop_back();
  return out;
}

void write_file(const std::filesystem::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string() + ": run the writer phase first");
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::size_t scalar_count(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xc0) != 0x80 ? 1 : 0;
  return n;
}

template <typename T>
T need(kelp::Result<T> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().message());
  return std::move(*result);
}

// What a phase reports: its time, the text it ends with, and the process's peak memory when
// its work was done (before it writes files for later phases).
struct Outcome {
  double ms = 0;
  std::string text;
  double peak_mb = 0;
};

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

Outcome writer(const std::filesystem::path& dir, const std::string& paste) {
  Document doc;
  const auto text = need(doc.put_object(crdt::kRoot, "text", crdt::ObjType::kText), "make a text");
  doc.commit();
  write_file(dir / "before.bin", ByteView(doc.save()));
  const auto since = doc.heads();
  const auto start = std::chrono::steady_clock::now();
  if (auto spliced = doc.splice_text(text, 0, 0, paste); !spliced) {
    throw std::runtime_error("paste: " + spliced.error().message());
  }
  doc.commit();
  const auto compact = doc.save_incremental();
  Outcome out{ms_since(start), need(doc.text(text), "read"), peak_rss_mb()};
  write_file(dir / "compact.bin", ByteView(compact));
  write_file(dir / "canonical.bin", ByteView(doc.save_since(since)));
  return out;
}

crdt::ObjId text_of(const Document& doc) {
  const auto value = need(doc.get(crdt::kRoot, "text"), "find the text");
  return std::get<crdt::ObjectRef>(value.value()).id;
}

Document received(const std::filesystem::path& dir, bool canonical) {
  const auto before = read_file(dir / "before.bin");
  const auto increment = read_file(dir / (canonical ? "canonical.bin" : "compact.bin"));
  auto doc = need(Document::load(ByteView(before)), "load");
  need(doc.load_incremental(ByteView(increment)), "apply the paste");
  return doc;
}

Outcome receiver(const std::filesystem::path& dir, bool canonical) {
  const auto start = std::chrono::steady_clock::now();
  const auto doc = received(dir, canonical);
  return {ms_since(start), need(doc.text(text_of(doc)), "read"), peak_rss_mb()};
}

// Saves the receiver's document whole, for the load phase.
Outcome saver(const std::filesystem::path& dir) {
  auto doc = received(dir, false);
  const auto start = std::chrono::steady_clock::now();
  const auto saved = doc.save();
  Outcome out{ms_since(start), need(doc.text(text_of(doc)), "read"), peak_rss_mb()};
  write_file(dir / "after.bin", ByteView(saved));
  return out;
}

Outcome loader(const std::filesystem::path& dir) {
  const auto saved = read_file(dir / "after.bin");
  const auto start = std::chrono::steady_clock::now();
  const auto doc = need(Document::load(ByteView(saved)), "load");
  auto text = need(doc.text(text_of(doc)), "read");
  return {ms_since(start), std::move(text), peak_rss_mb()};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Measures what one long paste costs its writer and a peer"};
  std::string phase;
  std::filesystem::path dir = "/tmp/kelp-paste";
  double megabytes = 10;
  bool canonical = false;
  app.add_option("--phase", phase, "writer, receiver, save or load")
      ->required()
      ->check(CLI::IsMember({"writer", "receiver", "save", "load"}));
  app.add_option("--dir", dir, "where the phases leave their files");
  app.add_option("--megabytes", megabytes, "size of the paste")->check(CLI::Range(0.001, 1024.0));
  app.add_flag("--canonical", canonical, "the receiver applies the canonical increment");
  CLI11_PARSE(app, argc, argv);

  try {
    std::filesystem::create_directories(dir);
    const auto paste = pasted_text(static_cast<std::size_t>(megabytes * 1e6));
    const double held_before = rss_mb();
    const Outcome out = phase == "writer"     ? writer(dir, paste)
                        : phase == "receiver" ? receiver(dir, canonical)
                        : phase == "save"     ? saver(dir)
                                              : loader(dir);
    if (out.text != paste) {
      std::fprintf(stderr, "crdt_paste_bench: %s ended with other text than was pasted\n",
                   phase.c_str());
      return 1;
    }
    const auto chars = scalar_count(paste);
    const double peak = out.peak_mb;
    const double per_char = (peak - held_before) * 1024.0 * 1024.0 / static_cast<double>(chars);
    std::printf("%-8s %9.1f ms  %zu characters  peak RSS %.1f MB  (%.1f bytes per character)\n",
                phase.c_str(), out.ms, chars, peak, per_char);
    nlohmann::json line = {{"phase", phase},     {"ms", out.ms},
                           {"chars", chars},     {"peak_rss_mb", peak},
                           {"bytes_per_char", per_char}};
    std::printf("%s\n", line.dump().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "crdt_paste_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
