// The agent's life in one room: opening (connect, join, report how actions are chosen) and the
// document loop, which keeps the replicas current, answers peers, and takes each settled
// instruction addressed to the agent: it is planned, carried out with paced, visible edits, and
// recorded in the document's history.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/agent/src/catalogue.h"
#include "apps/agent/src/instruction.h"
#include "apps/agent/src/instruction_index.h"
#include "apps/agent/src/plan.h"
#include "apps/agent/src/planner.h"
#include "apps/agent/src/recipes.h"
#include "apps/agent/src/replicas.h"
#include "apps/agent/src/run_source.h"
#include "apps/agent/src/session_options.h"
#include "apps/agent/src/wire.h"
#include "apps/word-processor/src/actions.h"
#include "runtime/actions/registry.h"
#include "runtime/base/clock.h"
#include "runtime/base/error.h"
#include "runtime/kelp_ui/history_source.h"

namespace kelp_agent {

// How long the session waits on the broker while a step runs. Tests shorten them.
struct BrokerWaits {
  std::chrono::nanoseconds catalogue = std::chrono::seconds(2);  // for an entry to be listed
  std::chrono::nanoseconds answer = std::chrono::seconds(10);    // for the answer to a request
  std::chrono::nanoseconds poll_every = std::chrono::milliseconds(50);
  std::chrono::nanoseconds poll_for = std::chrono::seconds(30);  // an admitted action, at most
  kelp_ui::collaboration::LinkLimits link;                       // the handshake, each send
};

// The run being carried out.
struct PendingRun {
  std::string id;  // "agent-run:{paragraph id}"
  std::string instruction;
  std::string decision;
  std::vector<kelp_ui::history_source::runs::RunStep> steps;
  std::optional<std::string> assigner;  // actor (hexadecimal) who wrote the instruction
};

class Session {
 public:
  // One pass of the loop waits at most this long for an event.
  static constexpr std::chrono::milliseconds kPassWait{100};
  // While no document has arrived, the state request is repeated this often.
  static constexpr std::chrono::milliseconds kReaskInterval{750};

  // Connects, joins the room and logs the decision mode. `clock` and `apps` (the applications
  // whose documents the session holds) must outlive the session.
  static kelp::Result<std::unique_ptr<Session>> open(SessionOptions options, kelp::Clock& clock,
                                                     const Applications& apps,
                                                     BrokerWaits waits = {}, ModelRoad road = {});

  // The document loop: passes until an error, until the first carried-out instruction with
  // --once, or until no document arrived within --await-document-ms (0: wait forever).
  kelp::Result<void> run_document();
  // One pass; true when an instruction was carried out in it.
  kelp::Result<bool> tick(std::chrono::nanoseconds wait_limit);

  RoomReplicas& replicas() { return replicas_; }
  const std::vector<kelp::collab::PublishedRoute>& broker_catalogue() const {
    return broker_catalogue_;
  }
  const std::optional<std::string>& last_decision() const { return last_decision_; }

 private:
  // What a step or a run's piece of work came to: go on, or the run has been finished.
  enum class Flow { kContinue, kFinished };
  // What applying one word-processor action came to: applied, no change (the document is as it
  // was, and nothing is recorded), or refused with the reason (nothing of it stays).
  struct Applied {
    enum class Outcome { kApplied, kNoChange, kRefused };
    Outcome outcome = Outcome::kApplied;
    std::string why;  // the reason of a refusal; the no-change text for kNoChange

    bool refused() const { return outcome == Outcome::kRefused; }
  };
  static constexpr const char* kNoChangeText = "The operation made no change";

  Session(SessionOptions options, kelp::Clock& clock, const Applications& apps, BrokerClient broker,
          BrokerWaits waits, ModelRoad road);

  // Events.
  kelp::Result<bool> handle(const CollabEvent& event);
  kelp::Result<void> answer_state_request(const kelp::collab::StateRequest& ask);
  kelp::Result<void> ask_again_for_gap(std::size_t bytes);
  void replace_broker_catalogue(std::vector<kelp::collab::PublishedRoute> routes);

  // Instructions and planning.
  kelp::Result<bool> look_for_instruction();
  bool written_by_agent(const Instruction& instruction) const;
  Planned plan_instruction(const Instruction& instruction);
  Caret agent_caret(const std::string& anchor);
  std::optional<std::string> assigner(const Instruction& instruction) const;

  // Execution.
  kelp::Result<bool> execute(const std::vector<plan::Step>& steps, const std::string& anchor);
  kelp::Result<Flow> run_steps(const std::vector<plan::Step>& steps, const std::string& anchor,
                               bool may_plan_again);
  kelp::Result<Flow> plan_again_after_open(const std::string& ns, const std::string& text,
                                           const std::string& anchor);
  kelp::Result<Flow> run_recipe(keywords::Recipe recipe, const std::string& anchor);
  kelp::Result<Flow> run_table(const std::string& anchor);
  kelp::Result<Flow> run_heading(const std::string& anchor);
  kelp::Result<Flow> remove_bullets(const recipes::Table& table, const RunSource& source,
                                    const std::set<std::string>& own, const std::string& anchor);
  kelp::Result<Flow> run_operation(const plan::OperationStep& step, const std::string& anchor);
  kelp::Result<std::variant<kelp_actions::outcome::ActionOutput, std::string>> run_local(
      const plan::OperationStep& step, const nlohmann::json& arguments, const std::string& anchor);
  // Applies, commits and publishes one action; then, unless told otherwise, paces.
  enum class Then { kPace, kGoOn };
  kelp::Result<Applied> apply_action(const word_processor::WordProcessorAction& action,
                                     Then then = Then::kPace);
  kelp::Result<void> reply(const std::string& anchor, const std::string& text);
  kelp::Result<Flow> fail_step(const std::string& anchor, const std::string& failure);
  // Answers "I couldn't do that - {reason}" and finishes the run.
  kelp::Result<Flow> could_not(const std::string& anchor, const std::string& reason);
  // Removes the done instruction, or answers in its place when the run kept something.
  kelp::Result<void> close_instruction(const std::string& anchor);
  kelp::Result<void> finish_run();
  kelp_actions::context::ActionContext run_context() const;
  // The pause after each edit, during which peers' changes are taken in.
  kelp::Result<void> pace();
  // Handles what peers sent while a run is under way (their changes, state requests, catalogue
  // updates) as the loop would, without looking for instructions. Waits `wait` at most; with
  // no wait it takes what has already arrived.
  kelp::Result<void> take_in(std::chrono::nanoseconds wait);

  // The broker's side of a step.
  kelp::Result<std::optional<CatalogueEntry>> wait_for_broker_entry(const std::string& id);
  // Waits (as for a broker entry) until application `ns` is here: a replica of it, or broker
  // entries of it besides its opening.
  kelp::Result<void> wait_for_application(const std::string& ns);
  std::optional<CatalogueEntry> opening_request(const std::string& id) const;
  // Waits up to the catalogue wait for the broker catalogue to satisfy `found`, taking catalogue
  // updates; every other event goes back to the queue in order.
  kelp::Result<bool> wait_for_catalogue(const std::function<bool()>& found);
  kelp::Result<std::variant<kelp_actions::outcome::ActionOutput, std::string>> run_brokered(
      const CatalogueEntry& entry, const plan::OperationStep& step, const nlohmann::json& arguments,
      const std::string& anchor);
  kelp::Result<std::optional<kelp::collab::Outcome>> await_answer(std::uint64_t request);
  std::uint64_t next_request();

  kelp::Result<void> read_main_document();
  std::string await_limit_message() const;
  // The main replica's schema objects ("no document" without one; a schema failure otherwise).
  kelp::Result<folio::model::Handles> main_handles();
  kelp::Result<std::vector<folio::model::BlockView>> main_blocks();

  SessionOptions options_;
  kelp::Clock& clock_;
  BrokerClient broker_;
  BrokerWaits waits_;
  kelp_actions::registry::ActionRegistry registry_;
  RoomReplicas replicas_;
  std::vector<kelp::collab::PublishedRoute> broker_catalogue_;
  kelp::Clock::TimePoint last_ask_;
  InstructionGate gate_;
  InstructionIndex instructions_;
  std::optional<std::string> last_decision_;
  std::optional<PendingRun> pending_run_;
  std::set<std::string> performed_;
  // What the run read of the main document, and what it kept because a person edited it.
  RunSource run_source_;
  std::vector<std::string> kept_;
  std::optional<kelp_actions::outcome::ActionOutput> previous_output_;
  std::uint64_t request_counter_ = 1;
  Planner planner_;
  // After a run the next pass reads the document again, even without an event.
  bool look_again_ = false;
};

}  // namespace kelp_agent
