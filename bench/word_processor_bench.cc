// The word processor's two hot paths: `SpliceText` applied through Writer's checks (paced typing;
// it must not grow with the document), and building the catalogue of a large document.
#include <benchmark/benchmark.h>

#include "apps/word-processor/src/apply.h"
#include "apps/word-processor/src/catalogue.h"
#include "runtime/actions/door.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"
#include "runtime/folio/model.h"

namespace {

using folio::model::Region;

struct Sample {
  crdt::Document doc{crdt::ActorId::from_string("bench")};
  folio::model::Handles handles;
  std::vector<std::string> blocks;
};

// `n` blocks: every tenth of the first 1,000 a heading, then images and 2 x 2 tables spread
// through the rest as asked, the others paragraphs of about 60 characters.
std::unique_ptr<Sample> make_sample(std::size_t n, std::size_t images, std::size_t tables,
                                    std::size_t headings) {
  auto s = std::make_unique<Sample>();
  s->handles = folio::model::create(s->doc).value();
  folio::history::commit_schema(s->doc);
  folio::DocMut mut(s->doc, s->handles);
  auto ids = folio::seeded_id_gen(s->doc);
  std::optional<std::string> after;
  const auto every = [n](std::size_t count) { return count == 0 ? n + 1 : n / count; };
  for (std::size_t i = 0; i < n; ++i) {
    std::string kind = "paragraph";
    if (i % every(headings) == 0) kind = "heading";
    if (i % every(images) == 1) kind = "image";
    const bool cell = i % every(tables) == 2;
    if (cell) kind = "cell";
    auto id = mut.insert_block(after, kind, ids).value();
    if (cell) (void)mut.set_attr(Region::kBody, id, "table", "t" + std::to_string(i));
    if (kind != "image") {
      (void)mut.splice_text(id, 0, 0, "Paragraph " + std::to_string(i) + " of the long report, with words.");
    }
    s->blocks.push_back(id);
    after = id;
  }
  folio::history::commit_stamped(s->doc);
  return s;
}

// One character typed into the middle block through the action's checks, and committed.
void BM_SpliceText(benchmark::State& state) {
  auto s = make_sample(static_cast<std::size_t>(state.range(0)), 0, 0, 0);
  const auto& block = s->blocks[s->blocks.size() / 2];
  std::uint64_t at = 10;
  for (auto _ : state) {
    auto done = word_processor::apply_action(
        s->doc, word_processor::act::SpliceText{word_processor::Region::kBody, block, at++, 0, "x"});
    benchmark::DoNotOptimize(done);
    s->doc.commit({.time = 0});
  }
}
BENCHMARK(BM_SpliceText)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The agent's catalogue of a 1,000-block document with 50 images, 20 tables and 100 headings,
// surveyed into operations as the planner reads it.
void BM_Catalogue(benchmark::State& state) {
  auto s = make_sample(1000, 50, 20, 100);
  for (auto _ : state) {
    auto resources = word_processor::catalogue(s->doc, word_processor::agent_view(s->doc));
    auto ops = kelp_actions::door::survey(resources);
    benchmark::DoNotOptimize(ops);
  }
}
BENCHMARK(BM_Catalogue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
