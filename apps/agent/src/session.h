// The agent's life in one room: opening (connect, join, report how actions are chosen) and the
// document loop, which keeps the replicas current, answers peers, and takes each settled
// instruction addressed to the agent: the planner plans it and an `Execution` carries it out.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/agent/src/broker_steps.h"
#include "apps/agent/src/execution.h"
#include "apps/agent/src/instruction.h"
#include "apps/agent/src/instruction_index.h"
#include "apps/agent/src/members.h"
#include "apps/agent/src/plan_guard.h"
#include "apps/agent/src/planner.h"
#include "apps/agent/src/replicas.h"
#include "apps/agent/src/session_options.h"
#include "apps/agent/src/wire.h"
#include "runtime/base/clock.h"
#include "runtime/base/error.h"

namespace kelp_agent {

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
  // What the task-run mode borrows from the opened session.
  const SessionOptions& options() const { return options_; }
  BrokerSteps& broker() { return broker_; }
  Planner& planner() { return planner_; }
  const std::vector<kelp::collab::PublishedRoute>& broker_catalogue() const {
    return broker_.catalogue();
  }
  const std::optional<std::string>& last_decision() const { return last_decision_; }

 private:
  Session(SessionOptions options, kelp::Clock& clock, const Applications& apps, BrokerClient broker,
          BrokerWaits waits, ModelRoad road);

  // Events.
  kelp::Result<bool> handle(const CollabEvent& event);
  kelp::Result<void> answer_state_request(const kelp::collab::StateRequest& ask);
  kelp::Result<void> ask_again_for_gap(std::size_t bytes);
  // Handles what peers sent while a run is under way (their changes, state requests, catalogue
  // updates) as the loop would, without looking for instructions. Waits `wait` at most; with
  // no wait it takes what has already arrived.
  kelp::Result<void> take_in(std::chrono::nanoseconds wait);

  // Instructions and planning.
  kelp::Result<bool> look_for_instruction();
  // Blocks someone wrote into after their removal come back (see removal_watch.h).
  kelp::Result<void> watch_removals(const folio::model::Handles& handles);
  bool written_by_agent(const std::string& block) const;
  // The first paragraph addressed to the agent that it has not handled yet. Handled ones (its
  // answers, instructions done or refused) are passed over, so that an answer left in the
  // document never hides what people write after it; its own words are marked handled here.
  std::optional<Instruction> next_instruction();
  Planned plan_instruction(const Instruction& instruction);
  kelp::Result<bool> plan_and_carry_out(const Instruction& instruction);
  kelp::Result<void> carry_out_command(const Instruction& instruction, const OwnCommand& command);
  std::optional<std::string> assigner(const Instruction& instruction) const;

  std::string await_limit_message() const;

  // People: who asked, with what rights, and what a plan may do on their words
  // (session_people.cc).
  void take_roster(const kelp::collab::Roster& roster);
  std::variant<Requester, NotFromPeople> requester_of(const std::string& block);
  // Answers (or leaves alone) a paragraph that no person may ask with; true when it answered.
  kelp::Result<bool> turn_away(const Instruction& instruction, const NotFromPeople& why);
  kelp_ui::permissions::PermissionContext requester_permissions() const;
  // The answer when the requester's rights fall short of what `planned` needed.
  std::optional<std::string> beyond_rights(const Planned& planned, const Instruction& instruction);
  // Holds a model's plan against the person's words: what they did not ask for is put to them.
  void hold_to_the_ask(Planned& planned, const std::string& block);
  kelp::Result<bool> answer_question(const Instruction& instruction, bool yes);
  bool may_stop(const std::string& block);
  std::optional<std::string> may_not_settle(const RecordedRun& run, std::string_view verb) const;
  std::map<std::string, std::vector<std::string>> app_words() const;

  SessionOptions options_;
  kelp::Clock& clock_;
  BrokerSteps broker_;
  RoomReplicas replicas_;
  kelp::Clock::TimePoint last_ask_;
  InstructionGate gate_;
  InstructionIndex instructions_;
  std::uint64_t body_read_ = 0;  // the index's generation the removal watch last saw
  RemovalWatch removals_;
  std::optional<std::string> last_decision_;
  Planner planner_;
  Execution execution_;
  // After a run the next pass reads the document again, even without an event.
  bool look_again_ = false;
  Members members_;
  bool told_unattested_ = false;
  // Who asked for the instruction in hand, and in which words.
  std::optional<Requester> requester_;
  std::string asked_;
  // A plan put to its requester, waiting for their yes or no.
  struct Question {
    Requester requester;
    std::string instruction;
    std::string block;  // the instruction's paragraph, which holds the question
    Planned planned;
  };
  std::optional<Question> question_;
};

}  // namespace kelp_agent
