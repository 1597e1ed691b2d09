// The chat's two paths the agent takes on a busy room: building the chat catalogue, and one
// "post" through the catalogue, the registry and the checks. Both should stay flat as the
// number of messages grows; the document has 100 channels sharing the messages.
#include <benchmark/benchmark.h>

#include "apps/chat/src/apply.h"
#include "apps/chat/src/catalogue.h"
#include "apps/chat/src/doc_records.h"
#include "apps/chat/src/doc_write.h"
#include "apps/chat/src/registration.h"
#include "apps/chat/src/seed.h"
#include "runtime/actions/door.h"

namespace {

constexpr std::size_t kChannels = 100;

// One message map in the layout a post writes, without the checks (which would make building
// the sample quadratic).
void write_message(crdt::Document& doc, crdt::ObjId list, std::size_t index, std::size_t n) {
  using namespace chat::doc;
  auto m = doc.insert_object(list, index, crdt::ObjType::kMap).value();
  (void)put_str(doc, m, "id", "m_" + std::to_string(n));
  (void)put_str(doc, m, "author", n % 2 ? "u_ann" : "u_ben");
  (void)put_int(doc, m, "ts", static_cast<std::int64_t>(1'700'000'000 + n));
  (void)put_str(doc, m, "parent", index % 5 == 4 ? "m_" + std::to_string(n - 1) : "");
  (void)put_bool(doc, m, "edited", false);
  auto text = doc.put_object(m, "text", crdt::ObjType::kText).value();
  (void)doc.splice_text(text, 0, 0, "message " + std::to_string(n) + " about the release plan");
  for (const char* list_key : {"reactions", "mentions", "history"}) {
    (void)doc.put_object(m, list_key, crdt::ObjType::kList);
  }
}

std::unique_ptr<crdt::Document> make_sample(std::size_t messages) {
  auto doc = std::make_unique<crdt::Document>(crdt::ActorId::from_string("bench"));
  chat::ChatSeed seed{.channels = {}, .agent_name = "Claude"};
  for (std::size_t i = 0; i < kChannels; ++i) seed.channels.push_back("ch" + std::to_string(i));
  const auto ids = chat::seed_chat(*doc, seed).value();
  auto all = chat::doc::ensure_map(*doc, crdt::kRoot, chat::doc::kMessages).value();
  std::size_t n = 0;
  for (const auto& channel : ids.channels) {
    auto list = chat::doc::ensure_list(*doc, all, channel).value();
    for (std::size_t i = 0; i < messages / kChannels; ++i) write_message(*doc, list, i, n++);
    doc->commit({.time = 0});
  }
  return doc;
}

// The agent's chat catalogue, surveyed into operations as the planner reads it.
void BM_Catalogue(benchmark::State& state) {
  auto doc = make_sample(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto ops = kelp_actions::door::survey(chat::agent_catalogue(*doc, "Claude"));
    benchmark::DoNotOptimize(ops);
  }
}
BENCHMARK(BM_Catalogue)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// "post" with a mention, invoked as the agent does and committed.
void BM_Post(benchmark::State& state) {
  auto doc = make_sample(static_cast<std::size_t>(state.range(0)));
  auto registry = kelp_actions::registry::ActionRegistry::new_registry();
  chat::register_kinds(registry);
  kelp_actions::executor::LocalTransport transport;
  const auto resources = chat::agent_catalogue(*doc, "Claude");
  const nlohmann::json args = {{"value", "the build is green, @Ann"}};
  const auto actor = crdt::ActorId::from_string("Claude#chat");
  for (auto _ : state) {
    auto done = kelp_actions::door::invoke_json(*doc, resources, "chat.channel:c_ch50#post", args,
                                                actor, registry, transport);
    if (!done || !done->changed) state.SkipWithError("the post did not apply");
    doc->commit({.time = 0});
  }
}
BENCHMARK(BM_Post)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// "post" right after a peer's change arrived: the registry's index of message ids has to read
// every message again, so this one grows with the document.
void BM_PostAfterPeerChange(benchmark::State& state) {
  auto doc = make_sample(static_cast<std::size_t>(state.range(0)));
  auto peer = crdt::Document::load(crdt::ByteView(doc->save())).value();
  peer.set_actor(crdt::ActorId::from_string("ben"));
  peer.skip_incremental();
  auto registry = kelp_actions::registry::ActionRegistry::new_registry();
  chat::register_kinds(registry);
  kelp_actions::executor::LocalTransport transport;
  const auto resources = chat::agent_catalogue(*doc, "Claude");
  const nlohmann::json args = {{"value", "the build is green, @Ann"}};
  const auto actor = crdt::ActorId::from_string("Claude#chat");
  std::uint64_t count = 0;
  for (auto _ : state) {
    (void)chat::apply_action(peer, chat::act::MarkRead{"c_ch1", "u_ben", ++count});
    peer.commit({.time = 0});
    (void)doc->load_incremental(crdt::ByteView(peer.save_incremental()));
    auto done = kelp_actions::door::invoke_json(*doc, resources, "chat.channel:c_ch50#post", args,
                                                actor, registry, transport);
    if (!done || !done->changed) state.SkipWithError("the post did not apply");
    doc->commit({.time = 0});
  }
}
BENCHMARK(BM_PostAfterPeerChange)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
