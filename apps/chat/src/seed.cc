/*
 * Writes a new chat room's starting state into the caller's open transaction: the root "seeded"
 * flag, the workspace, the users, then one text channel per name. Users and the workspace are
 * written as raw maps. Channels go through `apply_action`, so they get the same layout as channels
 * users create. Each step stops at its first failure and leaves the earlier writes in the
 * transaction.
 */
#include "apps/chat/src/seed.h"

#include "apps/chat/src/apply.h"
#include "apps/chat/src/doc_values.h"
#include "apps/chat/src/doc_write.h"

namespace chat {

namespace {

kelp::Result<void> put_user(crdt::Document& doc, crdt::ObjId users, const std::string& id,
                            const std::string& name, std::int64_t color, bool agent) {
  KELP_ASSIGN_OR_RETURN(auto u, doc::ensure_map(doc, users, id));
  KELP_TRY(doc::put_str(doc, u, "name", name));
  // Initials are the first byte of the name; an empty name gives empty initials.
  KELP_TRY(doc::put_str(doc, u, "initials", name.substr(0, 1)));
  KELP_TRY(doc::put_int(doc, u, "color_idx", color));
  KELP_TRY(doc::put_str(doc, u, "status", "available"));
  return doc::put_bool(doc, u, "agent", agent);
}

kelp::Result<void> put_workspace(crdt::Document& doc, const ChatSeed& seed) {
  KELP_ASSIGN_OR_RETURN(auto all, doc::ensure_map(doc, crdt::kRoot, doc::kWorkspaces));
  KELP_ASSIGN_OR_RETURN(auto w, doc::ensure_map(doc, all, seed.workspace_id));
  KELP_TRY(doc::put_str(doc, w, "name", seed.workspace_name));
  KELP_TRY(doc::put_str(doc, w, "glyph", seed.workspace_name.substr(0, 1)));
  KELP_TRY(doc::put_int(doc, w, "color_idx", 0));
  return doc::put_int(doc, w, "order", 0);
}

kelp::Result<std::string> put_channel(crdt::Document& doc, const ChatSeed& seed,
                                      const std::string& name) {
  const auto id = "c_" + name;
  auto created =
      apply_action(doc, act::CreateChannel{seed.workspace_id, "", id, name, ChannelKind::kText});
  // An action's refusal becomes kInternal carrying the refusal's message, as the header promises.
  if (!created) return kelp::fail(kelp::ErrorCode::kInternal, created.error().message);
  return id;
}

}  // namespace

kelp::Result<SeededChat> seed_chat(crdt::Document& doc, const ChatSeed& seed) {
  SeededChat out;
  out.workspace = seed.workspace_id;
  // The flag is written first, so it is already in the transaction even if a later step fails.
  KELP_TRY(doc::put_bool(doc, crdt::kRoot, doc::kSeeded, true));
  KELP_TRY(put_workspace(doc, seed));
  KELP_ASSIGN_OR_RETURN(auto users, doc::ensure_map(doc, crdt::kRoot, doc::kUsers));
  KELP_TRY(put_user(doc, users, out.ann, "Ann", 1, false));
  KELP_TRY(put_user(doc, users, out.ben, "Ben", 2, false));
  if (seed.agent_name) {
    out.agent = "u_agent";
    KELP_TRY(put_user(doc, users, *out.agent, *seed.agent_name, 3, true));
  }
  // Channels are created in the given order; the default {"general", "random"} gives ids
  // c_general, then c_random.
  for (const auto& name : seed.channels) {
    KELP_ASSIGN_OR_RETURN(auto id, put_channel(doc, seed, name));
    out.channels.push_back(std::move(id));
  }
  return out;
}

}  // namespace chat
