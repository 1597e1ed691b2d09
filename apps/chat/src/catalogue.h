// The chat's catalogue: what can be done in a chat document right now, as a tree of resources
// with actions (workspaces with their channels, calls and categories; people). A pure function
// of the document and a view; building it changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/doc_records.h"
#include "runtime/actions/resource.h"
#include "runtime/crdt/document.h"

namespace chat {

// Whole seconds since the Unix epoch by the system clock; 0 if the clock is before it.
std::uint64_t unix_seconds();

// Who the catalogue acts for, and where.
struct CatalogueView {
  // The user id that posts, reads and takes part in calls.
  std::string current_user;
  // This workspace is listed first.
  std::string current_workspace;
  // The users whose names a posted text may mention.
  std::vector<doc::User> users;
  // Whether the call actions that act for the current user ("join", "leave", the toggles) are
  // offered; off when the current user is not one of the document's users.
  bool acts_in_calls = true;
  // The time stamp of a post.
  std::function<std::uint64_t()> now_seconds = unix_seconds;
  // The record the document was announced with, such as "file:/var/workspace/Team/team.chat":
  // "attach" takes only a file inside a `file:` record's folder, and none without one
  // (runtime/actions/file_paths.h).
  std::optional<std::string> record;
};

// The agent's view: it acts as the first user (in key order) whose agent flag is set and whose
// name is `agent_name`; without one it acts under `agent_name` itself and takes no part in
// calls. The current workspace is the first in workspace order; the users are all users. It
// holds no record (set `record` afterwards).
CatalogueView agent_view(const crdt::Document& doc, std::string_view agent_name);

// The first 8 workspaces (the current one first) with, within a budget of 72 resources shared by
// all of them (a workspace, a channel or a category takes 1; a call takes none), their channels
// and then their categories; then "chat.people" with the first 23 users. The handlers of
// "mark-read" count the channel's messages when invoked, so use the catalogue only while `doc`
// lives (catalogues are rebuilt whenever needed, never kept).
std::vector<kelp_actions::resource::Resource> catalogue(const crdt::Document& doc,
                                                        const CatalogueView& view);

// The catalogue the agent collects: empty for a document without workspaces, otherwise
// `catalogue` with `agent_view` and `record` (the session's record).
std::vector<kelp_actions::resource::Resource> agent_catalogue(
    const crdt::Document& doc, std::string_view agent_name,
    const std::optional<std::string>& record = std::nullopt);

}  // namespace chat
