// Setting up a chat document the way the chat application does for a new room: the "seeded"
// flag, one workspace with named text channels, and the users "Ann" and "Ben" (and, when asked,
// an agent user). For room peers and tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/crdt/document.h"

namespace chat {

struct ChatSeed {
  std::string workspace_id = "w_team";
  std::string workspace_name = "Team";
  // Channel names; each channel's id is "c_" followed by its name.
  std::vector<std::string> channels = {"general", "random"};
  // When set, also a user with the agent flag and this name (id "u_agent").
  std::optional<std::string> agent_name;
};

// The ids the seed wrote.
struct SeededChat {
  std::string workspace;
  std::vector<std::string> channels;  // in the order given
  std::string ann = "u_ann", ben = "u_ben";
  std::optional<std::string> agent;
};

// Writes the seed into `doc`'s open transaction; the caller commits. kInternal when the
// document refuses a write.
[[nodiscard]] kelp::Result<SeededChat> seed_chat(crdt::Document& doc, const ChatSeed& seed = {});

}  // namespace chat
