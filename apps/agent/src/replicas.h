// The room's documents as the agent holds them: one replica per application (the applications
// are the list the program built), and the handling of whole documents and incremental changes
// from peers.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/actions/application.h"
#include "runtime/actions/context.h"
#include "runtime/base/error.h"
#include "runtime/crdt/document.h"

namespace kelp_agent {

using kelp_actions::application::ApplicationModel;
using kelp_actions::application::Applications;

struct Replica {
  crdt::Document document;
  const ApplicationModel* app = nullptr;
  crdt::ActorId actor;
  std::optional<kelp_actions::context::ActionContext> commit_message;
  // The route of the participant whose state this replica came from (0: not known): another
  // application's replica sends its own changes there.
  std::uint64_t route = 0;
};

// A replica of a whole document: loaded ("load the document snapshot" on failure), given the
// actor, and its incremental-save mark moved past what it holds.
kelp::Result<Replica> make_replica(crdt::ByteView bytes, const ApplicationModel& app,
                                   const std::string& actor);

// What the session must send in answer to a peer's state request.
struct StateAnswer {
  bool broadcast = false;  // to the room (the main document) or to `route` only
  std::uint64_t route = 0;
  std::string app_id;
  crdt::Bytes bytes;
};

// What the last incremental change taken by the main replica did: the heads it moved from and
// to, and the objects it wrote to.
struct MainDelta {
  std::vector<crdt::ChangeHash> before, after;
  std::vector<crdt::ObjId> objects;
};

// What became of a peer's incremental change.
enum class ChangeFate {
  kTaken,     // a replica applied it
  kHeld,      // a replica already had it
  kUnusable,  // the bytes are not a change
  kGap,       // no replica can apply it: its dependencies are missing everywhere, or it has none
};

// Each agent process writes as its own actor: its name, "#", the application's kind for other
// applications' replicas and "#" again, then `suffix` (random per process). Two agents of one
// name never write as one actor, and both still know their words by the name part.
std::string agent_actor(const std::string& name, const std::string& suffix,
                        const std::string& kind = {});
// Whether `actor` is an agent called `name`: this process, an earlier one, or another of that
// name (the name itself, or the name followed by "#").
bool actor_named(const crdt::ActorId& actor, std::string_view name);
// A random suffix for this process's actors: eight hexadecimal digits.
std::string random_actor_suffix();

// The session's documents: the main replica (the session's word-processor document) and one
// replica per other application, by namespace.
class RoomReplicas {
 public:
  // `apps` must outlive the replicas.
  RoomReplicas(const Applications& apps, std::string agent_name, std::string actor_suffix)
      : apps_(apps), name_(std::move(agent_name)), suffix_(std::move(actor_suffix)) {}

  const Applications& apps() const { return apps_; }
  const std::string& agent_name() const { return name_; }

  // A whole document from a peer. True when the main replica was created or replaced, or a merge
  // moved its heads. Errors only for replica creation ("load the document snapshot", "no app the
  // agent speaks to claims this document").
  kelp::Result<bool> receive_whole(crdt::ByteView bytes, std::uint64_t from_route = 0);
  // An incremental change: offered to the main replica, then the others. A change goes to a
  // replica that holds every one of its dependencies (so one with none goes nowhere: it starts
  // a document the agent does not hold); a compact one to the replica where it resolves.
  ChangeFate receive_incremental(crdt::ByteView bytes);
  std::optional<StateAnswer> answer_state_request(const std::string& app_id,
                                                  const std::optional<std::string>& record,
                                                  std::uint64_t asker_route,
                                                  const std::string& session_app,
                                                  const std::optional<std::string>& session_record);

  Replica* main() { return main_ ? &*main_ : nullptr; }
  const Replica* main() const { return main_ ? &*main_ : nullptr; }
  const std::map<std::string, Replica>& others() const { return others_; }
  // The main replica's last incremental change, for readers that refresh only what it moved.
  const std::optional<MainDelta>& last_main_delta() const { return last_main_delta_; }
  std::map<std::string, Replica>& others() { return others_; }

 private:
  kelp::Result<bool> receive_other(std::optional<crdt::Document> loaded, std::size_t bytes,
                                   std::uint64_t from_route);
  bool addressed(const crdt::Document& doc) const;

  const Applications& apps_;
  std::string name_;
  std::string suffix_;
  std::optional<Replica> main_;
  std::optional<MainDelta> last_main_delta_;
  std::map<std::string, Replica> others_;
};

}  // namespace kelp_agent
