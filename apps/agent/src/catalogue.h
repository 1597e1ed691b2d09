// The live catalogue: every operation the agent may perform in the room, flat. Local entries
// come from the replicas' application catalogues; broker-published entries from the broker's
// catalogue updates; applications with nothing open get a synthetic "open" operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/agent/src/replicas.h"
#include "runtime/actions/contract.h"
#include "runtime/actions/params.h"
#include "runtime/actions/resource.h"
#include "runtime/collab/messages.h"
#include "runtime/kelp_ui/permissions.h"

namespace kelp_agent {

struct ContentInput {
  std::string description;
  bool bound = true;       // bound rather than given as words
  bool from_room = false;  // bound from what the room denotes, not from the previous step
};

struct CatalogueEntry {
  enum class Origin { kLocal, kBroker };
  Origin origin = Origin::kLocal;
  std::uint64_t route = 0;  // broker-published entries only
  std::string ns;
  std::string resource_id, resource_kind, resource_label;
  std::string action_name, action_label;
  std::optional<std::string> note;
  kelp_actions::Availability availability = kelp_actions::Available{};
  kelp_actions::Contract contract;
  std::vector<kelp_actions::params::ActionParam> params;
  std::optional<ContentInput> content_input;

  // "{resource id}#{action name}"
  std::string local_id() const { return resource_id + "#" + action_name; }
  // The local id, or "broker:{route}:{local id}" for a broker-published entry.
  std::string id() const;
  // Takes its content from the previous step's result.
  bool takes_bound_content() const {
    return content_input && content_input->bound && !content_input->from_room;
  }
  // Takes words: has parameters and does not take its input from the previous step.
  bool takes_words() const { return !params.empty() && !takes_bound_content(); }
  // An "open" operation of its application ("{namespace}.app#open").
  bool is_open() const { return action_name == "open" && resource_id == ns + ".app"; }
};

// Whether the permission context lets the agent perform an operation of this contract.
bool permitted(const kelp_ui::permissions::PermissionContext& permissions,
               const kelp_actions::Contract& contract);

// What the agent may do when it acts for someone whose own permission is `requester`: the lower
// of the two.
kelp_ui::permissions::PermissionContext acting_for(
    const kelp_ui::permissions::PermissionContext& agent, kelp_actions::Permission requester);

// Where the agent's caret stands in the main document, for its catalogue: the block and the
// character offset. An empty block lets the catalogue choose.
struct Caret {
  std::string block;
  std::uint64_t offset = 0;
};

// The resource tree of one application's document, as the agent sees it from `caret`, for the
// replicas' agent. `record` is the session's record (`--record`), which bounds where the word
// processor may open and save files.
std::vector<kelp_actions::resource::Resource> app_catalogue(
    const ApplicationModel& app, const crdt::Document& doc, const Caret& caret,
    const std::optional<std::string>& record, const std::string& agent_name);

// The content the room's main document denotes, when its application can give one.
std::optional<std::string> room_content(const RoomReplicas& replicas);

// Local entries of the replicas (the main replica, then the others), filtered by permission,
// then a synthetic open operation for every application with nothing open here.
std::vector<CatalogueEntry> local_catalogue(
    const RoomReplicas& replicas, const kelp_ui::permissions::PermissionContext& permissions,
    const Caret& caret, const std::optional<std::string>& record = std::nullopt);

// The broker catalogue's marked routes as broker-published entries, in broker order.
std::vector<CatalogueEntry> broker_entries(const std::vector<kelp::collab::PublishedRoute>& routes);

// The document session's live catalogue: permitted broker-published entries, then the local
// ones not already published with the same resource id and action name.
std::vector<CatalogueEntry> live_catalogue(
    std::vector<CatalogueEntry> broker, std::vector<CatalogueEntry> local,
    const kelp_ui::permissions::PermissionContext& permissions);

// A step's operation id split into the resource id and action name: a leading "broker:{route}:"
// is removed, then the rest splits at its last "#"; both parts must be non-empty.
std::optional<std::pair<std::string, std::string>> split_operation_id(std::string_view id);

// The application an opening step opens: its action is "open" and its resource is "{ns}.app"
// or a launcher's "app.{ns}". None for any other step.
std::optional<std::string> opened_namespace(std::string_view id);

}  // namespace kelp_agent
