// For the session's tests: a session joined through a socket pair whose broker end the test
// holds (speaking real frames), and word-processor documents to send it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/agent/src/scripted_gateway.h"
#include "apps/agent/src/session.h"
#include "apps/chat/src/application.h"
#include "apps/photos/src/application.h"
#include "apps/word-processor/src/application.h"
#include "runtime/collab/test_peer.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"

namespace kelp_agent::testing {

inline constexpr const char* kRoom = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The applications the program hands the session.
inline const Applications& room_applications() {
  static const Applications apps = {word_processor::application(), chat::application(),
                                    photos::application()};
  return apps;
}

// Settings of a configured, enabled model with tool discovery, as a provider file would give.
inline conversation::ModelSettings live_model_settings() {
  conversation::ModelSettings s;
  s.present = true;
  s.enabled = true;
  s.model_id = "model-a";
  s.tool_discovery = true;
  s.timeout = std::chrono::milliseconds(9000);
  return s;
}

struct Rig {
  std::unique_ptr<kelp::collab::testing::TestPeer> peer;
  std::unique_ptr<kelp::Clock> clock;
  std::unique_ptr<Session> session;

  // Without a model road the session has no model settings, as on a machine without a provider
  // configuration.
  explicit Rig(Cli cli, BrokerWaits waits = {}, std::unique_ptr<kelp::Clock> use_clock = nullptr,
               ModelRoad road = {})
      : clock(use_clock ? std::move(use_clock) : std::make_unique<kelp::ManualClock>()) {
    if (!road.gateway)
      road.gateway =
          std::make_unique<ScriptedGateway>(*clock, std::vector<ScriptedGateway::Reply>{});
    if (!road.settings) road.settings = conversation::ModelSettings{};
    cli.workspace = kelp::parse_uuid(kRoom).value();
    auto [p, fd] = kelp::collab::testing::TestPeer::pair();
    peer = std::move(p);
    peer->write(kelp::collab::Welcome{kelp::collab::kProtocolVersion, 2});
    ::setenv(kelp_ui::collaboration::kServiceFdVariable, std::to_string(fd).c_str(), 1);
    auto opened = Session::open(session_options_from(cli), *clock, room_applications(), waits,
                                std::move(road));
    ::unsetenv(kelp_ui::collaboration::kServiceFdVariable);
    EXPECT_TRUE(opened) << opened.error().report();
    if (opened) session = std::move(*opened);
    for (int i = 0; i < 4; ++i) (void)peer->read();  // hello, join, state request, room text
  }

  // Frames the agent sent since the last call.
  std::vector<kelp::collab::Message> sent() {
    std::vector<kelp::collab::Message> out;
    while (auto m = peer->read(0)) out.push_back(std::move(*m));
    return out;
  }

  // The texts of the agent's main replica's body.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    auto& doc = session->replicas().main()->document;
    const auto blocks = folio::model::materialize(doc, folio::model::open(doc).value()).value();
    for (const auto& b : blocks) out.push_back(b.text);
    return out;
  }
};

// A person's word-processor document with one paragraph per text (a text starting with "- " is
// a list item).
struct PeerDocument {
  crdt::Document doc{crdt::ActorId::from_string("ann")};
  folio::model::Handles h;
  std::vector<std::string> blocks;

  explicit PeerDocument(const std::vector<std::string>& paragraphs) {
    h = folio::model::create(doc).value();
    folio::history::commit_schema(doc);
    for (const auto& p : paragraphs) append(p);
    (void)doc.save_incremental();
  }
  // Appends a paragraph and gives the change as bytes to send.
  crdt::Bytes append(const std::string& text) {
    folio::DocMut mut(doc, h);
    auto ids = folio::seeded_id_gen(doc);
    const bool bullet = text.starts_with("- ");
    std::optional<std::string> after;
    if (!blocks.empty()) after = blocks.back();
    auto id = mut.insert_block(after, bullet ? "list_item" : "paragraph", ids).value();
    (void)mut.splice_text(id, 0, 0, bullet ? text.substr(2) : text);
    blocks.push_back(id);
    doc.commit();
    return doc.save_incremental();
  }
  kelp::collab::DocumentBytes whole() {
    return {"so.kelp.word-processor", kelp::collab::DocumentKind::kWhole, doc.save()};
  }
};

// A session whose model answers with `replies`; the gateway stays reachable for inspection. On
// the system clock (with short broker waits) when a broker thread answers the session.
struct ModelRig {
  std::unique_ptr<kelp::Clock> clock;
  ScriptedGateway* gateway = nullptr;
  std::unique_ptr<Rig> rig;

  explicit ModelRig(std::vector<ScriptedGateway::Reply> replies, bool system_clock = false,
                    Cli cli = {}) {
    using namespace std::chrono_literals;
    if (system_clock) {
      clock = std::make_unique<kelp::SystemClock>();
    } else {
      clock = std::make_unique<kelp::ManualClock>();
    }
    auto owned = std::make_unique<ScriptedGateway>(*clock, std::move(replies));
    gateway = owned.get();
    cli.pace_ms = 0;
    const BrokerWaits waits = system_clock ? BrokerWaits{200ms, 2s, 10ms, 2s} : BrokerWaits{};
    rig = std::make_unique<Rig>(cli, waits, std::move(clock),
                                ModelRoad{std::move(owned), live_model_settings()});
  }
};

// A model's answer that submits a plan of `steps`.
inline std::string plan_of(std::vector<nlohmann::json> steps, const std::string& why,
                           nlohmann::json then = nullptr) {
  nlohmann::json input = {{"steps", steps}, {"why", why}, {"then", then}};
  return response_with({{"call-9", "plan", input}});
}

inline nlohmann::json step(const std::string& operation,
                           nlohmann::json arguments = nlohmann::json::object()) {
  return {{"operation", operation}, {"arguments", arguments}};
}

// A model's answer that lists operations.
inline std::string listing(nlohmann::json input) {
  return response_with({{"call-1", "list_operations", input}});
}

}  // namespace kelp_agent::testing
