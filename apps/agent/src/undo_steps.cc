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

std::string label_of(const undo::BlockEffect& effect) {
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

std::optional<BlockView> block_now(const std::vector<BlockView>& blocks, const std::string& id) {
  auto it = std::ranges::find(blocks, id, &BlockView::id);
  if (it == blocks.end()) return std::nullopt;
  return *it;
}

}  // namespace

Result<void> Execution::undo_latest(PendingRun run, const std::string& anchor,
                                    const std::string& words) {
  KELP_ASSIGN_OR_RETURN(auto handles, main_handles(replicas_));
  const auto& document = replicas_.main()->document;
  KELP_ASSIGN_OR_RETURN(auto found, undo::undo_target(document, handles, options_.name, words));
  if (!found) return answer_only(anchor, options_.name + ": there is nothing of mine to undo.");
  const auto* target = &found->run;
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
  KELP_TRY(begin_run(std::move(run), effects.size()));

  std::vector<std::string> left;
  std::size_t taken_back = 0;
  for (const auto& effect : effects) {
    if (stop_block_) break;
    KELP_TRY(loop_.take_in(std::chrono::nanoseconds::zero()));
    KELP_ASSIGN_OR_RETURN(auto blocks, main_blocks(replicas_));
    const auto now = block_now(blocks, effect.block);
    switch (undo::fate_of(effect, now)) {
      case undo::Fate::kAlreadyGone:
        continue;
      case undo::Fate::kEditedSince:
        left.push_back(undo::describe(now ? *now : *effect.after));
        continue;
      case undo::Fate::kTakeBack:
        break;
    }
    KELP_ASSIGN_OR_RETURN(auto applied,
                          apply_edit(label_of(effect), effect.block, [&](crdt::Document& doc) {
                            return undo::take_back(doc, handles, effect);
                          }));
    if (applied.refused()) {
      kSession.warn("could not take a block back: " + applied.why,
                    log::field("block", effect.block));
      left.push_back(undo::describe(now ? *now : *effect.before));
      continue;
    }
    ++taken_back;
  }

  if (stop_block_) {
    KELP_TRY(end_stopped_run(anchor));
  } else if (!left.empty()) {
    const auto what = in_quotes(target->instruction);
    const auto verb = left.size() == 1 ? " was" : " were";
    KELP_TRY(reply(anchor, taken_back > 0
                               ? options_.name + ": I undid " + what + ", but left " +
                                     joined(left) + " because" +
                                     (left.size() == 1 ? " it" : " they") + verb + " edited since."
                               : options_.name + ": I couldn't undo " + what + ": " + joined(left) +
                                     verb + " edited since."));
  } else if (!words.empty()) {
    // The person named what to take back: the answer says which run that was.
    KELP_TRY(reply(anchor, options_.name + ": I undid " + in_quotes(target->instruction) + "."));
  } else {
    KELP_TRY(close_instruction(anchor));
  }
  return finish_run();
}

}  // namespace kelp_agent
