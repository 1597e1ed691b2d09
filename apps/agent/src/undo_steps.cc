// Carrying out "undo": the agent's latest run not yet taken back is taken back block by block,
// one paced edit each, on the main replica. Before each edit the agent takes in what peers sent
// and leaves alone every block a person changed since the run, naming it in the answer.
#include <algorithm>

#include "apps/agent/src/execution.h"
#include "apps/agent/src/log_targets.h"
#include "apps/agent/src/main_document.h"
#include "apps/agent/src/replies.h"
#include "apps/agent/src/suggest.h"
#include "apps/agent/src/undo.h"
#include "runtime/base/log.h"

namespace kelp_agent {

using folio::model::BlockView;
using kelp::Result;
namespace log = kelp::log;

namespace {

std::string label_of(const undo::Unit& unit) {
  if (unit.table) return "undo: take back table";
  const auto& effect = unit.members.front();
  if (!effect.before) return "undo: remove block";
  if (!effect.after) return "undo: restore block";
  return "undo: restore " + effect.before->kind;
}

// Edits taken back first where the run removed blocks, so that what it inserted in their place
// goes after they are back, and changed blocks last.
int order_of(const undo::BlockEffect& effect) {
  if (!effect.after) return 0;
  if (!effect.before) return 1;
  return 2;
}

}  // namespace

Result<void> Execution::undo_latest(PendingRun run, const std::string& anchor,
                                    const std::string& words) {
  KELP_ASSIGN_OR_RETURN(auto handles, main_handles(replicas_));
  const auto& document = replicas_.main()->document;
  KELP_ASSIGN_OR_RETURN(auto found, undo::undo_target(document, handles, options_.name, words));
  if (!found) return answer_only(anchor, options_.name + ": there is nothing of mine to undo.");
  const auto* target = &found->run;
  if (loop_.may_not_settle) {
    if (auto answer = loop_.may_not_settle(*target, "undo")) return answer_only(anchor, *answer);
  }
  auto& effects = found->effects;
  std::ranges::stable_sort(effects, {}, order_of);
  if (target->suggested) {
    // What is still a suggestion is withdrawn: its suggestions are rejected, which gives back
    // what it would have replaced.
    KELP_ASSIGN_OR_RETURN(auto changes,
                          suggest::pending(document, handles, *target->suggested, options_.name));
    if (!changes.empty()) return withdraw_suggestions(std::move(run), *target, changes, anchor);
  }
  if (effects.empty()) {
    // Marked undone all the same, so that the next undo goes on to the run before.
    run.undoes = target->id;
    run.decision = "undo " + in_quotes(target->instruction) + ": carried out by an application";
    KELP_TRY(begin_run(std::move(run), 1));
    KELP_TRY(reply(anchor, options_.name + ": I can't undo " + in_quotes(target->instruction) +
                               ": an application carried it out, and I only take back edits I "
                               "made myself."));
    return finish_run();
  }
  kSession.info("taking back a run", log::field("run", target->id),
                log::field("instruction", target->instruction),
                log::field("blocks", effects.size()));
  run.undoes = target->id;
  run.decision = "undo " + in_quotes(target->instruction);
  auto units = undo::units_of(std::move(effects));
  KELP_TRY(begin_run(std::move(run), units.size()));
  KELP_ASSIGN_OR_RETURN(auto tally, take_back_units(units, handles));
  KELP_TRY(answer_undo(target->instruction, tally, anchor, words));
  return finish_run();
}

// One paced edit per unit: a table's cells go (or come back) together. Before each, what peers
// sent is taken in, and a unit a person changed since is left whole.
Result<Execution::UndoTally> Execution::take_back_units(const std::vector<undo::Unit>& units,
                                                        const folio::model::Handles& handles) {
  UndoTally tally;
  for (const auto& unit : units) {
    if (stop_block_) break;
    KELP_TRY(loop_.take_in(std::chrono::nanoseconds::zero()));
    KELP_ASSIGN_OR_RETURN(auto blocks, main_blocks(replicas_));
    undo::BodyNow now;
    for (auto& b : blocks) now.emplace(b.id, std::move(b));
    const auto fate = undo::fate_of(unit, now);
    if (fate.fate == undo::Fate::kAlreadyGone) continue;
    if (fate.fate == undo::Fate::kEditedSince) {
      tally.left(unit, *fate.edited);
      continue;
    }
    const auto& first = unit.members.front();
    KELP_ASSIGN_OR_RETURN(auto applied,
                          apply_edit(label_of(unit), first.block, [&](crdt::Document& doc) {
                            return undo::take_back(doc, handles, unit, now);
                          }));
    if (applied.refused()) {
      kSession.warn("could not take a block back: " + applied.why,
                    log::field("block", first.block));
      tally.left(unit, first.after ? *first.after : *first.before);
      continue;
    }
    ++tally.taken_back;
  }
  return tally;
}

void Execution::UndoTally::left(const undo::Unit& unit, const BlockView& block) {
  if (unit.table) {
    tables.push_back(block.text);
  } else {
    blocks.push_back(undo::describe(block));
  }
}

// What an undo (or settling suggestions) left and why: `I undid "X", but left the bullet "…"
// because it was edited since.`, or, when it left everything, `I couldn't undo "X": …`.
std::string Execution::UndoTally::answer(const std::string& agent, const std::string& did,
                                         const std::string& could_not) const {
  const bool some = taken_back > 0;
  std::vector<std::string> reasons;
  if (!blocks.empty()) {
    const bool one = blocks.size() == 1;
    reasons.push_back(
        joined(blocks) +
        (some ? (one ? " because it was" : " because they were") : (one ? " was" : " were")) +
        " edited since");
  }
  for (const auto& cell : tables) {
    reasons.push_back(some ? "the table because its cell " + in_quotes(cell) + " was edited since"
                           : "the table's cell " + in_quotes(cell) + " was edited since");
  }
  return some ? agent + ": I " + did + ", but left " + joined(reasons) + "."
              : agent + ": I couldn't " + could_not + ": " + joined(reasons) + ".";
}

// The answer to an undo: what it left and why, which run it took back when words chose it, or
// the instruction removed.
Result<void> Execution::answer_undo(const std::string& instruction, const UndoTally& tally,
                                    const std::string& anchor, const std::string& words) {
  const auto what = in_quotes(instruction);
  if (stop_block_) return end_stopped_run(anchor);
  if (tally.left_any())
    return reply(anchor, tally.answer(options_.name, "undid " + what, "undo " + what));
  // The person named what to take back: the answer says which run that was.
  if (!words.empty()) return reply(anchor, options_.name + ": I undid " + what + ".");
  return close_instruction(anchor);
}

}  // namespace kelp_agent
