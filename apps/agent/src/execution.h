// Carrying out a planned instruction: its steps in order with paced, visible edits (recipes on
// the main replica, operations on a replica or through the broker), answers in place of the
// instruction, the removal of a done instruction, and the run's record in the document's history.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/agent/src/broker_steps.h"
#include "apps/agent/src/instruction.h"
#include "apps/agent/src/plan.h"
#include "apps/agent/src/planner.h"
#include "apps/agent/src/recipes.h"
#include "apps/agent/src/recorded_runs.h"
#include "apps/agent/src/removal_watch.h"
#include "apps/agent/src/replicas.h"
#include "apps/agent/src/run_source.h"
#include "apps/agent/src/session_options.h"
#include "apps/agent/src/undo.h"
#include "apps/word-processor/src/actions.h"
#include "runtime/actions/context.h"
#include "runtime/actions/registry.h"
#include "runtime/base/error.h"
#include "runtime/kelp_ui/history_source.h"

namespace kelp_agent {

// The run being carried out.
struct PendingRun {
  std::string id;  // "agent-run:{paragraph id}"
  std::string instruction;
  std::string decision;
  std::vector<kelp_ui::history_source::runs::RunStep> steps;
  std::optional<std::string> assigner;  // actor (hexadecimal) who wrote the instruction
  std::optional<std::string> undoes;    // the recorded run an undo takes back
  bool suggestions = false;             // its edits are suggestions, noting the run's id
};

class Execution {
 public:
  // What a run needs of the loop around it.
  struct Loop {
    // Takes in what peers sent (their changes, state requests, catalogue updates), waiting `wait`
    // at most; with no wait it takes what has already arrived.
    std::function<kelp::Result<void>(std::chrono::nanoseconds)> take_in;
    // Plans a text against the room as it is now.
    std::function<Planned(const Instruction&)> plan;
    // Takes in one event that carries a document change.
    DocumentSink documents;
    // Whether the paragraph `block` that tells the agent to stop was written by someone who may
    // stop it. Unset: anyone may.
    std::function<bool(const std::string& block)> may_stop;
    // Why the person asking may not `verb` ("undo", "accept", "reject") the recorded run, if they
    // may not: the answer to give. Unset: anyone may.
    std::function<std::optional<std::string>(const RecordedRun&, std::string_view verb)>
        may_not_settle;
  };

  // `options`, `replicas` and `broker` must outlive the execution; `apps` register their action
  // kinds here.
  Execution(const SessionOptions& options, const Applications& apps, RoomReplicas& replicas,
            BrokerSteps& broker, RemovalWatch& removals, Loop loop);

  // Carries out `steps` as `run`, for the instruction in block `anchor`, and finishes the run:
  // the instruction is removed or answered, and what was done is recorded. Only a lost link or a
  // document that cannot be read is an error; a step that cannot be done becomes an answer.
  [[nodiscard]] kelp::Result<void> carry_out(PendingRun run, const std::vector<plan::Step>& steps,
                                             const std::string& anchor);
  // Answers in place of the instruction in block `anchor` with nothing carried out (and nothing
  // recorded): for the agent's own commands when there is nothing for them to act on.
  [[nodiscard]] kelp::Result<void> answer_only(const std::string& anchor, const std::string& text);
  // Removes the paragraph `anchor` (a person's answer the agent has taken), outside any run.
  [[nodiscard]] kelp::Result<void> remove_paragraph(const std::string& anchor);
  // Answers in a paragraph of its own after block `anchor`, whose words stay as they are; nothing
  // when the paragraph after it already says `text` (said before a restart).
  [[nodiscard]] kelp::Result<void> answer_below(const std::string& anchor, const std::string& text);
  // Takes back the agent's latest run not yet taken back, as `run`, for the instruction in block
  // `anchor`: what a person changed since stays and is named in the answer. `words` (after
  // "undo") may name the run: the newest whose instruction or work they match is taken back
  // instead, and the answer says which.
  [[nodiscard]] kelp::Result<void> undo_latest(PendingRun run, const std::string& anchor,
                                               const std::string& words = {});
  // Brings back blocks someone wrote into after their removal (outside a run), and says so in
  // an answer paragraph after them.
  [[nodiscard]] kelp::Result<void> bring_back(const std::vector<Revival>& due);
  // Accepts (or rejects) every pending suggestion of the agent's latest suggested run, as `run`,
  // and removes the instruction in block `anchor`.
  [[nodiscard]] kelp::Result<void> settle_suggestions(PendingRun run, const std::string& anchor,
                                                      bool accept);

 private:
  // What a step or a run's piece of work came to: go on, the run has been finished, or a person
  // asked the agent to stop (the step in hand is done; nothing after it is).
  enum class Flow { kContinue, kFinished, kStopped };
  // What applying one word-processor action came to: applied, no change (the document is as it
  // was, and nothing is recorded), or refused with the reason (nothing of it stays).
  struct Applied {
    enum class Outcome { kApplied, kNoChange, kRefused };
    Outcome outcome = Outcome::kApplied;
    std::string why;  // the reason of a refusal; the no-change text for kNoChange

    bool refused() const { return outcome == Outcome::kRefused; }
  };
  static constexpr const char* kNoChangeText = "The operation made no change";
  // After an edit: pace, or go on at once.
  enum class Then { kPace, kGoOn };
  // Whose an edit is: a step of the run in hand (recorded with it, counted in its progress, a
  // suggestion under --suggest, taken back by its undo), or the document's upkeep that no run
  // owns (blocks brought back because someone wrote into them after their removal).
  enum class Owner { kRun, kNoRun };

  kelp::Result<Flow> run_steps(const std::vector<plan::Step>& steps, const std::string& anchor,
                               bool may_plan_again);
  kelp::Result<Flow> plan_again_after_open(const std::string& ns, const std::string& text,
                                           const std::string& anchor);
  // Waits (as for a broker entry) until application `ns` is here: a replica of it, or broker
  // entries of it besides its opening.
  kelp::Result<void> wait_for_application(const std::string& ns);

  // Recipes.
  kelp::Result<Flow> run_recipe(keywords::Recipe recipe, const std::string& anchor);
  kelp::Result<Flow> run_table(const std::string& anchor);
  kelp::Result<Flow> run_heading(const std::string& anchor);
  kelp::Result<Flow> remove_bullets(const recipes::Table& table, const RunSource& source,
                                    const std::set<std::string>& own, const std::string& anchor);

  // Operations.
  kelp::Result<Flow> run_operation(const plan::OperationStep& step, const std::string& anchor);
  // Whether an operation step edits the main document while the run suggests.
  bool suggests_on(const plan::OperationStep& step) const;
  kelp::Result<StepResult> run_local(const plan::OperationStep& step,
                                     const nlohmann::json& arguments, const std::string& anchor);
  kelp::Result<StepResult> run_brokered(const CatalogueEntry& entry,
                                        const plan::OperationStep& step,
                                        const nlohmann::json& arguments, const std::string& anchor);
  std::optional<CatalogueEntry> opening_request(const std::string& id) const;

  // Applies, commits and publishes one action; then, unless told otherwise, paces.
  kelp::Result<Applied> apply_action(const word_processor::WordProcessorAction& action,
                                     Then then = Then::kPace);
  // An edit of the main document in its open transaction; a failure is refused as a whole.
  using Edit = std::function<kelp::Result<void>(crdt::Document&)>;
  // `apply_action` for any edit, shown as `label` at `block` (and, once made, at `caret`: the
  // characters it wrote there).
  using CaretRange = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  kelp::Result<Applied> apply_edit(const std::string& label, const std::string& block,
                                   const Edit& edit, Then then = Then::kPace,
                                   CaretRange caret = std::nullopt, Owner owner = Owner::kRun);
  // What an undo took back, and what it left: blocks (described) and tables (the text of the
  // cell a person changed) changed since the run.
  struct UndoTally {
    std::size_t taken_back = 0;
    std::vector<std::string> blocks, tables;
    void left(const undo::Unit& unit, const folio::model::BlockView& block);
    bool left_any() const { return !blocks.empty() || !tables.empty(); }
    // The answer of `agent` that names what was left: "I {did}, but left …", or, when nothing
    // was taken back, "I couldn't {could_not}: …".
    std::string answer(const std::string& agent, const std::string& did,
                       const std::string& could_not) const;
  };
  kelp::Result<UndoTally> take_back_units(const std::vector<undo::Unit>& units,
                                          const folio::model::Handles& handles);
  kelp::Result<void> answer_undo(const std::string& instruction, const UndoTally& tally,
                                 const std::string& anchor, const std::string& words);
  // Undoes a suggested run whose `changes` are still pending by rejecting them.
  kelp::Result<void> withdraw_suggestions(PendingRun run, const RecordedRun& target,
                                          const std::vector<std::string>& changes,
                                          const std::string& anchor);
  // Settles the pending `changes` of the suggested run `target` in one edit, keeping every block
  // a person edited since; `did` and `could_not` say what was asked in the answer that names
  // what stayed ("accepted my suggestions for "X"", "accept my suggestions for "X"").
  struct Settling {
    bool accept = false;
    std::string did, could_not;
  };
  kelp::Result<void> settle_changes(PendingRun run, const RecordedRun& target,
                                    const std::vector<std::string>& changes,
                                    const std::string& anchor, const Settling& settling);
  kelp::Result<void> publish_edit(const std::string& label, const std::string& block,
                                  CaretRange caret,
                                  const std::optional<crdt::ChangeHash>& entry_before, Owner owner);
  void note_removals(const crdt::Document& doc, const std::vector<std::string>& before);
  // Restores the blocks due to come back, in one edit; the sentences that say so.
  kelp::Result<std::vector<std::string>> restore_revived(const std::vector<Revival>& due);
  // Blocks due to come back when the run in hand ends are named in its answer.
  kelp::Result<void> bring_back_in_run();
  // `edit`, and then what it did as suggestions of the run in hand.
  kelp::Result<void> suggested(const Edit& edit, crdt::Document& doc);
  // Makes `run` the run in hand: its steps, progress and the document it read start afresh.
  kelp::Result<void> begin_run(PendingRun run, std::size_t steps);
  kelp::Result<void> reply(const std::string& anchor, const std::string& text);
  kelp::Result<Flow> fail_step(const std::string& anchor, const std::string& failure);
  // Answers "I couldn't do that - {reason}" and finishes the run.
  kelp::Result<Flow> could_not(const std::string& anchor, const std::string& reason);
  // Removes the done instruction, or answers in its place when the run kept something.
  kelp::Result<void> close_instruction(const std::string& anchor);
  kelp::Result<void> finish_run();
  kelp_actions::context::ActionContext run_context() const;
  // The pause after each edit, during which peers' changes are taken in, and a new paragraph
  // that tells the agent to stop is looked for.
  kelp::Result<void> pace();
  kelp::Result<void> look_for_stop();
  // A recipe that makes `actions` edits stands for that many steps of the run, not one.
  void expect_steps(std::size_t actions);
  // Ends a stopped run: the stop paragraph goes, and the answer says how far the run got.
  kelp::Result<void> end_stopped_run(const std::string& anchor);

  const SessionOptions& options_;
  RoomReplicas& replicas_;
  BrokerSteps& broker_;
  RemovalWatch& watch_;
  kelp_actions::registry::ActionRegistry registry_;
  Loop loop_;
  std::optional<PendingRun> pending_run_;
  std::set<std::string> performed_;
  // What the run read of the main document, and what it kept because a person edited it.
  RunSource run_source_;
  std::vector<std::string> kept_;
  std::optional<kelp_actions::outcome::ActionOutput> previous_output_;
  // The run's progress, for "I stopped after N of M steps": edits made, steps expected, and the
  // paragraph that asked it to stop.
  std::size_t steps_done_ = 0;
  std::size_t steps_expected_ = 0;
  std::optional<std::string> stop_block_;
};

}  // namespace kelp_agent
