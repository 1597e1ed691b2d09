#include "apps/agent/src/replicas.h"

#include <algorithm>

#include "apps/agent/src/instruction.h"
#include "apps/agent/src/log_targets.h"
#include "runtime/base/log.h"
#include "runtime/base/uuid.h"
#include "runtime/folio/model.h"

namespace kelp_agent {

using kelp::ErrorCode;
using kelp::Result;
namespace log = kelp::log;

namespace {

// The session's own document is a rich-text one: only such a document can carry instructions.
bool has_folio_schema(const crdt::Document& doc) { return folio::model::open(doc).has_value(); }

// Merges a peer's loaded document in; true when the heads moved.
Result<bool> merge_document(crdt::Document& into, const crdt::Document& scratch) {
  const auto before = into.heads();
  KELP_TRY(into.merge(scratch));
  into.skip_incremental();
  return into.heads() != before;
}

}  // namespace

std::string agent_actor(const std::string& name, const std::string& suffix,
                        const std::string& kind) {
  return kind.empty() ? name + "#" + suffix : name + "#" + kind + "#" + suffix;
}

bool actor_named(const crdt::ActorId& actor, std::string_view name) {
  const auto& bytes = actor.bytes;
  if (bytes.size() < name.size() || !std::equal(name.begin(), name.end(), bytes.begin()))
    return false;
  return bytes.size() == name.size() || bytes[name.size()] == '#';
}

std::string random_actor_suffix() {
  auto text = kelp::to_string(kelp::random_uuid());
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text.substr(0, 8);
}

namespace {

// A replica of a document already loaded: the actor set, the incremental-save mark moved.
Replica adopt(crdt::Document doc, const ApplicationModel& app, const std::string& actor) {
  Replica replica{std::move(doc), &app, crdt::ActorId::from_string(actor), std::nullopt};
  replica.document.set_actor(replica.actor);
  replica.document.skip_incremental();
  return replica;
}

}  // namespace

Result<Replica> make_replica(crdt::ByteView bytes, const ApplicationModel& app,
                             const std::string& actor) {
  // The agent must read what its peers read: the saved state is checked against the history.
  auto doc = crdt::Document::load(bytes, crdt::SavedState::kVerify);
  if (!doc) return std::unexpected(std::move(doc.error()).context("load the document snapshot"));
  return adopt(std::move(*doc), app, actor);
}

bool RoomReplicas::addressed(const crdt::Document& doc) const {
  auto handles = folio::model::open(doc);
  if (!handles) return false;
  auto blocks = folio::model::materialize(doc, *handles);
  return blocks && holds_addressed_paragraph(*blocks, name_);
}

Result<bool> RoomReplicas::receive_whole(crdt::ByteView bytes, std::uint64_t from_route) {
  auto loaded = crdt::Document::load(bytes, crdt::SavedState::kVerify);
  std::optional<crdt::Document> doc;
  if (loaded) doc = std::move(*loaded);
  const bool rich_text = doc && has_folio_schema(*doc);
  if (!rich_text) return receive_other(std::move(doc), bytes.size(), from_route);
  if (!main_) {
    const ApplicationModel* app = kelp_actions::application::claiming(apps_, *doc);
    if (app == nullptr)
      return kelp::fail(ErrorCode::kNotFound, "no app the agent speaks to claims this document");
    main_ = adopt(std::move(*doc), *app, agent_actor(name_, suffix_));
    kApply.info("received the document", log::field("bytes", bytes.size()));
    return true;
  }
  // A document of another history does not merge (it would be a second root).
  auto merged = merge_document(main_->document, *doc);
  if (merged) return *merged;
  if (addressed(main_->document) || !addressed(*doc))
    return receive_other(std::move(doc), bytes.size(), from_route);
  main_ = adopt(std::move(*doc), *main_->app, agent_actor(name_, suffix_));
  kApply.info("took a different document: this is the one addressed to " + name_,
              log::field("bytes", bytes.size()));
  return true;
}

Result<bool> RoomReplicas::receive_other(std::optional<crdt::Document> doc, std::size_t bytes,
                                         std::uint64_t from_route) {
  const ApplicationModel* app = doc ? kelp_actions::application::claiming(apps_, *doc) : nullptr;
  if (app == nullptr) {
    kApply.debug("ignored a peer's state: no app here claims it", log::field("bytes", bytes));
    return false;
  }
  auto held = others_.find(app->ns);
  if (held != others_.end()) {
    if (!held->second.app->claims(*doc)) return false;
    if (held->second.route == 0) held->second.route = from_route;
    if (auto merged = merge_document(held->second.document, *doc); !merged) {
      kApply.warn(
          "this app's own state would not merge into the replica held for it, so the agent "
          "cannot see what the room is doing there: " +
              merged.error().report(),
          log::field("app", app->ns), log::field("bytes", bytes));
    }
    return false;
  }
  auto replica = adopt(std::move(*doc), *app, agent_actor(name_, suffix_, app->ns));
  replica.route = from_route;
  others_.emplace(app->ns, std::move(replica));
  kApply.info("a second application's document joined the room", log::field("app", app->ns),
              log::field("bytes", bytes));
  return false;
}

namespace {

// Loads `bytes` into `replica`: taken when that succeeds and moves its heads (what it applied
// goes into `delta`), held when the replica already had it, a gap otherwise. A compact change
// goes straight here: it loads only where what it refers to is held.
ChangeFate load_change(Replica& replica, crdt::ByteView bytes, MainDelta& delta) {
  delta = MainDelta{replica.document.heads(), {}, {}};
  auto report = replica.document.load_incremental(bytes);
  if (!report) return ChangeFate::kGap;
  delta.after = replica.document.heads();
  if (delta.after == delta.before) return ChangeFate::kHeld;
  delta.objects = std::move(report->objects);
  replica.document.skip_incremental();
  return ChangeFate::kTaken;
}

// Whether `replica` takes the change loaded into `fresh`: only when the change depends on what
// the replica holds, all of it, and moves its heads.
ChangeFate take_change(Replica& replica, const crdt::Document& fresh, crdt::ByteView bytes,
                       MainDelta& delta) {
  const auto deps = fresh.missing_deps({});
  if (deps.empty()) return ChangeFate::kGap;
  for (const auto& dep : deps) {
    if (!replica.document.change_by_hash(dep)) return ChangeFate::kGap;
  }
  return load_change(replica, bytes, delta);
}

}  // namespace

ChangeFate RoomReplicas::receive_incremental(crdt::ByteView bytes) {
  crdt::Document fresh;
  auto loaded = fresh.load_incremental(bytes);
  // A compact change names what it refers to by hash prefixes, which only a document holding
  // those changes resolves: it goes to the replica that can take it.
  const bool compact = !loaded && loaded.error().code() == ErrorCode::kNotFound;
  if (!loaded && !compact) return ChangeFate::kUnusable;
  std::vector<Replica*> offers;
  if (main_) offers.push_back(&*main_);
  for (auto& [kind, replica] : others_) offers.push_back(&replica);
  ChangeFate fate = ChangeFate::kGap;
  for (auto* replica : offers) {
    MainDelta delta;
    const auto fit = compact ? load_change(*replica, bytes, delta)
                             : take_change(*replica, fresh, bytes, delta);
    if (fit == ChangeFate::kHeld) fate = fit;
    if (fit != ChangeFate::kTaken) continue;
    if (replica == main()) last_main_delta_ = std::move(delta);
    kApply.debug("took a peer's change", log::field("app", replica->app->ns),
                 log::field("bytes", bytes.size()));
    return ChangeFate::kTaken;
  }
  return fate;
}

std::optional<StateAnswer> RoomReplicas::answer_state_request(
    const std::string& app_id, const std::optional<std::string>& record, std::uint64_t asker_route,
    const std::string& session_app, const std::optional<std::string>& session_record) {
  if (app_id == session_app && record == session_record && main_) {
    return StateAnswer{true, 0, app_id, main_->document.save()};
  }
  for (auto& [kind, replica] : others_) {
    if (replica.app->id == app_id)
      return StateAnswer{false, asker_route, app_id, replica.document.save()};
  }
  return std::nullopt;
}

}  // namespace kelp_agent
