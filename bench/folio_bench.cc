// The rich-text model at document sizes people reach: materializing documents of 100 to 10,000
// blocks, and one-character splices into a block, which must not grow with the document.
#include <benchmark/benchmark.h>

#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"
#include "runtime/folio/model.h"

namespace {

struct Sample {
  crdt::Document doc{crdt::ActorId::from_string("bench")};
  folio::model::Handles handles;
  std::vector<std::string> blocks;
};

// A committed document of `n` paragraphs of about 60 characters, a few of them marked.
std::unique_ptr<Sample> make_sample(std::size_t n) {
  auto s = std::make_unique<Sample>();
  s->handles = folio::model::create(s->doc).value();
  folio::history::commit_schema(s->doc);
  folio::DocMut mut(s->doc, s->handles);
  auto ids = folio::seeded_id_gen(s->doc);
  std::optional<std::string> after;
  for (std::size_t i = 0; i < n; ++i) {
    auto id = mut.insert_block(after, i % 10 == 0 ? "heading" : "paragraph", ids).value();
    (void)mut.splice_text(id, 0, 0, "Paragraph " + std::to_string(i) + " of the long report, with words.");
    if (i % 7 == 0) (void)mut.set_mark(folio::model::Region::kBody, id, 0, 9, "bold", true);
    s->blocks.push_back(id);
    after = id;
  }
  folio::history::commit_stamped(s->doc);
  return s;
}

void BM_Materialize(benchmark::State& state) {
  auto s = make_sample(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto view = folio::model::materialize(s->doc, s->handles).value();
    benchmark::DoNotOptimize(view);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Materialize)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One character typed into the middle block and committed, as paced typing does.
void BM_SpliceOneCharacter(benchmark::State& state) {
  auto s = make_sample(static_cast<std::size_t>(state.range(0)));
  folio::DocMut mut(s->doc, s->handles);
  const auto& block = s->blocks[s->blocks.size() / 2];
  std::size_t at = 10;
  for (auto _ : state) {
    (void)mut.splice_text(block, at++, 0, "x");
    s->doc.commit({.time = 0});
  }
}
BENCHMARK(BM_SpliceOneCharacter)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
