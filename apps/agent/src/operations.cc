// Operation steps: through the broker when it lists the operation, otherwise through the action
// framework on the replica of the operation's application.
#include <algorithm>

#include "apps/agent/src/session.h"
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
using StepResult = std::variant<kelp_actions::outcome::ActionOutput, std::string>;
using Given = kelp_actions::door::ConfirmationGiven;

namespace {

const log::Target kSession("kelp_agent::session");

bool confirmation_matches(const kelp_actions::Confirmation& needed, const Given& given) {
  if (std::holds_alternative<kelp_actions::ConfirmNone>(needed))
    return given.kind == Given::Kind::kNone;
  if (std::holds_alternative<kelp_actions::Confirm>(needed))
    return given.kind == Given::Kind::kConfirmed;
  return given.kind == Given::Kind::kPhrase &&
         given.phrase == std::get<kelp_actions::ConfirmPhrase>(needed).phrase;
}

std::optional<CatalogueEntry> find_published(const std::vector<CatalogueEntry>& entries,
                                             const std::string& id) {
  const auto split = split_operation_id(id);
  for (const auto& e : entries) {
    if (e.id() == id || (split && e.resource_id == split->first && e.action_name == split->second))
      return e;
  }
  return std::nullopt;
}

std::optional<crdt::ChangeHash> newest_entry(const crdt::Document& doc) {
  const auto versions = folio::history::versions(doc);
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    if (!folio::history::is_schema_genesis(*it)) return it->hash;
  }
  return std::nullopt;
}

kelp_actions::outcome::ActionOutput output_of(const collab::Completed& done) {
  kelp_actions::outcome::ActionOutput out;
  if (done.value_json) {
    auto value = kelp::json::parse_untrusted(*done.value_json);
    if (value) {
      out.value = std::move(*value);
    } else {
      kSession.debug("ignored an action's output: " + value.error().report());
    }
  }
  for (const auto& r : done.resources) out.resources.push_back({r.id, r.kind});
  return out;
}

}  // namespace

Result<Session::Flow> Session::run_operation(const plan::OperationStep& step,
                                             const std::string& anchor) {
  auto bound = plan::bind_content(step.arguments, step.takes_content, previous_output_);
  if (const auto* failure = std::get_if<std::string>(&bound)) {
    return could_not(anchor, *failure);
  }
  const auto& arguments = std::get<json>(bound);
  const auto key = step.id + std::string(1, '\0') + arguments.dump();
  if (performed_.contains(key)) return Flow::kContinue;
  KELP_ASSIGN_OR_RETURN(auto entry, wait_for_broker_entry(step.id));
  StepResult result;
  if (!entry) entry = opening_request(step.id);
  if (entry) {
    KELP_ASSIGN_OR_RETURN(result, run_brokered(*entry, step, arguments, anchor));
  } else {
    KELP_ASSIGN_OR_RETURN(result, run_local(step, arguments, anchor));
  }
  if (const auto* failure = std::get_if<std::string>(&result)) return fail_step(anchor, *failure);
  previous_output_ = std::get<kelp_actions::outcome::ActionOutput>(std::move(result));
  performed_.insert(key);
  return Flow::kContinue;
}

Result<bool> Session::wait_for_catalogue(const std::function<bool()>& found) {
  if (found()) return true;
  const auto deadline = clock_.now() + waits_.catalogue;
  std::vector<CollabEvent> held;
  bool done = false;
  while (!done && clock_.now() < deadline) {
    auto event = broker_.next_event(deadline - clock_.now());
    if (!event) {
      broker_.put_back(std::move(held));
      return std::unexpected(std::move(event.error()));
    }
    if (!*event) break;
    const auto* message = (*event)->message();
    const auto* update = message ? std::get_if<collab::CatalogueUpdate>(&message->body) : nullptr;
    if (update == nullptr) {
      held.push_back(std::move(**event));
      continue;
    }
    replace_broker_catalogue(update->routes);
    done = found();
  }
  broker_.put_back(std::move(held));
  return done;
}

// Looks for the operation among the broker's entries, waiting for catalogue updates up to the
// catalogue wait.
Result<std::optional<CatalogueEntry>> Session::wait_for_broker_entry(const std::string& id) {
  std::optional<CatalogueEntry> entry;
  KELP_TRY(wait_for_catalogue([&] {
    entry = find_published(broker_entries(broker_catalogue_), id);
    return entry.has_value();
  }));
  return entry;
}

Result<void> Session::wait_for_application(const std::string& ns) {
  const auto here = [&] {
    if (replicas_.main() != nullptr && replicas_.main()->app->ns == ns) return true;
    if (replicas_.others().contains(ns)) return true;
    return std::ranges::any_of(broker_entries(broker_catalogue_), [&](const CatalogueEntry& e) {
      return e.ns == ns && !opened_namespace(e.local_id());
    });
  };
  KELP_ASSIGN_OR_RETURN(bool arrived, wait_for_catalogue(here));
  if (!arrived)
    kSession.info("the opened application published nothing in time", log::field("app", ns));
  return {};
}

// An opening step no broker entry lists: the room is asked to open the application.
std::optional<CatalogueEntry> Session::opening_request(const std::string& id) const {
  auto ns = opened_namespace(id);
  if (!ns) return std::nullopt;
  if (replicas_.main() != nullptr && replicas_.main()->app->ns == *ns) return std::nullopt;
  if (replicas_.others().contains(*ns)) return std::nullopt;
  CatalogueEntry entry;
  entry.origin = CatalogueEntry::Origin::kBroker;
  entry.ns = *ns;
  entry.resource_id = split_operation_id(id)->first;
  entry.resource_kind = "applications.app";
  entry.action_name = "open";
  entry.action_label = "open " + *ns;
  entry.contract.confirmation = kelp_actions::ConfirmNone{};
  return entry;
}

Result<StepResult> Session::run_local(const plan::OperationStep& step, const json& arguments,
                                      const std::string& anchor) {
  const StepResult gone = std::string("that no longer names anything I can find");
  const auto split = split_operation_id(step.id);
  if (!split) return gone;
  const auto& [resource_id, action_name] = *split;
  const auto ns = resource_id.substr(0, resource_id.find('.'));
  Replica* replica = nullptr;
  if (auto* main = replicas_.main(); main != nullptr && main->app->ns == ns) {
    replica = main;
  } else if (auto it = replicas_.others().find(ns); it != replicas_.others().end()) {
    replica = &it->second;
  }
  if (replica == nullptr)
    return StepResult(std::string("that isn't open here, so I can't act on it"));
  replica->commit_message = run_context();
  auto& doc = replica->document;
  const auto entry = newest_entry(doc);
  const auto caret = replica == replicas_.main() ? agent_caret(anchor) : Caret{};
  const auto resources = app_catalogue(*replica->app, doc, caret, options_.record, options_.name);
  const auto ops = kelp_actions::door::survey(resources);
  const auto local_id = resource_id + "#" + action_name;
  auto op = std::ranges::find_if(ops, [&](const auto& o) { return o.id() == local_id; });
  if (op == ops.end() || !permitted(options_.permissions, op->contract)) return gone;
  if (!confirmation_matches(op->contract.confirmation, step.confirmation)) {
    return StepResult(std::string("that action requires explicit confirmation"));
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
    doc.rollback();
    kSession.warn("refused: " + invoked.error().message, log::field("id", step.id));
    return StepResult("I couldn't do that - " + invoked.error().message);
  }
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
    KELP_TRY(broker_.send(change));
  } else {
    KELP_TRY(broker_.send_to_route(replica->route, change));
  }
  const auto now = newest_entry(doc);
  if (pending_run_ && now && now != entry) {
    pending_run_->steps.push_back(
        {replica->app->id, "", op->label, kelp_ui::history_source::entry_id_from_hash(*now)});
  }
  KELP_TRY(pace());
  return StepResult(std::move(invoked->output));
}

Result<StepResult> Session::run_brokered(const CatalogueEntry& entry,
                                         const plan::OperationStep& step, const json& arguments,
                                         const std::string& anchor) {
  if (entry.origin != CatalogueEntry::Origin::kBroker) {
    return StepResult(std::string("that operation is local-only and cannot be brokered"));
  }
  if (!confirmation_matches(entry.contract.confirmation, step.confirmation)) {
    return StepResult(std::string("that action requires explicit confirmation"));
  }
  // The produced content travels as "value", which is not one of the entry's parameters; the
  // rest of the arguments are checked like any others.
  json checked = arguments.is_object() ? arguments : json::object();
  if (entry.content_input) checked.erase("value");
  auto bound = kelp_actions::params::ActionArgs::bind_json(entry.params, checked);
  if (!bound) return StepResult("I couldn't do that - " + bound.error().display());
  json args = arguments.is_object() ? arguments : json::object();
  if (step.confirmation.kind == Given::Kind::kConfirmed) args["confirm"] = true;
  if (step.confirmation.kind == Given::Kind::kPhrase)
    args["confirmation_phrase"] = step.confirmation.phrase;
  // The application places what it inserts at its requester's caret: the end of the block above
  // the instruction, as in the agent's own catalogue.
  if (const auto caret = agent_caret(anchor); !caret.block.empty()) {
    KELP_TRY(broker_.send(
        collab::Presence{collab::Caret{caret.block, std::pair{caret.offset, caret.offset}}}));
  }
  auto request = next_request();
  if (entry.resource_kind == "applications.app" && entry.action_name == "open") {
    // The application to open is the one its resource names ("{ns}.app", or a launcher's
    // "app.{ns}"), not the publishing route's namespace.
    const auto ns = opened_namespace(entry.local_id()).value_or(entry.ns);
    KELP_TRY(broker_.send(collab::OpenApplication{request, ns}));
  } else {
    KELP_TRY(broker_.send(collab::ActionRequest{request, entry.route, entry.resource_id,
                                                entry.action_name, args.dump()}));
  }
  KELP_ASSIGN_OR_RETURN(auto answer, await_answer(request));
  if (!answer)
    return StepResult(
        std::string("I couldn't do that - the broker did not answer the action request"));
  if (const auto* refusal = std::get_if<collab::Refusal>(&*answer))
    return StepResult("I couldn't do that - " + refusal->text);
  if (const auto* error = std::get_if<collab::OutcomeError>(&*answer))
    return StepResult("I couldn't do that - " + error->text);
  auto state = std::get<collab::ActionState>(*answer);
  const auto admitted = clock_.now();
  while (!state.terminal()) {
    if (clock_.now() - admitted >= waits_.poll_for) {
      return StepResult("action " + state.action_id +
                        " was admitted but did not reach a terminal state in time");
    }
    clock_.sleep_for(waits_.poll_every);
    request = next_request();
    KELP_TRY(broker_.send(collab::ActionStatusQuery{request, state.action_id}));
    KELP_ASSIGN_OR_RETURN(auto polled, await_answer(request));
    if (!polled)
      return StepResult(std::string(
          "I couldn't observe that action - the broker did not answer the action request"));
    if (const auto* refusal = std::get_if<collab::Refusal>(&*polled))
      return StepResult("I couldn't observe that action - " + refusal->text);
    if (const auto* error = std::get_if<collab::OutcomeError>(&*polled))
      return StepResult("I couldn't observe that action - " + error->text);
    state = std::get<collab::ActionState>(*polled);
  }
  if (const auto* done = std::get_if<collab::Completed>(&state.state)) {
    kSession.info("broker action completed", log::field("id", state.action_id),
                  log::field("invocation_id", state.invocation_id),
                  log::field("output", done->value_json.value_or("null")));
    KELP_TRY(pace());
    return StepResult(output_of(*done));
  }
  if (const auto* failed = std::get_if<collab::Failed>(&state.state))
    return StepResult("I couldn't do that - " + failed->message);
  if (const auto* cancelled = std::get_if<collab::Cancelled>(&state.state)) {
    return StepResult(cancelled->reason.value_or("that action was cancelled"));
  }
  return StepResult(std::string("the broker returned an invalid nonterminal result"));
}

// Waits for the answer to `request`: documents and catalogue updates are taken in meanwhile,
// everything else goes back to the queue in order when the wait ends. Nothing when no answer
// came in time.
Result<std::optional<collab::Outcome>> Session::await_answer(std::uint64_t request) {
  const auto deadline = clock_.now() + waits_.answer;
  std::vector<CollabEvent> held;
  std::optional<collab::Outcome> answer;
  Result<void> failure;
  while (!answer && clock_.now() < deadline) {
    auto event = broker_.next_event(deadline - clock_.now());
    if (!event) {
      failure = std::unexpected(std::move(event.error()));
      break;
    }
    if (!*event) break;
    const auto* message = (*event)->message();
    const auto* body = message ? &message->body : nullptr;
    if (const auto* a = body ? std::get_if<collab::ActionAnswer>(body) : nullptr;
        a && a->request_id == request) {
      answer = a->outcome;
    } else if (const auto* update = body ? std::get_if<collab::CatalogueUpdate>(body) : nullptr) {
      replace_broker_catalogue(update->routes);
    } else if (const auto* lost = body ? std::get_if<collab::LinkFailure>(body) : nullptr) {
      failure = kelp::fail(ErrorCode::kUnavailable, lost->message);
      break;
    } else if (!std::holds_alternative<std::monostate>((*event)->document_mutation())) {
      auto handled = handle(**event);
      if (!handled) {
        failure = std::unexpected(std::move(handled.error()));
        break;
      }
    } else {
      held.push_back(std::move(**event));
    }
  }
  broker_.put_back(std::move(held));
  if (!failure) return std::unexpected(std::move(failure.error()));
  return answer;
}

}  // namespace kelp_agent
