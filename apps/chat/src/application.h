// The chat as an application the agent holds documents of.
#pragma once

#include "runtime/actions/application.h"

namespace chat {

inline constexpr const char* kApplicationId = "so.kelp.chat";

// Claims a document whose root "seeded" holds true (one the chat application has set up);
// registers "chat.action" and "chat.operation"; its catalogue is `agent_catalogue` for the
// agent's name and the session's record.
kelp_actions::application::ApplicationModel application();

}  // namespace chat
