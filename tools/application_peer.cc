/*
 * Hosts one application's document as a room peer. It answers state requests with the whole
 * document, merges the document bytes participants send, and shares its own commits as incremental
 * bytes. Action requests and other messages go to an ActionDesk, which calls back into perform to
 * run the action on the document. perform looks up the agent behind the route through routes
 * recorded in met, and through acting_for when it is set.
 */
#include "tools/application_peer.h"

#include "runtime/actions/door.h"
#include "runtime/base/json.h"

namespace kelp_room {

namespace collab = kelp::collab;

namespace {

// Builds a failed state that carries no value besides the code and the message.
collab::ActionState failed(const std::string& action_id, std::string code, std::string message) {
  return collab::ActionState{
      action_id, "", collab::Failed{std::move(code), std::move(message), std::nullopt, false}};
}

}  // namespace

// desk_ is declared after options_ and doc_ is declared before own_actor_, so options_.desk and
// doc_.actor() are already built when they are read here. The desk's callback holds `this`, which
// is why copying is unsafe for the desk it owns.
ApplicationPeer::ApplicationPeer(Naming naming, const std::string& room, crdt::Document doc,
                                 BrokerOptions options, std::FILE* out)
    : doc_(std::move(doc)),
      own_actor_(doc_.actor()),
      out_(out),
      registry_(kelp_actions::registry::ActionRegistry::new_registry()),
      naming_(std::move(naming)),
      hello_{
          collab::kProtocolVersion, naming_.app_id, room, std::nullopt, naming_.ns, "application"},
      options_(std::move(options)),
      desk_(options_.desk, [this](const collab::ActionRequest& request, std::uint64_t from,
                                  const Send& send) { return perform(request, from, send); }) {}

void ApplicationPeer::met(std::uint64_t route, const collab::Hello& hello) {
  // Only agents are recorded. A later agent Hello on the same route overwrites the name.
  if (hello.participant_kind == "agent") agents_[route] = hello.agent_id;
}

void ApplicationPeer::ignored(const char* what, std::uint64_t from,
                              const kelp::Error& error) const {
  // Goes to stderr, not to out_, so refused input does not mix with the printed state.
  std::fprintf(stderr, "kelp-room: %s ignored %s from route %llu: %s\n", naming_.what.c_str(),
               what, static_cast<unsigned long long>(from), error.message().c_str());
}

void ApplicationPeer::publish(const Send& send) {
  // Each publish sends the whole catalogue as a single route entry, in place of a diff.
  if (!options_.publish_catalogue) return;
  collab::PublishedRoute route{naming_.ns, route_, true, {}};
  for (const auto& op : kelp_actions::door::survey(published_catalogue())) {
    route.operations.push_back(collab::PublishedOperation{
        op.resource_id, op.resource_kind, op.resource_label, op.name, op.label, op.description,
        op.availability, op.contract, op.params, std::nullopt});
  }
  send(collab::CatalogueUpdate{{std::move(route)}}, 0);
}

void ApplicationPeer::show(const std::string& line, const std::string& part, nlohmann::json state) {
  // When the whole document is printed, print() already shows the change, so the single line is
  // left out.
  if (!options_.print_document) {
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
  }
  if (options_.view == nullptr) return;
  options_.view->log(line);
  options_.view->set(part, std::move(state));
}

void ApplicationPeer::changed(const Send& send) {
  print();
  publish(send);
}

crdt::ActorId ApplicationPeer::person() const {
  return options_.people != nullptr ? options_.people->person() : own_actor_;
}

void ApplicationPeer::commit_and_share(const Send& send) {
  // The commit comes first so that save_incremental includes the ops just made.
  doc_.commit();
  send(collab::DocumentBytes{naming_.app_id, collab::DocumentKind::kIncremental,
                             doc_.save_incremental()},
       0);
  changed(send);
}

void ApplicationPeer::take_document(const collab::DocumentBytes& bytes, std::uint64_t from,
                                    const Send& send) {
  // Bytes for another application's document are dropped without a log line.
  if (bytes.app_id != naming_.app_id) return;
  const auto before = doc_.heads();
  if (bytes.kind == collab::DocumentKind::kIncremental) {
    if (auto taken = doc_.load_incremental(crdt::ByteView(bytes.bytes)); !taken) {
      ignored("a change", from, taken.error());
    }
  } else if (auto other = crdt::Document::load(crdt::ByteView(bytes.bytes)); !other) {
    ignored("a document", from, other.error());
  } else if (auto merged = doc_.merge(*other); !merged) {
    ignored("a document", from, merged.error());
  }
  doc_.skip_incremental();
  // Comparing heads means that bytes already held, or bytes that failed to load, neither print nor
  // publish.
  if (doc_.heads() != before) changed(send);
}

// Runs a brokered action as the agent that asked for it, or that the task center asked for.
collab::ActionState ApplicationPeer::perform(const collab::ActionRequest& request,
                                             std::uint64_t from, const Send& send) {
  // The counter grows even for actions that fail, so the first action is ns-action-1 and ids never
  // repeat within a peer.
  const auto action_id = naming_.ns + "-action-" + std::to_string(++actions_);
  const auto actor = options_.acting_for ? options_.acting_for(from) : from;
  const auto agent = agents_.find(actor);
  // A route with no agent Hello gets the catalogue for the empty name.
  const auto resources = catalogue_for(agent == agents_.end() ? std::string() : agent->second);
  auto arguments = kelp::json::parse_untrusted(request.arguments_json);
  if (!arguments) {
    return failed(action_id, kelp_actions::kInvalidArguments,
                  "the arguments: " + arguments.error().message());
  }
  kelp_actions::executor::LocalTransport transport;
  // The target joins the resource and the action with '#', so "r" and "post" become "r#post". The
  // change is written with the document's own actor.
  auto done = kelp_actions::door::invoke_json(doc_, resources,
                                              request.resource_id + "#" + request.action_name,
                                              *arguments, doc_.actor(), registry_, transport);
  if (!done) {
    // Drops any uncommitted ops the failed invocation left, so they are not shared by a later
    // commit.
    doc_.rollback();
    return failed(action_id, done.error().code, done.error().message);
  }
  if (done->action.is_operation()) {
    // An operation steers the application's window, and the room has none: nothing was done.
    return failed(action_id, "kelp.no_window",
                  "the room shows no window to carry out " + request.resource_id + "#" +
                      request.action_name);
  }
  // An action that changed nothing commits and sends nothing.
  if (doc_.pending_ops() > 0) commit_and_share(send);
  return collab::ActionState{action_id, done->invocation.value, collab::Completed{}};
}

void ApplicationPeer::receive(const collab::Message& message, const Send& send) {
  // The whole document goes only to the requesting route, and the catalogue is then republished.
  if (std::holds_alternative<collab::StateRequest>(message.body)) {
    // The room passes on agents' state requests (and requests for the document itself).
    send(collab::DocumentBytes{naming_.app_id, collab::DocumentKind::kWhole, doc_.save()},
         message.route);
    publish(send);
    return;
  }
  if (const auto* bytes = std::get_if<collab::DocumentBytes>(&message.body)) {
    return take_document(*bytes, message.route, send);
  }
  if (const auto* open = std::get_if<collab::OpenApplication>(&message.body)) {
    // An open request for another namespace gets no answer from this peer.
    if (open->ns == naming_.ns) {
      send(collab::ActionAnswer{open->request_id, collab::ActionState{naming_.ns + "-open", "",
                                                                      collab::Completed{}}},
           message.route);
    }
    return;
  }
  // Action requests addressed to another route are dropped. Status queries and cancels reach the
  // desk whatever their target.
  if (const auto* request = std::get_if<collab::ActionRequest>(&message.body);
      request && request->route != route_) {
    return;
  }
  desk_.receive(message, send);
}

}  // namespace kelp_room
