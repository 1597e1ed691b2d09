#include "apps/agent/src/session.h"

#include "runtime/base/log.h"
#include "runtime/base/text.h"
#include "runtime/folio/model.h"

namespace kelp_agent {

using kelp::ErrorCode;
using kelp::Result;
namespace collab = kelp::collab;
namespace log = kelp::log;

namespace {

const log::Target kSession("kelp_agent::session");

std::uint64_t whole_seconds(const kelp::Duration& d) { return d.seconds; }

}  // namespace

Session::Session(SessionOptions options, kelp::Clock& clock, BrokerClient broker)
    : options_(std::move(options)),
      clock_(clock),
      broker_(std::move(broker)),
      replicas_(options_.name),
      last_ask_(clock.now()) {}

Result<std::unique_ptr<Session>> Session::open(SessionOptions options, kelp::Clock& clock) {
  KELP_ASSIGN_OR_RETURN(auto broker, BrokerClient::connect(options, clock));
  KELP_TRY(broker.join(options.room));
  kSession.info("joined the room; waiting for the document",
                log::field("transport", options.endpoint ? "typed-endpoint" : "KELP_SVC_COLLAB_FD"),
                log::field("app", options.app), log::field("room", kelp::to_string(options.room)),
                log::field("record", options.record.value_or("")), log::field("name", options.name));
  // No model gateway is configured in this build, so the keyword vocabulary decides.
  kSession.info("action choice: no model available; the keyword vocabulary chooses",
                log::field("live", false), log::field("model", "none"),
                log::field("timeout_ms", options.model_timeout.seconds * 1000 +
                                             options.model_timeout.nanos / 1'000'000));
  return std::unique_ptr<Session>(new Session(std::move(options), clock, std::move(broker)));
}

std::string Session::await_limit_message() const {
  const std::string record = options_.record ? "record " + kelp::quote_escaped(*options_.record)
                                             : "no record (an untitled document)";
  return "no participant answered with a document in " +
         std::to_string(whole_seconds(options_.await_document)) + "s. Announced app=" +
         options_.app + " room=" + kelp::to_string(options_.room) + " and " + record +
         ". The broker matches all three and drops what does not match, so if the app has a file "
         "open its record is `file:<path>` and this agent must be given the same one with "
         "--record.";
}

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
  if (replicas_.main() == nullptr && clock_.now() - last_ask_ >= kReaskInterval) {
    KELP_TRY(broker_.ask_for_state());
    last_ask_ = clock_.now();
    kSession.debug("asked the room for the document again");
  }
  KELP_ASSIGN_OR_RETURN(auto event, broker_.next_event(wait_limit));
  if (!event) return false;
  KELP_ASSIGN_OR_RETURN(bool changed, handle(*event));
  if (!changed || replicas_.main() == nullptr) return false;
  KELP_TRY(read_main_document());
  return false;  // instructions are taken by the document session's planner
}

Result<bool> Session::handle(const CollabEvent& event) {
  const auto mutation = event.document_mutation();
  if (const auto* failure = std::get_if<kelp::Error>(&mutation)) return std::unexpected(*failure);
  if (const auto* whole = std::get_if<CollabEvent::Whole>(&mutation)) {
    return replicas_.receive_whole(crdt::ByteView(whole->bytes));
  }
  if (const auto* inc = std::get_if<CollabEvent::Incremental>(&mutation)) {
    return replicas_.receive_incremental(crdt::ByteView(inc->bytes));
  }
  const auto& body = event.message()->body;
  if (const auto* failure = std::get_if<collab::LinkFailure>(&body)) {
    return kelp::fail(ErrorCode::kUnavailable, failure->message);
  }
  if (const auto* ask = std::get_if<collab::StateRequest>(&body)) {
    auto answer = replicas_.answer_state_request(ask->app_id, ask->record, ask->asker_route,
                                                 options_.app, options_.record);
    if (answer) {
      collab::DocumentBytes bytes{answer->app_id, collab::DocumentKind::kWhole, std::move(answer->bytes)};
      if (answer->broadcast) {
        broker_.send(bytes);
      } else {
        broker_.send_to_route(answer->route, bytes);
      }
    }
    return false;
  }
  if (const auto* update = std::get_if<collab::CatalogueUpdate>(&body)) {
    broker_catalogue_ = update->routes;
    std::size_t actions = 0;
    for (const auto& route : broker_catalogue_) actions += route.operations.size();
    kSession.debug("updated broker action catalogue", log::field("actions", actions));
    return false;
  }
  return false;  // other events are not the document loop's
}

Result<void> Session::read_main_document() {
  const auto& doc = replicas_.main()->document;
  auto handles = folio::model::open(doc);
  if (!handles) {
    return kelp::fail(ErrorCode::kMalformed, "the document has no folio schema: " + handles.error().message());
  }
  auto blocks = folio::model::materialize(doc, *handles);
  if (!blocks) {
    return kelp::fail(ErrorCode::kMalformed, "the document has no folio schema: " + blocks.error().message());
  }
  return {};
}

}  // namespace kelp_agent
