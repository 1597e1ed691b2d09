// The photo library's paths on a large library: reading it back, storing one change (a favorite
// through the registry, as the agent applies it), and building the catalogue the agent surveys.
// The library holds photographs with metadata, a location and an analysis with recognised text;
// each benchmark reports the process's peak resident memory so far (sizes run in ascending
// order, so each figure is the peak up to that size).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "apps/photos/src/apply.h"
#include "apps/photos/src/catalogue.h"
#include "apps/photos/src/internal/library_root.h"
#include "apps/photos/src/library.h"
#include "apps/photos/src/registration.h"
#include "runtime/actions/door.h"

namespace {

constexpr std::size_t kOcrChars = 2'000;

std::string content_of(std::size_t i) {
  auto hex = std::to_string(i);
  return std::string(64 - hex.size(), '0') + hex;
}

photos::LibraryPhoto photo(std::size_t i) {
  photos::LibraryPhoto p;
  const auto content = content_of(i);
  p.id = "photos.photo:" + content;
  p.image = {"/pictures/IMG_" + std::to_string(i) + ".jpg", "IMG_" + std::to_string(i) + ".jpg",
             4032, 3024, content};
  p.favorite = i % 7 == 0;
  p.folder = "Folder " + std::to_string(i % 40);
  p.people = {"Person " + std::to_string(i % 60)};
  p.tags = {"tag" + std::to_string(i % 90), "holiday"};
  p.captured_at = "2024-" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) +
                  "-1" + std::to_string(i % 10) + "T10:00:00";
  p.location = photos::PhotoLocation{48.0 + static_cast<double>(i % 50) / 100.0, 2.3, "Paris",
                                     {"exif", "shared"}};
  photos::ImageAnalysis a;
  a.ocr_text = std::string(kOcrChars, 'a' + static_cast<char>(i % 26));
  a.description = "a photograph of a street";
  a.objects = {"car", "tree"};
  a.ocr_provenance = photos::AnalysisProvenance{"local-ocr", "ocr", "", "", "eng", content,
                                                "shared"};
  p.analysis = a;
  return p;
}

std::unique_ptr<crdt::Document> make_sample(std::size_t photographs) {
  auto doc = std::make_unique<crdt::Document>(crdt::ActorId::from_string("bench"));
  photos::PhotoLibrary library;
  for (std::size_t i = 0; i < photographs; ++i) library.photos.push_back(photo(i));
  library.albums.push_back({"photos.album:all", "All", {library.photos[0].id}});
  if (!photos::doc::store_library(*doc, library)) return nullptr;
  doc->commit({.time = 0});
  return doc;
}

void report_peak(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The whole read from the document, as after any change.
void BM_Load(benchmark::State& state) {
  auto doc = make_sample(static_cast<std::size_t>(state.range(0)));
  if (!doc) return state.SkipWithError("the sample could not be stored");
  for (auto _ : state) benchmark::DoNotOptimize(photos::doc::internal::read_library(*doc));
  report_peak(state);
}
BENCHMARK(BM_Load)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Reading a document again before it changed: the library kept from the last read.
void BM_LoadUnchanged(benchmark::State& state) {
  auto doc = make_sample(static_cast<std::size_t>(state.range(0)));
  if (!doc) return state.SkipWithError("the sample could not be stored");
  for (auto _ : state) benchmark::DoNotOptimize(photos::doc::shared_library(*doc));
  report_peak(state);
}
BENCHMARK(BM_LoadUnchanged)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// One favorite toggled through the catalogue-free path the registry takes: decode, check, store
// and commit.
void BM_StoreOneChange(benchmark::State& state) {
  auto doc = make_sample(static_cast<std::size_t>(state.range(0)));
  if (!doc) return state.SkipWithError("the sample could not be stored");
  const auto id = "photos.photo:" + content_of(1);
  bool favorite = false;
  for (auto _ : state) {
    favorite = !favorite;
    if (!photos::apply_action(*doc, photos::act::SetFavorite{id, favorite})) {
      state.SkipWithError("the change was refused");
    }
    doc->commit({.time = 0});
  }
  report_peak(state);
}
BENCHMARK(BM_StoreOneChange)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The catalogue surveyed into operations, as the planner reads it, on a document read before
// (the planner surveys it several times per instruction; the first survey after a change also
// pays for BM_Load).
void BM_Catalogue(benchmark::State& state) {
  auto doc = make_sample(static_cast<std::size_t>(state.range(0)));
  if (!doc) return state.SkipWithError("the sample could not be stored");
  (void)photos::doc::shared_library(*doc);
  std::size_t operations = 0;
  for (auto _ : state) {
    auto ops = kelp_actions::door::survey(photos::catalogue(*doc));
    operations = ops.size();
    benchmark::DoNotOptimize(ops);
  }
  state.counters["operations"] = static_cast<double>(operations);
  report_peak(state);
}
BENCHMARK(BM_Catalogue)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
