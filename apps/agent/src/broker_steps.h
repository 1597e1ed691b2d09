// The broker's side of the agent's work, shared by the document loop and the task-run loop: the
// link, the catalogue the broker last published, request numbers, the waits for a catalogue entry
// and for an answer, and running one action through the broker until it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apps/agent/src/catalogue.h"
#include "apps/agent/src/plan.h"
#include "apps/agent/src/wire.h"
#include "runtime/actions/outcome.h"
#include "runtime/base/clock.h"
#include "runtime/base/error.h"

namespace kelp_agent {

// How long the agent waits on the broker while a step runs. Tests shorten them.
struct BrokerWaits {
  std::chrono::nanoseconds catalogue = std::chrono::seconds(2);  // for an entry to be listed
  std::chrono::nanoseconds answer = std::chrono::seconds(10);    // for the answer to a request
  std::chrono::nanoseconds poll_every = std::chrono::milliseconds(50);
  std::chrono::nanoseconds poll_for = std::chrono::seconds(30);  // an admitted action, at most
  kelp_ui::collaboration::LinkLimits link;                       // the handshake, each send
};

// What a step came to: the action's output, or the sentence that says why it did not happen.
using StepResult = std::variant<kelp_actions::outcome::ActionOutput, std::string>;

// Takes in one event that carries a document change, as the loop around the wait would.
using DocumentSink = std::function<kelp::Result<void>(const CollabEvent&)>;

class BrokerSteps {
 public:
  // `clock` must outlive the steps.
  BrokerSteps(BrokerClient client, kelp::Clock& clock, BrokerWaits waits);

  BrokerClient& client() { return client_; }
  const BrokerWaits& waits() const { return waits_; }

  // The routes and operations the broker published last.
  const std::vector<kelp::collab::PublishedRoute>& catalogue() const { return catalogue_; }
  void replace_catalogue(std::vector<kelp::collab::PublishedRoute> routes);

  // A fresh request id; never 0, and it stops growing at the largest value.
  std::uint64_t next_request();

  // Waits up to the catalogue wait for the catalogue to satisfy `found`, taking catalogue updates;
  // every other event goes back to the queue in order. True once `found` holds.
  [[nodiscard]] kelp::Result<bool> wait_for_catalogue(const std::function<bool()>& found);
  // The broker entry named `id` (a full operation id, or a resource and action), waiting for
  // catalogue updates up to the catalogue wait; nothing when none is listed by then.
  [[nodiscard]] kelp::Result<std::optional<CatalogueEntry>> wait_for_entry(const std::string& id);

  // One wait on the link: for the first message `matches` accepts, for at most `wait`. Catalogue
  // updates are taken in meanwhile, document changes go to `documents` (held back with the rest
  // when there is none), a lost link is an error, and every other event goes back to the queue in
  // order when the wait ends. Nothing when no such message came in time.
  struct Awaited {
    std::function<bool(const kelp::collab::Message&)> matches;
    std::chrono::nanoseconds wait{};
    DocumentSink documents;
  };
  [[nodiscard]] kelp::Result<std::optional<CollabEvent>> await(const Awaited& awaited);
  // The broker's action answer to request `request`, waiting `wait` at most.
  [[nodiscard]] kelp::Result<std::optional<kelp::collab::Outcome>> await_answer(
      std::uint64_t request, std::chrono::nanoseconds wait, const DocumentSink& documents);

  // Runs `entry` with `arguments` through the broker (a request, or the room's opening of an
  // application) and follows an admitted action with status queries until it ends. The caret is
  // where the application places what it inserts. A refusal, failure or timeout is a sentence;
  // only a broken link is an error. While an admitted action runs, `stop_requested` (when
  // given) is asked after each status answer; once it says yes, the action is sent a cancel
  // request and followed until it ends.
  [[nodiscard]] kelp::Result<StepResult> run(const CatalogueEntry& entry,
                                             const plan::OperationStep& step,
                                             const nlohmann::json& arguments, const Caret& caret,
                                             const DocumentSink& documents,
                                             const std::function<bool()>& stop_requested = {});

 private:
  [[nodiscard]] kelp::Result<StepResult> follow(kelp::collab::ActionState state,
                                                const DocumentSink& documents,
                                                const std::function<bool()>& stop_requested);

  BrokerClient client_;
  kelp::Clock& clock_;
  BrokerWaits waits_;
  std::vector<kelp::collab::PublishedRoute> catalogue_;
  std::uint64_t request_counter_ = 1;
};

}  // namespace kelp_agent
