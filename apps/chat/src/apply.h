// Applying a decoded chat action to the chat document, in the caller's open transaction. The
// action's checks run first against the document, so a refused action writes nothing; an
// action whose target (channel, category, message) does not exist, or that would store what is
// already stored, succeeds without writing anything. The caller commits.
#pragma once

#include <expected>

#include "apps/chat/src/actions.h"
#include "apps/chat/src/message_ids.h"
#include "runtime/actions/action.h"
#include "runtime/crdt/document.h"

namespace chat {

inline constexpr const char* kInternalCode = "chat.internal";

// Failure codes: "kelp.invalid_arguments" with a fixed message of `checks.h` (a check failed);
// "chat.internal" (the document refused a write after the checks passed, a fault of ours,
// reported rather than ignored). After an internal failure the action's writes are rolled back
// when the transaction held nothing before it; otherwise the caller rolls back.
std::expected<void, kelp_actions::ActionFailure> apply_action(crdt::Document& doc,
                                                              const ChatAction& action);

// The same, with `ids` answering whether a sent message's id is new, and told of the write:
// for a holder that applies many actions to one document (see `message_ids.h`).
std::expected<void, kelp_actions::ActionFailure> apply_action(crdt::Document& doc,
                                                              const ChatAction& action,
                                                              MessageIdIndex& ids);

}  // namespace chat
