// The agent's document session under load, through a real socket to a broker end held here:
//  - one pass of the loop when a peer types one character into a document of N blocks (the
//    change is read off the socket, merged, the document read and the instruction searched);
//  - an instruction to its last published edit: the table recipe planned by keywords with
//    --pace-ms 0, in a 1,000-block document.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "apps/agent/src/session.h"
#include "apps/chat/src/application.h"
#include "apps/photos/src/application.h"
#include "apps/word-processor/src/application.h"
#include "runtime/collab/collaboration.h"
#include "runtime/collab/test_peer.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"

namespace {

using namespace std::chrono_literals;
namespace collab = kelp::collab;
using kelp::collab::testing::TestPeer;

constexpr const char* kRoom = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kApp = "so.kelp.word-processor";

// A person's word-processor document of `n` paragraphs of about 60 characters.
struct PeerDocument {
  crdt::Document doc{crdt::ActorId::from_string("ann")};
  folio::model::Handles h;
  std::vector<std::string> blocks;

  explicit PeerDocument(std::size_t n) {
    h = folio::model::create(doc).value();
    folio::history::commit_schema(doc);
    folio::DocMut mut(doc, h);
    auto ids = folio::seeded_id_gen(doc);
    std::optional<std::string> after;
    for (std::size_t i = 0; i < n; ++i) {
      auto id = mut.insert_block(after, "paragraph", ids).value();
      (void)mut.splice_text(id, 0, 0, "Paragraph " + std::to_string(i) + " of the long report, with words.");
      blocks.push_back(id);
      after = id;
      if (i % 100 == 99) folio::history::commit_stamped(doc);
    }
    folio::history::commit_stamped(doc);
    doc.skip_incremental();
  }
  crdt::Bytes append(const std::string& kind, const std::string& text) {
    folio::DocMut mut(doc, h);
    auto ids = folio::seeded_id_gen(doc);
    auto id = mut.insert_block(blocks.back(), kind, ids).value();
    (void)mut.splice_text(id, 0, 0, text);
    blocks.push_back(id);
    doc.commit();
    return doc.save_incremental();
  }
  // One character typed at the end of the middle paragraph.
  crdt::Bytes type_one() {
    folio::DocMut mut(doc, h);
    const auto& block = blocks[blocks.size() / 2];
    const auto text = mut.text_obj(block).value();
    (void)mut.splice_text(block, doc.length(text).value(), 0, "x");
    doc.commit();
    return doc.save_incremental();
  }
};

// A session joined through a socket pair; the broker's end is `peer`.
struct Joined {
  kelp_agent::Applications apps = {word_processor::application(), chat::application(),
                                   photos::application()};
  std::unique_ptr<TestPeer> peer;
  kelp::SystemClock clock;
  std::unique_ptr<kelp_agent::Session> session;

  explicit Joined(std::uint64_t pace_ms) {
    kelp_agent::Cli cli;
    cli.workspace = kelp::parse_uuid(kRoom).value();
    cli.pace_ms = pace_ms;
    cli.no_model = true;
    auto [p, fd] = TestPeer::pair();
    peer = std::move(p);
    peer->write(collab::Welcome{collab::kProtocolVersion, 2});
    ::setenv(kelp_ui::collaboration::kServiceFdVariable, std::to_string(fd).c_str(), 1);
    session = std::move(
        kelp_agent::Session::open(kelp_agent::session_options_from(cli), clock, apps).value());
    ::unsetenv(kelp_ui::collaboration::kServiceFdVariable);
    drain();
  }
  void send(collab::DocumentKind kind, crdt::Bytes bytes) {
    peer->write(collab::DocumentBytes{kApp, kind, std::move(bytes)});
  }
  // Hands the agent a whole document: written from another thread, since a large one fills the
  // socket's buffer before the agent reads it.
  void receive_whole(crdt::Document& doc) {
    std::thread writer([this, bytes = doc.save()]() mutable {
      send(collab::DocumentKind::kWhole, std::move(bytes));
    });
    while (session->replicas().main() == nullptr) (void)session->tick(100ms).value();
    writer.join();
  }
  void drain() {
    while (peer->read(0)) {
    }
  }
};

void BM_PassOnPeerKeystroke(benchmark::State& state) {
  PeerDocument person(static_cast<std::size_t>(state.range(0)));
  Joined agent(0);
  agent.receive_whole(person.doc);
  for (auto _ : state) {
    state.PauseTiming();
    agent.send(collab::DocumentKind::kIncremental, person.type_one());
    state.ResumeTiming();
    auto acted = agent.session->tick(100ms);
    benchmark::DoNotOptimize(acted);
  }
}
BENCHMARK(BM_PassOnPeerKeystroke)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);

// From the instruction's arrival to the last edit the agent published (the run's record
// follows it).
void BM_TableRecipeInstructionToLastEdit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    PeerDocument person(1000);
    for (int i = 0; i < 4; ++i) (void)person.append("list_item", "Row " + std::to_string(i) + ": a, b");
    Joined agent(0);
    agent.receive_whole(person.doc);
    agent.drain();
    auto instruction = person.append("paragraph", "Claude: turn the bullets into a table");
    state.ResumeTiming();
    agent.send(collab::DocumentKind::kIncremental, std::move(instruction));
    const bool carried_out = agent.session->tick(100ms).value();
    state.PauseTiming();
    if (!carried_out) state.SkipWithError("the instruction was not carried out");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TableRecipeInstructionToLastEdit)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
