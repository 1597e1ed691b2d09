// `SessionOptions`: what the session set-up and both modes read, derived once from the command
// line, with the agent's permission context.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/agent/src/cli.h"
#include "runtime/base/duration.h"
#include "runtime/base/uuid.h"
#include "runtime/kelp_ui/permissions.h"

namespace kelp_agent {

struct SessionOptions {
  kelp_ui::permissions::PermissionContext permissions;
  std::string app;
  std::string name;
  std::optional<std::filesystem::path> endpoint;
  std::optional<std::string> record;
  kelp::Duration pace;
  kelp::Duration model_timeout;
  kelp::Duration await_document;
  kelp::Duration settle;
  kelp::Uuid room{};
  bool once = false;
  bool use_model = true;
  // Edits to the document are made as suggestions (tracked changes) for people to settle.
  bool suggest = false;
  // The only people whose instructions are taken; empty: every person in the room.
  std::vector<std::string> allowed;
};

// The agent's permission context: its one capability (an agent principal carrying its name) and
// its one grant (the app, the principal, membership "invited").
kelp_ui::permissions::PermissionContext agent_permissions(const std::string& name,
                                                          const std::string& app);

SessionOptions session_options_from(const Cli& cli);

// `span` in seconds as a decimal for messages: whole seconds, then a point and the fraction
// without trailing zeros when there is one ("60", "0.1", "1.5", "0.000000001").
std::string seconds_text(kelp::Duration span);

}  // namespace kelp_agent
