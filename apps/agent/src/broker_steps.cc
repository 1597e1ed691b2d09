/*
 * Runs agent steps over the broker link: it sends an action request or an application opening,
 * waits for the answer carrying the same request number, then polls an admitted action's status
 * until it is completed, failed or cancelled. Every wait reads the client's event queue. Catalogue
 * updates replace the kept catalogue as they arrive, and document changes go to the caller's sink.
 * Every other event is held and put back on the queue in its original order once the wait ends.
 * Refusals, failures and timeouts become sentences in a StepResult; only link errors and sink
 * errors come back as errors.
 */
#include "apps/agent/src/broker_steps.h"

#include <limits>

#include "apps/agent/src/log_targets.h"
#include "runtime/base/json.h"
#include "runtime/base/log.h"

namespace kelp_agent {

using kelp::ErrorCode;
using kelp::Result;
using nlohmann::json;
namespace collab = kelp::collab;
namespace log = kelp::log;
using Given = kelp_actions::door::ConfirmationGiven;

namespace {

// Matches the full id, or, when the id splits, the resource id and action name alone. So "r#a", or
// a "broker:" id naming another route, still finds the listed entry; the first match in catalogue
// order wins.
std::optional<CatalogueEntry> find_published(const std::vector<CatalogueEntry>& entries,
                                             const std::string& id) {
  const auto split = split_operation_id(id);
  for (const auto& e : entries) {
    if (e.id() == id || (split && e.resource_id == split->first && e.action_name == split->second))
      return e;
  }
  return std::nullopt;
}

kelp_actions::outcome::ActionOutput output_of(const collab::Completed& done) {
  kelp_actions::outcome::ActionOutput out;
  // An output that does not parse is only logged and leaves value unset, so the completed action
  // is still reported with its resources.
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

// The arguments as the application reads them: the confirmation travels among them.
json request_arguments(const json& arguments, const Given& confirmation) {
  // A non-object arguments value is replaced by an empty object so the keys can be added.
  // kConfirmed adds "confirm": true, kPhrase adds its phrase, and any other kind leaves the
  // arguments unchanged.
  json args = arguments.is_object() ? arguments : json::object();
  if (confirmation.kind == Given::Kind::kConfirmed) args["confirm"] = true;
  if (confirmation.kind == Given::Kind::kPhrase) args["confirmation_phrase"] = confirmation.phrase;
  return args;
}

// An answer that is not an action state, as the sentence `failed` begins.
std::optional<StepResult> unusable_answer(const std::optional<collab::Outcome>& answer,
                                          const std::string& failed) {
  // An action state yields nothing and lets the caller go on; a missing answer, a refusal or an
  // error each becomes the sentence with its reason appended.
  if (!answer) return StepResult(failed + " - the broker did not answer the action request");
  if (const auto* refusal = std::get_if<collab::Refusal>(&*answer))
    return StepResult(failed + " - " + refusal->text);
  if (const auto* error = std::get_if<collab::OutcomeError>(&*answer))
    return StepResult(failed + " - " + error->text);
  return std::nullopt;
}

}  // namespace

BrokerSteps::BrokerSteps(BrokerClient client, kelp::Clock& clock, BrokerWaits waits)
    : client_(std::move(client)), clock_(clock), waits_(waits) {}

void BrokerSteps::replace_catalogue(std::vector<collab::PublishedRoute> routes) {
  catalogue_ = std::move(routes);
  std::size_t actions = 0;
  for (const auto& route : catalogue_) actions += route.operations.size();
  kSession.debug("updated broker action catalogue", log::field("actions", actions));
}

// Returns the counter's value before advancing it, so the first call gives 1 and the second 2.
std::uint64_t BrokerSteps::next_request() {
  const auto n = request_counter_;
  if (request_counter_ != std::numeric_limits<std::uint64_t>::max()) ++request_counter_;
  return n;
}

Result<bool> BrokerSteps::wait_for_catalogue(const std::function<bool()>& found) {
  // Checks before waiting, so an entry that is already listed costs no wait at all.
  if (found()) return true;
  const auto deadline = clock_.now() + waits_.catalogue;
  std::vector<CollabEvent> held;
  bool done = false;
  while (!done && clock_.now() < deadline) {
    // Each read waits only for the time left, which keeps the whole loop within the deadline; an
    // empty read means the time ran out.
    auto event = client_.next_event(deadline - clock_.now());
    if (!event) {
      client_.put_back(std::move(held));
      return std::unexpected(std::move(event.error()));
    }
    if (!*event) break;
    // A link error is returned at once, but only after the held events go back to the queue, so
    // nothing read so far is lost.
    if (const auto* lost = std::get_if<kelp::Error>(&(*event)->content)) {
      client_.put_back(std::move(held));
      return std::unexpected(*lost);
    }
    const auto* message = (*event)->message();
    const auto* update = message ? std::get_if<collab::CatalogueUpdate>(&message->body) : nullptr;
    if (update == nullptr) {
      // Anything other than a catalogue update is set aside and returned in order, so this wait
      // consumes only catalogue updates.
      held.push_back(std::move(**event));
      continue;
    }
    replace_catalogue(update->routes);
    // Each update replaces the whole catalogue, so found is checked again against the fresh
    // routes.
    done = found();
  }
  client_.put_back(std::move(held));
  return done;
}

Result<std::optional<CatalogueEntry>> BrokerSteps::wait_for_entry(const std::string& id) {
  std::optional<CatalogueEntry> entry;
  // The predicate stores each lookup in entry, so after the wait entry holds the last lookup's
  // result, which is empty when nothing matched in time.
  KELP_TRY(wait_for_catalogue([&] {
    entry = find_published(broker_entries(catalogue_), id);
    return entry.has_value();
  }));
  return entry;
}

Result<std::optional<CollabEvent>> BrokerSteps::await(const Awaited& awaited) {
  const auto deadline = clock_.now() + awaited.wait;
  std::vector<CollabEvent> held;
  std::optional<CollabEvent> found;
  // Holds a link or sink error. Breaking out with it still lets the held events go back before the
  // error is returned.
  Result<void> failure;
  while (!found && clock_.now() < deadline) {
    auto event = client_.next_event(deadline - clock_.now());
    if (!event) {
      failure = std::unexpected(std::move(event.error()));
      break;
    }
    if (!*event) break;
    // A lost link ends the wait at once, with the link's own error.
    if (const auto* lost = std::get_if<kelp::Error>(&(*event)->content)) {
      failure = std::unexpected(*lost);
      break;
    }
    const auto* message = (*event)->message();
    const auto* body = message ? &message->body : nullptr;
    // The matcher is tried first, so a message it accepts is never taken as a catalogue update or
    // a link failure.
    if (message != nullptr && awaited.matches(*message)) {
      found = std::move(**event);
    } else if (const auto* update = body ? std::get_if<collab::CatalogueUpdate>(body) : nullptr) {
      replace_catalogue(update->routes);
    } else if (const auto* lost = body ? std::get_if<collab::LinkFailure>(body) : nullptr) {
      failure = kelp::fail(ErrorCode::kUnavailable, lost->message);
      break;
    } else if (awaited.documents &&
               !std::holds_alternative<std::monostate>((*event)->document_mutation())) {
      if (auto taken = awaited.documents(**event); !taken) {
        failure = std::unexpected(std::move(taken.error()));
        break;
      }
    } else {
      held.push_back(std::move(**event));
    }
  }
  client_.put_back(std::move(held));
  // By this point the held events are back on the queue, whether the wait found its message,
  // failed or timed out.
  if (!failure) return std::unexpected(std::move(failure.error()));
  return found;
}

Result<std::optional<collab::Outcome>> BrokerSteps::await_answer(std::uint64_t request,
                                                                 std::chrono::nanoseconds wait,
                                                                 const DocumentSink& documents) {
  // Only an ActionAnswer with this request number ends the wait; answers to other requests are put
  // back for their own waits.
  const auto answers = [request](const collab::Message& m) {
    const auto* a = std::get_if<collab::ActionAnswer>(&m.body);
    return a != nullptr && a->request_id == request;
  };
  KELP_ASSIGN_OR_RETURN(auto event, await({answers, wait, documents}));
  if (!event) return std::optional<collab::Outcome>();
  // The matcher accepts only ActionAnswer messages, so this get always finds that alternative.
  return std::get<collab::ActionAnswer>(event->message()->body).outcome;
}

Result<StepResult> BrokerSteps::run(const CatalogueEntry& entry, const plan::OperationStep& step,
                                    const json& arguments, const Caret& caret,
                                    const DocumentSink& documents,
                                    const std::function<bool()>& stop_requested) {
  // Local entries are never sent to the broker.
  if (entry.origin != CatalogueEntry::Origin::kBroker) {
    return StepResult(std::string("that operation is local-only and cannot be brokered"));
  }
  if (!plan::confirmation_matches(entry.contract.confirmation, step.confirmation)) {
    return StepResult(std::string("that action requires explicit confirmation"));
  }
  // The produced content travels as "value", which is not one of the entry's parameters; the
  // rest of the arguments are checked like any others.
  json checked = arguments.is_object() ? arguments : json::object();
  if (entry.content_input) checked.erase("value");
  auto bound = kelp_actions::params::ActionArgs::bind_json(entry.params, checked);
  if (!bound) return StepResult("I couldn't do that - " + bound.error().display());
  // The caret goes out as a presence with an empty selection at the offset, sent before the
  // request.
  if (!caret.block.empty()) {
    KELP_TRY(client_.send(
        collab::Presence{collab::Caret{caret.block, std::pair{caret.offset, caret.offset}}}));
  }
  const auto request = next_request();
  // Opening an application is sent as a room OpenApplication rather than an action request to a
  // route; both wait for an answer under the same request number.
  if (entry.resource_kind == "applications.app" && entry.action_name == "open") {
    // The application to open is the one its resource names ("{ns}.app", or a launcher's
    // "app.{ns}"), not the publishing route's namespace.
    const auto ns = opened_namespace(entry.local_id()).value_or(entry.ns);
    KELP_TRY(client_.send(collab::OpenApplication{request, ns}));
  } else {
    KELP_TRY(client_.send(
        collab::ActionRequest{request, entry.route, entry.resource_id, entry.action_name,
                              request_arguments(arguments, step.confirmation).dump()}));
  }
  KELP_ASSIGN_OR_RETURN(auto answer, await_answer(request, waits_.answer, documents));
  if (auto unusable = unusable_answer(answer, "I couldn't do that")) return *unusable;
  return follow(std::get<collab::ActionState>(*answer), documents, stop_requested);
}

// Queries an admitted action's status until it ends or the poll limit passes.
Result<StepResult> BrokerSteps::follow(collab::ActionState state, const DocumentSink& documents,
                                       const std::function<bool()>& stop_requested) {
  // The poll limit is counted from the first answer, not from the request.
  const auto admitted = clock_.now();
  bool cancel_sent = false;
  while (!state.terminal()) {
    // A cancel is sent at most once. The loop then keeps polling, so the terminal state the broker
    // reports is what gets returned.
    if (!cancel_sent && stop_requested && stop_requested()) {
      kSession.info("asked to stop; cancelling the action in flight", log::field("id", state.action_id));
      KELP_TRY(client_.send(collab::CancelRequest{next_request(), state.action_id}));
      cancel_sent = true;
    }
    // Checked before each sleep. Each round takes at least poll_every, so with the defaults (50 ms
    // and 30 s) an action gets at most about 600 status queries before the limit turns it into a
    // sentence.
    if (clock_.now() - admitted >= waits_.poll_for) {
      return StepResult("action " + state.action_id +
                        " was admitted but did not reach a terminal state in time");
    }
    clock_.sleep_for(waits_.poll_every);
    // Each status query takes a fresh request number, so its answer cannot be mistaken for an
    // earlier one.
    const auto request = next_request();
    KELP_TRY(client_.send(collab::ActionStatusQuery{request, state.action_id}));
    KELP_ASSIGN_OR_RETURN(auto polled, await_answer(request, waits_.answer, documents));
    if (auto unusable = unusable_answer(polled, "I couldn't observe that action")) return *unusable;
    state = std::get<collab::ActionState>(*polled);
  }
  if (const auto* done = std::get_if<collab::Completed>(&state.state)) {
    kSession.info("broker action completed", log::field("id", state.action_id),
                  log::field("invocation_id", state.invocation_id),
                  log::field("output", done->value_json.value_or("null")));
    return StepResult(output_of(*done));
  }
  if (const auto* failed = std::get_if<collab::Failed>(&state.state))
    return StepResult("I couldn't do that - " + failed->message);
  if (const auto* cancelled = std::get_if<collab::Cancelled>(&state.state)) {
    return StepResult(cancelled->reason.value_or("that action was cancelled"));
  }
  // Reached only if terminal() held for a state other than Completed, Failed or Cancelled.
  return StepResult(std::string("the broker returned an invalid nonterminal result"));
}

}  // namespace kelp_agent
