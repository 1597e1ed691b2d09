// The agent's own work in a model conversation, with the network left out:
//  - `list_operations` over a large room's catalogue, with and without `search`;
//  - one conversation turn (request built, answer read, tool calls answered) on a document of N
//    blocks, with the word processor's catalogue of that document;
//  - the bytes a twelve-turn conversation sends (a counter), with a listing of ~700 ids.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "apps/agent/src/conversation.h"
#include "apps/agent/src/scripted_gateway.h"
#include "apps/word-processor/src/catalogue.h"
#include "runtime/actions/door.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using kelp_agent::CatalogueEntry;
using kelp_agent::conversation::Block;
using kelp_agent::testing::ScriptedGateway;

// A catalogue of `n` entries over n/10 resources, as a large room's would be.
kelp_agent::discovery::PlanningContext large_room(std::size_t n) {
  kelp_agent::discovery::PlanningContext c;
  c.namespaces = {"word-processor", "photos"};
  for (std::size_t i = 0; i < n; ++i) {
    CatalogueEntry e;
    e.ns = i % 2 ? "photos" : "word-processor";
    e.resource_id = e.ns + ".item:" + std::to_string(i / 10);
    e.resource_kind = e.ns + ".item";
    e.resource_label = "Item " + std::to_string(i / 10);
    e.action_name = "act-" + std::to_string(i);
    e.action_label = "Do the thing number " + std::to_string(i) + " to the item";
    e.note = "What the application says about acting on this item.";
    c.catalogue.push_back(std::move(e));
  }
  return c;
}

void BM_ListOperations(benchmark::State& state) {
  auto room = large_room(static_cast<std::size_t>(state.range(0)));
  kelp_agent::discovery::index_search(room);  // once per conversation, as the session does
  const json input = state.range(1) ? json{{"search", "number 77 item"}} : json::object();
  for (auto _ : state) {
    auto ids = kelp_agent::discovery::fresh_ids();
    auto answer = kelp_agent::discovery::answer_tool("list_operations", input, room, ids);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ListOperations)->ArgsProduct({{1000, 5000}, {0, 1}})->Unit(benchmark::kMicrosecond);

// A word-processor document of `n` paragraphs, its blocks as the model sees them, and its
// catalogue as the agent's entries.
struct Document {
  crdt::Document doc{crdt::ActorId::from_string("ann")};
  std::vector<Block> blocks;
  kelp_agent::discovery::PlanningContext room;

  explicit Document(std::size_t n) {
    auto h = folio::model::create(doc).value();
    folio::history::commit_schema(doc);
    folio::DocMut mut(doc, h);
    auto ids = folio::seeded_id_gen(doc);
    std::optional<std::string> after;
    for (std::size_t i = 0; i < n; ++i) {
      auto id = mut.insert_block(after, "paragraph", ids).value();
      const auto text = "Paragraph " + std::to_string(i) + " of the long report, with words.";
      (void)mut.splice_text(id, 0, 0, text);
      blocks.push_back({"paragraph", text});
      after = id;
    }
    folio::history::commit_stamped(doc);
    room.namespaces = {"word-processor"};
    room.with_recipes = true;
    const auto tree = word_processor::catalogue(doc, word_processor::agent_view(doc));
    for (const auto& op : kelp_actions::door::survey(tree)) {
      CatalogueEntry e;
      e.ns = "word-processor";
      e.resource_id = op.resource_id;
      e.resource_kind = op.resource_kind;
      e.resource_label = op.resource_label;
      e.action_name = op.name;
      e.action_label = op.label;
      e.params = op.params;
      room.catalogue.push_back(std::move(e));
    }
  }
};

std::string listing_turn() {
  return json{{"content",
               {{{"type", "tool_use"},
                 {"id", "c1"},
                 {"name", "list_operations"},
                 {"input", json::object()}},
                {{"type", "tool_use"},
                 {"id", "c2"},
                 {"name", "list_applications"},
                 {"input", json::object()}}}},
              {"stop_reason", "tool_use"}}
      .dump();
}

std::string plan_turn() {
  const json input = {{"steps", {{{"operation", "table"}, {"arguments", json::object()}}}},
                      {"why", "a table"},
                      {"then", nullptr}};
  return json{
      {"content", {{{"type", "tool_use"}, {"id", "c3"}, {"name", "plan"}, {"input", input}}}},
      {"stop_reason", "tool_use"}}
      .dump();
}

kelp_agent::conversation::ModelSettings settings() {
  kelp_agent::conversation::ModelSettings s;
  s.present = s.enabled = s.tool_discovery = true;
  s.model_id = "model-a";
  s.timeout = 9000ms;
  return s;
}

// Two turns (a listing and the plan): the agent's work per turn is half of each iteration.
void BM_ConversationTurns(benchmark::State& state) {
  const Document document(static_cast<std::size_t>(state.range(0)));
  kelp::ManualClock clock;
  for (auto _ : state) {
    ScriptedGateway gateway(clock, {{listing_turn()}, {plan_turn()}});
    auto outcome = kelp_agent::conversation::ask_for_plan(
        settings(), gateway, clock,
        {document.blocks, "turn the bullets into a table", document.room, 8}, [] {});
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["entries"] = static_cast<double>(document.room.catalogue.size());
}
BENCHMARK(BM_ConversationTurns)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Twelve discovery turns that each list a 700-entry catalogue: the bytes sent in all.
void BM_TwelveTurnsSent(benchmark::State& state) {
  auto room = large_room(700);
  const std::vector<Block> blocks(60, Block{"paragraph", std::string(200, 'w')});
  kelp::ManualClock clock;
  std::size_t sent = 0;
  for (auto _ : state) {
    ScriptedGateway gateway(clock, std::vector<ScriptedGateway::Reply>(12, {listing_turn()}));
    auto outcome = kelp_agent::conversation::ask_for_plan(settings(), gateway, clock,
                                                          {blocks, "do it", room, 8}, [] {});
    benchmark::DoNotOptimize(outcome);
    sent = 0;
    for (const auto& r : gateway.requests()) sent += r.size();
  }
  state.counters["bytes_sent"] = static_cast<double>(sent);
}
BENCHMARK(BM_TwelveTurnsSent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
