// The effect of each chat action on the document, once its checks have passed. An action whose
// target does not exist, or that would store what is already stored, writes nothing. Errors are
// the document's refusals, which the caller reports as internal faults.
#pragma once

#include "apps/chat/src/actions.h"
#include "runtime/base/error.h"
#include "runtime/crdt/document.h"

namespace chat::internal {

// Messages (message_effects.cc).
kelp::Result<void> effect(crdt::Document& doc, const act::SendMessage& a);
kelp::Result<void> effect(crdt::Document& doc, const act::EditMessage& a);
kelp::Result<void> effect(crdt::Document& doc, const act::DeleteMessage& a);
kelp::Result<void> effect(crdt::Document& doc, const act::AddReaction& a);
kelp::Result<void> effect(crdt::Document& doc, const act::RemoveReaction& a);
kelp::Result<void> effect(crdt::Document& doc, const act::PinMessage& a);
kelp::Result<void> effect(crdt::Document& doc, const act::SetAgentWork& a);

// Channels, categories and read markers (channel_effects.cc).
kelp::Result<void> effect(crdt::Document& doc, const act::CreateChannel& a);
kelp::Result<void> effect(crdt::Document& doc, const act::CreateCategory& a);
kelp::Result<void> effect(crdt::Document& doc, const act::RenameCategory& a);
kelp::Result<void> effect(crdt::Document& doc, const act::DeleteCategory& a);
kelp::Result<void> effect(crdt::Document& doc, const act::SetCategoryCollapsed& a);
kelp::Result<void> effect(crdt::Document& doc, const act::ReorderChannel& a);
kelp::Result<void> effect(crdt::Document& doc, const act::RenameChannel& a);
kelp::Result<void> effect(crdt::Document& doc, const act::DeleteChannel& a);
kelp::Result<void> effect(crdt::Document& doc, const act::ArchiveChannel& a);
kelp::Result<void> effect(crdt::Document& doc, const act::MarkRead& a);

// Calls (call_effects.cc).
kelp::Result<void> effect(crdt::Document& doc, const act::JoinCall& a);
kelp::Result<void> effect(crdt::Document& doc, const act::LeaveCall& a);
kelp::Result<void> effect(crdt::Document& doc, const act::SetCallState& a);
kelp::Result<void> effect(crdt::Document& doc, const act::SetScreenShare& a);
kelp::Result<void> effect(crdt::Document& doc, const act::SetCallTicket& a);

}  // namespace chat::internal
