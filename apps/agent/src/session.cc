/*
 * Runs the agent's side of one collaboration room. `open` connects and joins before building the
 * Session, whose constructor hands Execution callbacks into the session: taking in events,
 * planning, handling, and the stop and settle rules. These let a run under way keep the replicas
 * current and apply the session's rules. `run_document` repeats `tick`. Each tick re-asks for
 * state while no main replica exists and feeds one event to `handle`. When something changed or a
 * look-again is pending, it refreshes the instruction index and routes the first settled,
 * unhandled instruction to an own command, a yes/no answer or the planner. `last_ask_`,
 * `look_again_`, `requester_` and `asked_` carry state from one pass to the next.
 */
#include "apps/agent/src/session.h"

#include <algorithm>

#include "apps/agent/src/log_targets.h"
#include "apps/agent/src/main_document.h"
#include "runtime/base/log.h"
#include "runtime/base/text.h"
#include "runtime/folio/history.h"
#include "runtime/folio/model.h"

namespace kelp_agent {

using kelp::ErrorCode;
using kelp::Result;
namespace collab = kelp::collab;
namespace log = kelp::log;

namespace {

// Turns a failed instruction-index read into a kMalformed error that keeps the underlying message
// after a fixed prefix.
Result<void> schema_failure(const kelp::Error& error) {
  return kelp::fail(ErrorCode::kMalformed, "the document has no folio schema: " + error.message());
}

}  // namespace

// Members are built in their header declaration order, so `options_` is filled first and later
// members read `options_`, never the moved-from `options` parameter. `execution_` gets references
// to `replicas_`, `broker_` and `removals_`, which are declared, and so constructed, before it.
// The Loop lambdas capture `this`, so Execution may call them only while the session lives. The
// `handle` wrapper drops the bool because the loop only needs success or failure.
Session::Session(SessionOptions options, kelp::Clock& clock, const Applications& apps,
                 BrokerClient broker, BrokerWaits waits, ModelRoad road)
    : options_(std::move(options)),
      clock_(clock),
      broker_(std::move(broker), clock, waits),
      replicas_(apps, options_.name, random_actor_suffix()),
      last_ask_(clock.now()),
      instructions_(options_.name),
      removals_(options_.name),
      planner_(options_, clock, std::move(road)),
      execution_(options_, apps, replicas_, broker_, removals_,
                 Execution::Loop{[this](std::chrono::nanoseconds wait) { return take_in(wait); },
                                 [this](const Instruction& i) { return plan_instruction(i); },
                                 [this](const CollabEvent& event) -> Result<void> {
                                   KELP_TRY(handle(event));
                                   return {};
                                 },
                                 [this](const std::string& block) { return may_stop(block); },
                                 [this](const RecordedRun& run, std::string_view verb) {
                                   return may_not_settle(run, verb);
                                 }}),
      members_(options_.name, options_.allowed) {}

// Connecting and joining happen before any Session exists, so either failure returns an error with
// nothing constructed. The constructor is private, which is why `new` is used here.
Result<std::unique_ptr<Session>> Session::open(SessionOptions options, kelp::Clock& clock,
                                               const Applications& apps, BrokerWaits waits,
                                               ModelRoad road) {
  KELP_ASSIGN_OR_RETURN(auto broker, BrokerClient::connect(options, clock, waits.link));
  KELP_TRY(broker.join(options.room));
  kSession.info("joined the room; waiting for the document",
                log::field("transport", options.endpoint ? "typed-endpoint" : "KELP_SVC_COLLAB_FD"),
                log::field("app", options.app), log::field("room", kelp::to_string(options.room)),
                log::field("record", options.record.value_or("")),
                log::field("name", options.name));
  std::unique_ptr<Session> session(
      new Session(std::move(options), clock, apps, std::move(broker), waits, std::move(road)));
  // The mode is read from the constructed planner rather than from `options_.use_model`; the model
  // fields log "none" when no model is present.
  const auto& model = session->planner_.model();
  const bool live = session->planner_.live();
  kSession.info(live ? "action choice: a model chooses from the app's exported actions"
                     : "action choice: no model available; the keyword vocabulary chooses",
                log::field("live", live),
                log::field("model", model.present ? model.model_id : "none"),
                log::field("timeout_ms", model.timeout.count()));
  return session;
}

// Example: with await_document at 30000 ms, the text reads "...a document in 30s." Then it lists
// the app, room and record the broker matched against.
std::string Session::await_limit_message() const {
  const std::string record = options_.record ? "record " + kelp::quote_escaped(*options_.record)
                                             : "no record (an untitled document)";
  const auto room = kelp::to_string(options_.room);
  return "no document arrived in room " + room + ": no participant answered with a document in " +
         seconds_text(options_.await_document) + "s. Announced app=" + options_.app +
         " room=" + room + " and " + record +
         ". The broker matches all three and drops what does not match: the application must be "
         "in this room (--workspace), and if the app has a file open its record is `file:<path>` "
         "and this agent must be given the same one with --record.";
}

// The limit applies only while no main replica exists: once a document arrives, the loop never
// times out, and a zero await_document disables the limit. Any error from `tick` ends the loop.
// For example, with 5000 ms and kPassWait at 100 ms, about fifty empty passes run before
// kDeadlineExceeded.
Result<void> Session::run_document() {
  const auto start = clock_.now();
  const auto limit = options_.await_document.to_chrono();
  for (;;) {
    KELP_ASSIGN_OR_RETURN(bool carried_out, tick(kPassWait));
    if (carried_out && options_.once) return {};
    if (replicas_.main() == nullptr && !options_.await_document.is_zero() &&
        clock_.now() - start >= limit) {
      return kelp::fail(ErrorCode::kDeadlineExceeded, await_limit_message());
    }
  }
}

Result<bool> Session::tick(std::chrono::nanoseconds wait_limit) {
  // `last_ask_` starts at construction time, so the first repeat comes one kReaskInterval after
  // the session was built. It is shared with ask_again_for_gap, so both kinds of re-ask are
  // throttled together.
  if (replicas_.main() == nullptr && clock_.now() - last_ask_ >= kReaskInterval) {
    KELP_TRY(broker_.client().ask_for_state());
    last_ask_ = clock_.now();
    kSession.debug("asked the room for the document again");
  }
  // No event means the wait ran out, which is not an error.
  KELP_ASSIGN_OR_RETURN(auto event, broker_.client().next_event(wait_limit));
  bool changed = false;
  if (event) {
    KELP_ASSIGN_OR_RETURN(changed, handle(*event));
  }
  // A pass that only waited still looks again after a run, and while an instruction settles,
  // so that neither waits for someone else to type.
  const bool look = changed || look_again_ || gate_.settling();
  // Cleared before looking, so anything that sets it during this look (a run, a turn-away,
  // restored blocks) schedules exactly one more look.
  look_again_ = false;
  // Instructions are read only from the main replica; a change to another replica alone finds
  // nothing.
  if (!look || replicas_.main() == nullptr) return false;
  return look_for_instruction();
}

// Returns true only when a document mutation changed a replica; control messages and gaps give
// false, and that result decides whether tick looks for instructions. A LinkFailure becomes
// kUnavailable, which ends run_document.
Result<bool> Session::handle(const CollabEvent& event) {
  const auto mutation = event.document_mutation();
  if (const auto* failure = std::get_if<kelp::Error>(&mutation)) return std::unexpected(*failure);
  if (const auto* whole = std::get_if<CollabEvent::Whole>(&mutation)) {
    return replicas_.receive_whole(crdt::ByteView(whole->bytes), event.message()->route);
  }
  if (const auto* inc = std::get_if<CollabEvent::Incremental>(&mutation)) {
    const auto fate = replicas_.receive_incremental(crdt::ByteView(inc->bytes));
    // A change that fits no replica is dropped rather than failing the pass; the room is asked for
    // its whole state instead.
    if (fate == ChangeFate::kGap) KELP_TRY(ask_again_for_gap(inc->bytes.size()));
    return fate == ChangeFate::kTaken;
  }
  const auto& body = event.message()->body;
  if (const auto* failure = std::get_if<collab::LinkFailure>(&body)) {
    return kelp::fail(ErrorCode::kUnavailable, failure->message);
  }
  if (const auto* ask = std::get_if<collab::StateRequest>(&body)) {
    KELP_TRY(answer_state_request(*ask));
    return false;
  }
  if (const auto* update = std::get_if<collab::CatalogueUpdate>(&body)) {
    broker_.replace_catalogue(update->routes);
    return false;
  }
  if (const auto* roster = std::get_if<collab::Roster>(&body)) {
    take_roster(*roster);
    return false;
  }
  return false;  // other events are not the document loop's
}

// A change that no replica could apply means the agent missed something (a change that came
// before the document, a dropped frame) or a peer started a document: the room's answer to a
// state request fills the gap, so it is asked again, at most once per re-ask interval.
Result<void> Session::ask_again_for_gap(std::size_t bytes) {
  // Before a main document exists, tick's own re-ask already covers the gap.
  if (replicas_.main() == nullptr) return {};
  kSession.debug("a peer's change fits no replica held here", log::field("bytes", bytes));
  if (clock_.now() - last_ask_ < kReaskInterval) return {};
  KELP_TRY(broker_.client().ask_for_state());
  last_ask_ = clock_.now();
  kSession.debug("asked the room for its state again");
  return {};
}

// Drains events until a wait returns none, or up to 1024 of them. Each wait lasts only the time
// left until `until`, so the whole call never waits past `wait`. For example, with 100 ms and a
// first event after 30 ms, the next wait is 70 ms.
Result<void> Session::take_in(std::chrono::nanoseconds wait) {
  // A flood of events must not keep a run from going on: past this many, the rest waits.
  constexpr std::size_t kMostEvents = 1024;
  const auto until = clock_.now() + wait;
  for (std::size_t taken = 0; taken < kMostEvents; ++taken) {
    const auto now = clock_.now();
    KELP_ASSIGN_OR_RETURN(
        auto event,
        broker_.client().next_event(now < until ? until - now : std::chrono::nanoseconds::zero()));
    if (!event) return {};
    KELP_TRY(handle(*event));
  }
  // Reached only when the cap was hit. The rest of the wait is slept off so the caller's pacing
  // holds even under a flood.
  if (const auto now = clock_.now(); now < until) clock_.sleep_for(until - now);
  return {};
}

// RoomReplicas compares the asker's app and record with this agent's and decides whether to
// answer. No answer means no document held here is asked for. A broadcast answer goes to the whole
// room; any other goes only to the asking route.
Result<void> Session::answer_state_request(const collab::StateRequest& ask) {
  auto answer = replicas_.answer_state_request(ask.app_id, ask.record, ask.asker_route,
                                               options_.app, options_.record);
  if (!answer) return {};
  collab::DocumentBytes bytes{answer->app_id, collab::DocumentKind::kWhole,
                              std::move(answer->bytes)};
  if (answer->broadcast) return broker_.client().send(bytes);
  return broker_.client().send_to_route(answer->route, bytes);
}

// Its own words read again (its reply, after a restart or from a second agent of the same name)
// are never an instruction.
bool Session::written_by_agent(const std::string& block) const {
  // Dereferences main() unchecked. It is reached only through look_for_instruction, which tick
  // calls only when a main replica exists.
  const auto& main = *replicas_.main();
  auto handles = folio::model::open(main.document);
  if (!handles) return false;
  auto actors =
      folio::model::block_attribution(main.document, *handles, folio::model::Region::kBody, block);
  // An empty or unreadable attribution counts as not the agent's, so that block stays eligible. A
  // block is the agent's only when every author carries the agent's name.
  return actors && !actors->empty() && std::ranges::all_of(*actors, [&](const crdt::ActorId& a) {
           return actor_named(a, options_.name);
         });
}

// Only a change that read the body whole can have removed a block or written into a removed
// one: typing into live paragraphs costs the watch nothing.
Result<void> Session::watch_removals(const folio::model::Handles& handles) {
  // The generation moves only on body-wide reads. If it is unchanged, no block can have been
  // removed or written into after removal, so the scan is skipped.
  if (instructions_.generation() == body_read_) return {};
  body_read_ = instructions_.generation();
  const auto& document = replicas_.main()->document;
  removals_.saw(document, handles, instructions_.live_ids());
  const auto due = removals_.due(document, handles);
  if (due.empty()) return {};
  // Restoring blocks changes the document, so the next pass reads it again.
  look_again_ = true;
  return execution_.bring_back(due);
}

std::optional<Instruction> Session::next_instruction() {
  // Blocks the gate already handled are skipped. A block by anyone else is taken. A block written
  // by the agent is marked handled, so later scans skip its attribution check.
  return instructions_.first_where([this](const std::string& block) {
    if (gate_.handled(block)) return false;
    if (!written_by_agent(block)) return true;
    gate_.mark_handled(block);
    return false;
  });
}

Result<bool> Session::look_for_instruction() {
  KELP_ASSIGN_OR_RETURN(auto handles, main_handles(replicas_));
  const auto& document = replicas_.main()->document;
  // The index is refreshed from the document together with the last main delta; a failed read is
  // reported as a missing folio schema.
  if (auto read = instructions_.refresh(document, handles, replicas_.last_main_delta()); !read) {
    return std::unexpected(schema_failure(read.error()).error());
  }
  KELP_TRY(watch_removals(handles));
  auto instruction = next_instruction();
  if (!instruction) return false;
  // An instruction still changing waits until it has stayed unchanged for the settle span. Because
  // tick keeps looking while the gate is settling, no further event is needed to take it.
  if (!gate_.take_if_settled(*instruction, clock_.now(), options_.settle.to_chrono())) return false;
  auto asker = requester_of(instruction->block);
  if (const auto* why = std::get_if<NotFromPeople>(&asker)) return turn_away(*instruction, *why);
  // `requester_` and `asked_` stay set after this pass. Planning, the rights check, the plan guard
  // and may_not_settle all read them.
  requester_ = std::get<Requester>(std::move(asker));
  asked_ = instruction->as_written;
  look_again_ = true;
  // Own commands are tried first, then yes/no answers, then planning, so "undo" or a "yes" is
  // never sent to the planner.
  if (const auto command = own_command(instruction->as_written)) {
    KELP_TRY(carry_out_command(*instruction, *command));
    return true;
  }
  if (const auto answer = yes_or_no(instruction->as_written)) {
    return answer_question(*instruction, *answer);
  }
  return plan_and_carry_out(*instruction);
}

Result<bool> Session::plan_and_carry_out(const Instruction& instruction) {
  auto planned = plan_instruction(instruction);
  kSession.info(planned.decision, log::field("block", instruction.block),
                log::field("asked", instruction.as_written),
                log::field("steps", planned.steps.size()), log::field("offers", planned.offers),
                log::field("decided_by", planned.by_model ? "model" : "keywords"),
                log::field("live", planned.by_model));
  // Any answer (a refusal, a question put to the person, or a plain reply) replaces the run: only
  // text is written.
  if (planned.answer) {
    KELP_TRY(execution_.answer_only(instruction.block, *planned.answer));
    return true;
  }
  PendingRun run{"agent-run:" + instruction.block,
                 instruction.as_written,
                 planned.decision,
                 {},
                 assigner(instruction)};
  KELP_TRY(execution_.carry_out(std::move(run), planned.steps, instruction.block));
  return true;
}

// The agent's own commands are never planned.
Result<void> Session::carry_out_command(const Instruction& instruction, const OwnCommand& command) {
  // Own commands carry an empty decision, and `undo` sets its own. Each run is keyed "agent-run:"
  // plus the instruction's block id.
  PendingRun run{
      "agent-run:" + instruction.block, instruction.as_written, "", {}, assigner(instruction)};
  switch (command.command) {
    case Command::kStop:
      // A stop that arrives while nothing runs has nothing to end.
      return execution_.answer_only(instruction.block,
                                    options_.name + ": there is nothing to stop.");
    case Command::kUndo:
      kSession.info("asked to undo", log::field("block", instruction.block),
                    log::field("what", command.words));
      run.decision = "undo";
      return execution_.undo_latest(std::move(run), instruction.block, command.words);
    case Command::kAccept:
    case Command::kReject:
      kSession.info("asked to settle suggestions", log::field("block", instruction.block));
      return execution_.settle_suggestions(std::move(run), instruction.block,
                                           command.command == Command::kAccept);
  }
  // Reached only for a command value outside the enum's listed cases.
  return {};
}

Planned Session::plan_instruction(const Instruction& instruction) {
  std::vector<conversation::Block> blocks;
  // Unreadable main blocks leave the list empty instead of failing the plan.
  if (auto read = main_blocks(replicas_)) {
    for (auto& b : *read) blocks.push_back({std::move(b.kind), std::move(b.text)});
  }
  const PlanningRoom room{replicas_, broker_.catalogue(), agent_caret(replicas_, instruction.block),
                          std::move(blocks), requester_permissions()};
  // The pump callback lets broker traffic flow while the planner waits.
  auto planned = planner_.plan(instruction, room, [this] { broker_.client().pump(); });
  last_decision_ = planned.decision;
  // The rights check comes first; a refusal becomes the answer and the plan guard is skipped.
  if (auto refusal = beyond_rights(planned, instruction)) {
    planned.answer = std::move(refusal);
  } else {
    hold_to_the_ask(planned, instruction.block);
  }
  return planned;
}

// Whoever wrote the instruction's text: an author of its characters that is not an agent of
// this name (the first by actor id when several people wrote it). None when the document does
// not say.
std::optional<std::string> Session::assigner(const Instruction& instruction) const {
  const auto& main = *replicas_.main();
  auto handles = folio::model::open(main.document);
  if (!handles) return std::nullopt;
  auto actors = folio::model::block_attribution(main.document, *handles,
                                                folio::model::Region::kBody, instruction.block);
  if (!actors) return std::nullopt;
  // Actors named as this agent are passed over; if no other author appears, the result is nullopt.
  for (const auto& actor : *actors) {
    if (!actor_named(actor, options_.name)) return actor.to_hex();
  }
  return std::nullopt;
}

}  // namespace kelp_agent
