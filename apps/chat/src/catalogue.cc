/*
 * Builds the resource tree offered to an agent for a chat document: one resource per workspace,
 * current one first, with its channels and categories as children, then a People list. Each
 * resource carries actions that hold an encoded chat action or operation, or take a typed value
 * and encode one from it. A Listing reads channels, categories and users once and holds one budget
 * that workspaces, channels and categories all draw from, which bounds the catalogue of a large
 * document.
 */
#include "apps/chat/src/catalogue.h"

#include <algorithm>
#include <chrono>

#include "apps/chat/src/internal/catalogue_parts.h"

namespace chat {

using internal::Encoded;
using internal::ready;
using internal::with_value;
using kelp_actions::resource::Resource;

namespace {

// At most 8 workspaces and 23 people are listed; the budget counts workspaces, channels and
// categories together, never people.
constexpr std::size_t kMaxWorkspaces = 8;
constexpr std::size_t kBudget = 72;
constexpr std::size_t kMaxPeople = 23;

// Exactly one of expand or collapse is offered, chosen so that it flips the category's current
// state.
Resource category_resource(const doc::Category& c) {
  auto r = Resource::make("chat.category:" + c.id, "chat.category", c.name);
  r.with_action(ready("open", "Open category", ChatOperation{op::OpenCategory{c.workspace, c.id}}));
  r.with_action(with_value("rename", "Rename category", "Name", "category name…", true, false,
                           [id = c.id](const std::string& name) -> Encoded {
                             return encode(ChatAction{act::RenameCategory{id, name}});
                           }));
  r.with_action(
      c.collapsed ? ready("expand", "Expand category", act::SetCategoryCollapsed{c.id, false})
                  : ready("collapse", "Collapse category", act::SetCategoryCollapsed{c.id, true}));
  r.with_action(ready("delete", "Delete category", act::DeleteCategory{c.id}));
  return r;
}

// An unnamed workspace is titled "Workspace". New channels and categories get a fresh id from
// internal::new_id when the value is encoded, and an empty name falls back to a default; new
// channels are text channels outside any category.
Resource workspace_resource(const doc::Workspace& w) {
  auto r = Resource::make("chat.workspace:" + w.id, "chat.workspace",
                          w.name.empty() ? "Workspace" : w.name);
  r.with_action(ready("open", "Open workspace", ChatOperation{op::OpenWorkspace{w.id}}));
  r.with_action(with_value("new-channel", "New channel", "Name", "channel name…", false, false,
                           [id = w.id](const std::string& name) -> Encoded {
                             return encode(ChatAction{act::CreateChannel{
                                 id, "", internal::new_id("c_"),
                                 name.empty() ? "new-channel" : name, ChannelKind::kText}});
                           }));
  r.with_action(
      with_value("new-category", "New category", "Name", "category name…", false, false,
                 [id = w.id](const std::string& name) -> Encoded {
                   return encode(ChatAction{act::CreateCategory{
                       id, internal::new_id("cat_"), name.empty() ? "New Category" : name}});
                 }));
  return r;
}

// Recurses through children so that deletes added by the channel and category helpers are marked
// too.
void mark_deletes_destructive(Resource& r) {
  for (auto& action : r.actions) {
    if (action.id == "delete") action.destructive();
  }
  for (auto& child : r.children) mark_deletes_destructive(child);
}

// The current workspace first, the others in their order.
std::vector<doc::Workspace> ordered_workspaces(const crdt::Document& doc,
                                               const CatalogueView& view) {
  std::vector<doc::Workspace> out, rest;
  for (auto& w : doc::workspaces(doc)) {
    (w.id == view.current_workspace ? out : rest).push_back(std::move(w));
  }
  std::ranges::move(rest, std::back_inserter(out));
  return out;
}

// What one catalogue is built from, read once for all its workspaces.
struct Listing {
  const crdt::Document& doc;
  const CatalogueView& view;
  std::vector<doc::Channel> channels;
  std::vector<doc::Category> categories;
  internal::Users users;
  std::size_t budget = kBudget;  // resources still to be listed
};

// The workspace's channels, then its categories, each taking one from the budget while it
// lasts.
Resource workspace_tree(Listing& l, const doc::Workspace& w) {
  auto r = workspace_resource(w);
  // Channels draw on the budget before categories, so when it runs out categories are cut first.
  for (const auto& c : l.channels) {
    if (l.budget == 0) break;
    if (c.workspace != w.id) continue;
    --l.budget;
    r.with_child(internal::channel_resource(l.doc, c, l.view, l.users));
  }
  for (const auto& c : l.categories) {
    if (l.budget == 0) break;
    if (c.workspace != w.id) continue;
    --l.budget;
    r.with_child(category_resource(c));
  }
  mark_deletes_destructive(r);
  return r;
}

Resource people(const crdt::Document& doc) {
  auto r = Resource::make("chat.people", "chat.people", "People");
  auto users = doc::users(doc);
  // People keep doc::users order and are cut after the first 23.
  if (users.size() > kMaxPeople) users.resize(kMaxPeople);
  for (const auto& u : users) {
    auto person = Resource::make("chat.person:" + u.id, "chat.person", u.name);
    person.with_action(ready("open", "Open person", ChatOperation{op::OpenPerson{u.id}}));
    r.with_child(std::move(person));
  }
  return r;
}

}  // namespace

// A clock before the epoch gives 0 rather than a negative count cast to a huge unsigned value.
std::uint64_t unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The agent acts in calls only when a user marked as an agent carries its name; then that user's
// id is current, otherwise the name itself. The first workspace is current; with none,
// current_workspace keeps its default.
CatalogueView agent_view(const crdt::Document& doc, std::string_view agent_name) {
  CatalogueView view;
  view.users = doc::users(doc);
  auto me = std::ranges::find_if(
      view.users, [&](const doc::User& u) { return u.agent && u.name == agent_name; });
  view.acts_in_calls = me != view.users.end();
  view.current_user = view.acts_in_calls ? me->id : std::string(agent_name);
  const auto workspaces = doc::workspaces(doc);
  if (!workspaces.empty()) view.current_workspace = workspaces.front().id;
  return view;
}

std::vector<Resource> catalogue(const crdt::Document& doc, const CatalogueView& view) {
  Listing listing{doc, view, doc::channels(doc), doc::categories(doc),
                  std::make_shared<const std::vector<doc::User>>(view.users)};
  auto workspaces = ordered_workspaces(doc, view);
  if (workspaces.size() > kMaxWorkspaces) workspaces.resize(kMaxWorkspaces);
  std::vector<Resource> out;
  for (const auto& w : workspaces) {
    // A workspace takes its one before its children: reached with a budget of 1, it is listed
    // empty. People are appended even after the budget is spent.
    if (listing.budget == 0) break;
    --listing.budget;
    out.push_back(workspace_tree(listing, w));
  }
  out.push_back(people(doc));
  return out;
}

std::vector<Resource> agent_catalogue(const crdt::Document& doc, std::string_view agent_name,
                                      const std::optional<std::string>& record) {
  // A document without workspaces gets no catalogue at all, not even People.
  if (doc::workspaces(doc).empty()) return {};
  auto view = agent_view(doc, agent_name);
  view.record = record;
  return catalogue(doc, view);
}

}  // namespace chat
