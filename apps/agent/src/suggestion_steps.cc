// Carrying out "accept" and "reject": the pending suggestions of the agent's latest suggested
// run are settled in one edit of the main replica, and the instruction is removed.
#include <algorithm>

#include "apps/agent/src/execution.h"
#include "apps/agent/src/log_targets.h"
#include "apps/agent/src/main_document.h"
#include "apps/agent/src/recorded_runs.h"
#include "apps/agent/src/replies.h"
#include "apps/agent/src/settlement.h"
#include "apps/agent/src/suggest.h"
#include "runtime/base/log.h"
#include "runtime/folio/doc_mut.h"

namespace kelp_agent {

using kelp::Result;
namespace log = kelp::log;

// Walks the agent's recorded runs from the newest back and acts only on the first one that was
// suggested, is not undone and still has pending changes. Older runs stay as they are, so
// repeating the instruction reaches the next run back. When no run qualifies, only an answer is
// posted and nothing is edited.
Result<void> Execution::settle_suggestions(PendingRun run, const std::string& anchor, bool accept) {
  const std::string verb = accept ? "accept" : "reject";
  KELP_ASSIGN_OR_RETURN(auto handles, main_handles(replicas_));
  const auto& document = replicas_.main()->document;
  KELP_ASSIGN_OR_RETURN(auto runs, agent_runs(document, handles, options_.name));
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    // An undone run's suggestions were withdrawn with it.
    if (!it->suggested || it->undone) continue;
    // A run whose suggestions were all settled earlier gives no pending changes and is passed
    // over, so the search falls through to older runs.
    KELP_ASSIGN_OR_RETURN(auto changes,
                          suggest::pending(document, handles, *it->suggested, options_.name));
    if (changes.empty()) continue;
    // The loop may veto settling this run; when it returns an answer, that answer is posted
    // instead and the document is left alone.
    if (loop_.may_not_settle) {
      if (auto answer = loop_.may_not_settle(*it, verb)) return answer_only(anchor, *answer);
    }
    const auto what = in_quotes(it->instruction);
    // For example, accepting the three pending changes of a run records the decision as accept 3
    // suggestion(s) of, followed by the run's instruction as in_quotes writes it.
    run.decision = verb + " " + std::to_string(changes.size()) + " suggestion(s) of " + what;
    return settle_changes(
        std::move(run), *it, changes, anchor,
        Settling{accept,
                 (accept ? "accepted" : "rejected") + std::string(" my suggestions for ") + what,
                 verb + " my suggestions for " + what});
  }
  return answer_only(anchor, options_.name + ": there are no suggestions of mine to " + verb + ".");
}

// Withdrawing always rejects each listed change. The pending run is marked as undoing the target
// so the undo is recorded against it, and its answers speak of undoing rather than rejecting.
Result<void> Execution::withdraw_suggestions(PendingRun run, const RecordedRun& target,
                                             const std::vector<std::string>& changes,
                                             const std::string& anchor) {
  kSession.info("withdrawing a suggested run", log::field("run", target.id),
                log::field("changes", changes.size()));
  run.undoes = target.id;
  const auto what = in_quotes(target.instruction);
  run.decision = "undo " + what + ": withdrew " + std::to_string(changes.size()) + " suggestion(s)";
  return settle_changes(std::move(run), target, changes, anchor,
                        Settling{false, "undid " + what, "undo " + what});
}

namespace {

// Format changes last: the marks one gives back are placed on the text as it was, which the text
// changes give back first.
void format_changes_last(const crdt::Document& doc, const folio::model::Handles& h,
                         std::vector<suggest::Settlement::Change>& changes) {
  // stable_partition keeps the relative order inside each group. A change whose record cannot be
  // read as a map counts as not a format change and stays in front.
  std::ranges::stable_partition(changes, [&](const suggest::Settlement::Change& c) {
    const auto change = folio::model::read_obj(doc, h.changes, c.id, crdt::ObjType::kMap);
    return !change || folio::model::read_str(doc, *change, "kind") != "format";
  });
}

}  // namespace

// One edit settles every change, then the instruction goes, or the answer names the blocks that
// stayed because people wrote into them since.
Result<void> Execution::settle_changes(PendingRun run, const RecordedRun& target,
                                       const std::vector<std::string>& changes,
                                       const std::string& anchor, const Settling& settling) {
  const std::string verb = settling.accept ? "accept" : "reject";
  KELP_ASSIGN_OR_RETURN(auto handles, main_handles(replicas_));
  // The plan decides an accept flag for each change and which blocks and tables are kept. It is
  // built before begin_run, so a planning error returns without starting a run.
  KELP_ASSIGN_OR_RETURN(auto plan, suggest::settlement(replicas_.main()->document, handles, target,
                                                       changes, settling.accept, options_.name));
  format_changes_last(replicas_.main()->document, handles, plan.changes);
  // Once the run is begun, every path below ends in finish_run, including the refused edit.
  KELP_TRY(begin_run(std::move(run), 1));
  KELP_ASSIGN_OR_RETURN(
      auto applied, apply_edit(verb + " " + std::to_string(changes.size()) + " suggestion(s)",
                               anchor, [&](crdt::Document& doc) -> Result<void> {
                                 folio::DocMut mut(doc, handles);
                                 for (const auto& c : plan.changes) {
                                   // Each change follows its own flag from the plan, which can
                                   // differ from settling.accept. The first change that fails
                                   // returns its error from the edit callback.
                                   KELP_TRY(c.accept ? mut.accept_change(c.id)
                                                     : mut.reject_change(c.id));
                                 }
                                 return {};
                               }));
  // A refused edit is answered with its reason and leaves the instruction open.
  if (applied.refused()) {
    KELP_TRY(
        reply(anchor, options_.name + ": I couldn't " + verb + " my suggestions - " + applied.why));
    return finish_run();
  }
  const UndoTally tally{plan.as_asked, plan.kept_blocks, plan.kept_tables};
  // When the plan kept any blocks or tables, the answer says what was done and what could not be.
  // Only a full settlement closes the instruction.
  if (tally.left_any()) {
    KELP_TRY(reply(anchor, tally.answer(options_.name, settling.did, settling.could_not)));
  } else {
    KELP_TRY(close_instruction(anchor));
  }
  return finish_run();
}

}  // namespace kelp_agent
