/*
 * Builds the flat lists of operations the agent may name. Local entries are surveyed from each
 * replica application's resource tree, broker entries come from published routes, and each known
 * application with no document in the room gets a synthetic "open" entry. live_catalogue merges
 * the two lists, and a permitted broker entry hides any local entry with the same resource id and
 * action name. The file also maps action permissions onto the UI permission scale for checks, and
 * parses operation ids back into a resource and an action.
 */
#include "apps/agent/src/catalogue.h"

#include <set>

#include "runtime/actions/door.h"

namespace kelp_agent {

namespace perms = kelp_ui::permissions;
using kelp_actions::resource::Resource;

namespace {

// Maps each action permission to its UI counterpart; an out-of-range value falls back to kAdmin.
perms::Permission to_ui(kelp_actions::Permission p) {
  switch (p) {
    case kelp_actions::Permission::kNone:
      return perms::Permission::kNone;
    case kelp_actions::Permission::kRead:
      return perms::Permission::kRead;
    case kelp_actions::Permission::kComment:
      return perms::Permission::kComment;
    case kelp_actions::Permission::kWrite:
      return perms::Permission::kWrite;
    case kelp_actions::Permission::kInvite:
      return perms::Permission::kInvite;
    case kelp_actions::Permission::kAdmin:
      return perms::Permission::kAdmin;
  }
  return perms::Permission::kAdmin;
}

CatalogueEntry local_entry(const ApplicationModel& app,
                           const kelp_actions::door::SurveyedOperation& op) {
  CatalogueEntry e;
  e.ns = app.ns;
  e.resource_id = op.resource_id;
  e.resource_kind = op.resource_kind;
  e.resource_label = op.resource_label;
  e.action_name = op.name;
  e.action_label = op.label;
  e.note = op.description;
  e.availability = op.availability;
  e.contract = op.contract;
  e.params = op.params;
  // Content input is copied with from_room left false, so when bound it is taken from the previous
  // step.
  if (op.content_input)
    e.content_input = ContentInput{op.content_input->description, op.content_input->bound};
  return e;
}

// For an application with ns "notes" and noun "Notes" this is "notes.app#open", labelled "open
// Notes". When the room's main document gives content, the entry takes bound content from the room
// rather than from a previous step.
CatalogueEntry synthetic_open(const ApplicationModel& app, bool room_has_content) {
  CatalogueEntry e;
  e.ns = app.ns;
  e.resource_id = app.ns + ".app";
  e.resource_kind = "applications.app";
  e.resource_label = app.noun;
  e.action_name = "open";
  e.action_label = "open " + app.noun;
  e.note = app.noun +
           " is not open in this room, so none of what it can do is here to be named yet. Opening "
           "it is what puts its own operations on this list.";
  if (room_has_content) e.content_input = ContentInput{"The content to open it onto", true, true};
  return e;
}

void add_app_entries(const ApplicationModel& app, const crdt::Document& doc, const Caret& caret,
                     const std::optional<std::string>& record, const std::string& agent_name,
                     const perms::PermissionContext& permissions, std::vector<CatalogueEntry>& out,
                     std::set<std::string>& open_apps) {
  // An application whose tree is empty is not marked open here; callers add the replicas' own
  // namespaces separately.
  const auto tree = app_catalogue(app, doc, caret, record, agent_name);
  if (!tree.empty()) open_apps.insert(app.ns);
  for (const auto& op : kelp_actions::door::survey(tree)) {
    // Operations whose contract the permissions do not allow are dropped, so they never reach the
    // catalogue.
    if (permitted(permissions, op.contract)) out.push_back(local_entry(app, op));
  }
}

}  // namespace

std::string CatalogueEntry::id() const {
  if (origin == Origin::kLocal) return local_id();
  // For example "broker:3:doc.body#insert" for route 3.
  return "broker:" + std::to_string(route) + ":" + local_id();
}

bool permitted(const perms::PermissionContext& permissions,
               const kelp_actions::Contract& contract) {
  return permissions.check(perms::level_of(to_ui(contract.permission)));
}

perms::PermissionContext acting_for(const perms::PermissionContext& agent,
                                    kelp_actions::Permission requester) {
  return agent.lowered_to(perms::level_of(to_ui(requester)));
}

std::vector<Resource> app_catalogue(const ApplicationModel& app, const crdt::Document& doc,
                                    const Caret& caret, const std::optional<std::string>& record,
                                    const std::string& agent_name) {
  // An application without a catalogue function contributes no resources.
  if (!app.catalogue) return {};
  return app.catalogue(doc, {caret.block, caret.offset, record, agent_name});
}

std::optional<std::string> room_content(const RoomReplicas& replicas) {
  const auto* main = replicas.main();
  // Nothing when there is no main replica or its application gives no content function.
  if (main == nullptr || !main->app->content) return std::nullopt;
  return main->app->content(main->document);
}

std::vector<CatalogueEntry> local_catalogue(const RoomReplicas& replicas,
                                            const perms::PermissionContext& permissions,
                                            const Caret& caret,
                                            const std::optional<std::string>& record) {
  std::vector<CatalogueEntry> out;
  std::set<std::string> open_apps;
  std::optional<std::string> content;
  const auto& name = replicas.agent_name();
  if (const auto* main = replicas.main()) {
    add_app_entries(*main->app, main->document, caret, record, name, permissions, out, open_apps);
    open_apps.insert(main->app->ns);
    content = room_content(replicas);
  }
  // An application whose document is in the room is open, whether or not it offers anything.
  for (const auto& [ns, replica] : replicas.others()) {
    // Other replicas are surveyed with an empty caret, which lets their catalogues choose a block;
    // the agent's caret applies only to the main document.
    add_app_entries(*replica.app, replica.document, Caret{}, record, name, permissions, out,
                    open_apps);
    open_apps.insert(replica.app->ns);
  }
  // Each application the replicas know of that has no document here gets an open entry, in the
  // order apps() lists them.
  for (const auto& app : replicas.apps()) {
    if (!open_apps.contains(app.ns)) out.push_back(synthetic_open(app, content.has_value()));
  }
  return out;
}

std::vector<CatalogueEntry> broker_entries(
    const std::vector<kelp::collab::PublishedRoute>& routes) {
  std::vector<CatalogueEntry> out;
  for (const auto& route : routes) {
    // Routes not marked published contribute nothing, even if they list operations.
    if (!route.published) continue;
    for (const auto& op : route.operations) {
      CatalogueEntry e;
      e.origin = CatalogueEntry::Origin::kBroker;
      e.route = route.route;
      e.ns = route.ns;
      e.resource_id = op.resource_id;
      e.resource_kind = op.resource_kind;
      e.resource_label = op.resource_label;
      e.action_name = op.action_name;
      e.action_label = op.action_label;
      e.note = op.note;
      e.availability = op.availability;
      e.contract = op.contract;
      e.params = op.params;
      // Only the "text" content kind becomes bound content input; any other kind leaves the entry
      // without one.
      if (op.content_kind == "text") e.content_input = ContentInput{"text content", true};
      out.push_back(std::move(e));
    }
  }
  return out;
}

std::vector<CatalogueEntry> live_catalogue(std::vector<CatalogueEntry> broker,
                                           std::vector<CatalogueEntry> local,
                                           const perms::PermissionContext& permissions) {
  std::vector<CatalogueEntry> out;
  std::set<std::string> published;
  // Broker entries the permissions forbid are dropped, and so they do not hide a local entry with
  // the same local id.
  for (auto& e : broker) {
    if (!permitted(permissions, e.contract)) continue;
    published.insert(e.local_id());
    out.push_back(std::move(e));
  }
  for (auto& e : local) {
    if (!published.contains(e.local_id())) out.push_back(std::move(e));
  }
  return out;
}

// For "broker:4:doc.table#fill" the prefix goes, and "doc.table#fill" splits into "doc.table" and
// "fill". "broker:4" with no second colon, "#fill" and "doc#" all give nothing, and "a#b#c" gives
// "a#b" and "c".
std::optional<std::pair<std::string, std::string>> split_operation_id(std::string_view id) {
  if (id.starts_with("broker:")) {
    id.remove_prefix(7);
    const auto colon = id.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    id.remove_prefix(colon + 1);
  }
  const auto hash = id.rfind('#');
  if (hash == std::string_view::npos || hash == 0 || hash + 1 == id.size()) return std::nullopt;
  return std::pair{std::string(id.substr(0, hash)), std::string(id.substr(hash + 1))};
}

std::optional<std::string> opened_namespace(std::string_view id) {
  const auto split = split_operation_id(id);
  if (!split || split->second != "open") return std::nullopt;
  const auto& resource = split->first;
  // For "app.notes" this gives "notes". "app." alone falls through to the dotted form and fails
  // there, because what follows its dot is empty.
  if (resource.starts_with("app.") && resource.size() > 4) return resource.substr(4);
  const auto dot = resource.find('.');
  // For "notes.app" the first dot splits off "notes"; "notes.x.app" fails because the rest is
  // "x.app".
  if (dot == std::string::npos || dot == 0 || resource.substr(dot + 1) != "app")
    return std::nullopt;
  return resource.substr(0, dot);
}

}  // namespace kelp_agent
