// Carrying out "accept" and "reject": the pending suggestions of the agent's latest suggested
// run are settled in one edit of the main replica, and the instruction is removed.
#include "apps/agent/src/execution.h"
#include "apps/agent/src/main_document.h"
#include "apps/agent/src/recorded_runs.h"
#include "apps/agent/src/suggest.h"
#include "runtime/base/log.h"
#include "runtime/folio/doc_mut.h"

namespace kelp_agent {

using kelp::Result;
namespace log = kelp::log;

namespace {

const log::Target kSession("kelp_agent::session");

}  // namespace

Result<void> Execution::settle_suggestions(PendingRun run, const std::string& anchor, bool accept) {
  const std::string verb = accept ? "accept" : "reject";
  KELP_ASSIGN_OR_RETURN(auto handles, main_handles(replicas_));
  const auto& document = replicas_.main()->document;
  KELP_ASSIGN_OR_RETURN(auto runs, agent_runs(document, handles, options_.name));
  std::optional<RecordedRun> target;
  std::vector<std::string> changes;
  for (auto it = runs.rbegin(); it != runs.rend() && !target; ++it) {
    if (!it->suggested) continue;
    KELP_ASSIGN_OR_RETURN(changes, suggest::pending(document, handles, *it->suggested));
    if (!changes.empty()) target = *it;
  }
  if (!target) {
    return answer_only(anchor, options_.name + ": there are no suggestions of mine to " + verb + ".");
  }
  kSession.info(verb + "ing suggestions", log::field("run", target->id),
                log::field("changes", changes.size()));
  run.decision = verb + " " + std::to_string(changes.size()) + " suggestion(s) of \"" +
                 target->instruction + "\"";
  KELP_TRY(begin_run(std::move(run), 1));
  KELP_ASSIGN_OR_RETURN(
      auto applied,
      apply_edit(verb + " " + std::to_string(changes.size()) + " suggestion(s)", anchor,
                 [&](crdt::Document& doc) -> Result<void> {
                   folio::DocMut mut(doc, handles);
                   for (const auto& id : changes) {
                     KELP_TRY(accept ? mut.accept_change(id) : mut.reject_change(id));
                   }
                   return {};
                 }));
  if (applied.refused()) {
    KELP_TRY(reply(anchor, options_.name + ": I couldn't " + verb + " my suggestions - " + applied.why));
  } else {
    KELP_TRY(close_instruction(anchor));
  }
  return finish_run();
}

}  // namespace kelp_agent
