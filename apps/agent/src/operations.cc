// Operation steps: through the broker when it lists the operation, otherwise through the action
// framework on the replica of the operation's application.
#include <algorithm>

#include "apps/agent/src/execution.h"
#include "apps/agent/src/log_targets.h"
#include "apps/agent/src/main_document.h"
#include "apps/agent/src/suggest.h"
#include "runtime/actions/door.h"
#include "runtime/base/json.h"
#include "runtime/base/log.h"
#include "runtime/folio/history.h"

namespace kelp_agent {

using kelp::ErrorCode;
using kelp::Result;
using nlohmann::json;
namespace collab = kelp::collab;
namespace log = kelp::log;
using Given = kelp_actions::door::ConfirmationGiven;

// Content from the previous step's output is bound into the arguments first, so a content-taking
// step checks and sends what was actually produced. A binding failure is answered at the anchor. A
// step that succeeds leaves its output for the next step, records its key and counts as done.
Result<Execution::Flow> Execution::run_operation(const plan::OperationStep& step,
                                             const std::string& anchor) {
  auto bound = plan::bind_content(step.arguments, step.takes_content, previous_output_);
  if (const auto* failure = std::get_if<std::string>(&bound)) {
    return could_not(anchor, *failure);
  }
  const auto& arguments = std::get<json>(bound);
  // The NUL keeps the id apart from the dumped arguments, and the same step with other arguments
  // gets another key. The dump escapes control characters, so the arguments never carry a raw NUL.
  const auto key = step.id + std::string(1, '\0') + arguments.dump();
  // Only idempotent steps are skipped on a repeated key; any other step runs again even with
  // identical arguments.
  if (step.idempotent && performed_.contains(key)) return Flow::kContinue;
  KELP_ASSIGN_OR_RETURN(auto entry, broker_.wait_for_entry(step.id));
  StepResult result;
  // With no broker entry, an opening step for an application not open here becomes a request to
  // the room; anything else leaves the entry empty and runs locally.
  if (!entry) entry = opening_request(step.id);
  // Suggestions are made here: an edit of the document that the application would make
  // through the broker is made on the replica instead, as suggestions.
  if (entry && !suggests_on(step)) {
    KELP_ASSIGN_OR_RETURN(result, run_brokered(*entry, step, arguments, anchor));
  } else {
    KELP_ASSIGN_OR_RETURN(result, run_local(step, arguments, anchor));
  }
  if (const auto* failure = std::get_if<std::string>(&result)) {
    // A step cut short because a person asked the agent to stop is not a failure to report.
    if (stop_block_) return Flow::kStopped;
    return fail_step(anchor, *failure);
  }
  // Output is replaced only on success, so a failed step never hands half a result to the next
  // one.
  previous_output_ = std::get<kelp_actions::outcome::ActionOutput>(std::move(result));
  performed_.insert(key);
  ++steps_done_;
  return Flow::kContinue;
}

// The wait ends once ns is the main replica's application, another open replica, or a broker entry
// of that namespace that is not itself an opening. An application that publishes only its own
// "open" does not count.
Result<void> Execution::wait_for_application(const std::string& ns) {
  const auto here = [&] {
    if (replicas_.main() != nullptr && replicas_.main()->app->ns == ns) return true;
    if (replicas_.others().contains(ns)) return true;
    return std::ranges::any_of(broker_entries(broker_.catalogue()), [&](const CatalogueEntry& e) {
      return e.ns == ns && !opened_namespace(e.local_id());
    });
  };
  KELP_ASSIGN_OR_RETURN(bool arrived, broker_.wait_for_catalogue(here));
  // Running out of time is only logged; the caller goes on and plans against whatever the
  // catalogue holds.
  if (!arrived)
    kSession.info("the opened application published nothing in time", log::field("app", ns));
  return {};
}

// An opening step no broker entry lists: the room is asked to open the application.
std::optional<CatalogueEntry> Execution::opening_request(const std::string& id) const {
  // Only ids that open an application yield a namespace; every other id gets no request.
  auto ns = opened_namespace(id);
  if (!ns) return std::nullopt;
  if (replicas_.main() != nullptr && replicas_.main()->app->ns == *ns) return std::nullopt;
  if (replicas_.others().contains(*ns)) return std::nullopt;
  CatalogueEntry entry;
  entry.origin = CatalogueEntry::Origin::kBroker;
  entry.ns = *ns;
  // For "photos.app#open" the resource is "photos.app" and the request names action "open".
  entry.resource_id = split_operation_id(id)->first;
  entry.resource_kind = "applications.app";
  entry.action_name = "open";
  entry.action_label = "open " + *ns;
  // Opening is requested without asking anyone to confirm.
  entry.contract.confirmation = kelp_actions::ConfirmNone{};
  return entry;
}

bool Execution::suggests_on(const plan::OperationStep& step) const {
  const auto* main = replicas_.main();
  const auto split = split_operation_id(step.id);
  if (!pending_run_ || !pending_run_->suggestions || main == nullptr || !split) return false;
  // The namespace is the resource up to its first dot: "word-processor.document#insert-text" gives
  // "word-processor", which must be the main application's.
  return split->first.substr(0, split->first.find('.')) == main->app->ns;
}

Result<StepResult> Execution::run_local(const plan::OperationStep& step, const json& arguments,
                                      const std::string& anchor) {
  const StepResult gone = std::string("that no longer names anything I can find");
  const auto split = split_operation_id(step.id);
  if (!split) return gone;
  const auto& [resource_id, action_name] = *split;
  const auto ns = resource_id.substr(0, resource_id.find('.'));
  Replica* replica = nullptr;
  // The main replica is preferred; otherwise another open replica of that namespace is used.
  if (auto* main = replicas_.main(); main != nullptr && main->app->ns == ns) {
    replica = main;
  } else if (auto it = replicas_.others().find(ns); it != replicas_.others().end()) {
    replica = &it->second;
  }
  if (replica == nullptr)
    return StepResult(std::string("that isn't open here, so I can't act on it"));
  // The run's context is set before invoking, so the commit below can carry its change message.
  replica->commit_message = run_context();
  auto& doc = replica->document;
  // The newest history entry is kept to tell afterwards whether this step added one.
  const auto entry = newest_history_entry(doc);
  // Only the session's document has the agent's caret; another application's replica gets a
  // default caret.
  const auto caret = replica == replicas_.main() ? agent_caret(replicas_, anchor) : Caret{};
  const auto resources = app_catalogue(*replica->app, doc, caret, options_.record, options_.name);
  const auto ops = kelp_actions::door::survey(resources);
  const auto local_id = resource_id + "#" + action_name;
  auto op = std::ranges::find_if(ops, [&](const auto& o) { return o.id() == local_id; });
  // An operation that is missing or not permitted gets the same answer as an id that does not
  // split.
  if (op == ops.end() || !permitted(options_.permissions, op->contract)) return gone;
  if (!plan::confirmation_matches(op->contract.confirmation, step.confirmation)) {
    return StepResult(std::string("that action requires explicit confirmation"));
  }
  const bool suggesting = replica == replicas_.main() && pending_run_ && pending_run_->suggestions;
  std::optional<folio::model::Handles> handles;
  suggest::Before before;
  if (suggesting) {
    // The state before the edit is captured now, before invoking, so as_suggestions can turn the
    // difference into suggestions.
    KELP_ASSIGN_OR_RETURN(handles, folio::model::open(doc));
    KELP_ASSIGN_OR_RETURN(before, suggest::before_edit(doc, *handles));
  }
  kelp_actions::executor::LocalTransport transport;
  auto invoked = step.confirmation.kind == Given::Kind::kNone
                     ? kelp_actions::door::invoke_json(doc, resources, local_id, arguments,
                                                       replica->actor, registry_, transport)
                     : kelp_actions::door::invoke_json_confirmed(
                           doc, resources, local_id, arguments, replica->actor, registry_,
                           transport, step.confirmation);
  const auto message = replica->commit_message
                           ? std::optional(replica->commit_message->change_message())
                           : std::nullopt;
  if (!invoked) {
    // Rolling back drops the uncommitted changes of the refused action, so nothing half-made is
    // committed or sent.
    doc.rollback();
    kSession.warn("refused: " + invoked.error().message, log::field("id", step.id));
    return StepResult("I couldn't do that - " + invoked.error().message);
  }
  if (suggesting) {
    if (auto made = suggest::as_suggestions(doc, *handles, before, replica->actor.to_hex(),
                                            pending_run_->id, options_.name);
        !made) {
      doc.rollback();
      kSession.warn("could not make the edit a suggestion: " + made.error().message(),
                    log::field("id", step.id));
      return StepResult("I couldn't do that - " + made.error().message());
    }
  }
  // The commit is made before the changed check, so it runs whether or not the action changed
  // anything.
  folio::history::commit_stamped_with_message(doc, message);
  if (!invoked->changed) {
    kSession.warn("the operation changed nothing", log::field("id", step.id));
    return StepResult(std::string("that didn't change anything"));
  }
  kSession.info("performed a discovered operation", log::field("id", step.id));
  const collab::DocumentBytes change{replica->app->id, collab::DocumentKind::kIncremental,
                                     doc.save_incremental()};
  // The session's document goes to the room; another application's to that application.
  if (replica == replicas_.main() || replica->route == 0) {
    KELP_TRY(broker_.client().send(change));
  } else {
    KELP_TRY(broker_.client().send_to_route(replica->route, change));
  }
  const auto now = newest_history_entry(doc);
  // The step is recorded in the pending run only when a new history entry appeared, giving it an
  // id the run can point back to.
  if (pending_run_ && now && now != entry) {
    pending_run_->steps.push_back(
        {replica->app->id, "", op->label, kelp_ui::history_source::entry_id_from_hash(*now)});
  }
  // Pacing follows only a change that was sent.
  KELP_TRY(pace());
  return StepResult(std::move(invoked->output));
}

Result<StepResult> Execution::run_brokered(const CatalogueEntry& entry,
                                           const plan::OperationStep& step, const json& arguments,
                                           const std::string& anchor) {
  // The application places what it inserts at its requester's caret: the end of the block above
  // the instruction, as in the agent's own catalogue.
  const auto stop_requested = [this] {
    // A document that cannot be read leaves the action running; the run meets that error later.
    (void)look_for_stop();
    return stop_block_.has_value();
  };
  // The broker polls stop_requested while it waits, so a person's stop ends the action early and
  // run_operation reports it as stopped rather than failed.
  KELP_ASSIGN_OR_RETURN(auto result, broker_.run(entry, step, arguments,
                                                 agent_caret(replicas_, anchor), loop_.documents,
                                                 stop_requested));
  // Only a completed action is paced; a failure string is returned at once.
  if (std::holds_alternative<kelp_actions::outcome::ActionOutput>(result)) KELP_TRY(pace());
  return result;
}

}  // namespace kelp_agent
