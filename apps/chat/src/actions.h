// The chat's actions (changes of the chat document) and operations (steps that steer a chat
// client's window), as values. Their JSON encoding is in `codec.h`; `apply.h` applies actions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apps/chat/src/records.h"

namespace chat {

// The most bytes a message text may hold, when sent and when edited.
inline constexpr std::size_t kMaxTextBytes = 65'536;

// "Text" or "Voice" in the encoding.
enum class ChannelKind { kText, kVoice };

// `channel` names a channel by its key in the root "channels" map; `id` and `msg` name a message
// by its "id"; `user` is a user id. Variant orders below are part of the encoding's vocabulary.
namespace act {
#define KELP_CHAT_EQ(T) friend bool operator==(const T&, const T&) = default
struct SendMessage {
  std::string channel, id, author;
  std::uint64_t ts = 0;
  std::string text;
  std::optional<std::string> parent;
  std::optional<Attachment> attachment;
  std::vector<Mention> mentions;
  std::optional<ResourceRef> reference;
  KELP_CHAT_EQ(SendMessage);
};
struct EditMessage {
  std::string channel, id, text;
  std::uint64_t ts = 0;
  KELP_CHAT_EQ(EditMessage);
};
struct DeleteMessage {
  std::string channel, id;
  KELP_CHAT_EQ(DeleteMessage);
};
struct AddReaction {
  std::string channel, msg, emoji, user;
  KELP_CHAT_EQ(AddReaction);
};
struct RemoveReaction {
  std::string channel, msg, emoji, user;
  KELP_CHAT_EQ(RemoveReaction);
};
struct PinMessage {
  std::string channel, msg;
  bool pinned = false;
  KELP_CHAT_EQ(PinMessage);
};
struct CreateChannel {
  std::string workspace, category, id, name;
  ChannelKind kind = ChannelKind::kText;
  KELP_CHAT_EQ(CreateChannel);
};
struct CreateCategory {
  std::string workspace, id, name;
  KELP_CHAT_EQ(CreateCategory);
};
struct RenameCategory {
  std::string id, name;
  KELP_CHAT_EQ(RenameCategory);
};
struct DeleteCategory {
  std::string id;
  KELP_CHAT_EQ(DeleteCategory);
};
struct SetCategoryCollapsed {
  std::string id;
  bool collapsed = false;
  KELP_CHAT_EQ(SetCategoryCollapsed);
};
struct ReorderChannel {
  std::string id;
  bool up = false;
  KELP_CHAT_EQ(ReorderChannel);
};
struct RenameChannel {
  std::string id, name;
  KELP_CHAT_EQ(RenameChannel);
};
struct DeleteChannel {
  std::string id;
  KELP_CHAT_EQ(DeleteChannel);
};
struct ArchiveChannel {
  std::string id;
  bool archived = false;
  KELP_CHAT_EQ(ArchiveChannel);
};
struct MarkRead {
  std::string channel, user;
  std::uint64_t count = 0;
  KELP_CHAT_EQ(MarkRead);
};
struct SetAgentWork {
  std::string channel, msg;
  AgentWork work;
  std::optional<std::string> say;
  KELP_CHAT_EQ(SetAgentWork);
};
struct JoinCall {
  std::string channel, user;
  KELP_CHAT_EQ(JoinCall);
};
struct LeaveCall {
  std::string channel, user;
  KELP_CHAT_EQ(LeaveCall);
};
struct SetCallState {
  std::string channel, user;
  bool talking = false, muted = false, deafened = false, audio_only = false;
  KELP_CHAT_EQ(SetCallState);
};
struct SetScreenShare {
  std::string channel, user;
  bool sharing = false;
  KELP_CHAT_EQ(SetScreenShare);
};
struct SetCallTicket {
  std::string channel, user, ticket;
  KELP_CHAT_EQ(SetCallTicket);
};
}  // namespace act

using ChatAction =
    std::variant<act::SendMessage, act::EditMessage, act::DeleteMessage, act::AddReaction,
                 act::RemoveReaction, act::PinMessage, act::CreateChannel, act::CreateCategory,
                 act::RenameCategory, act::DeleteCategory, act::SetCategoryCollapsed,
                 act::ReorderChannel, act::RenameChannel, act::DeleteChannel, act::ArchiveChannel,
                 act::MarkRead, act::SetAgentWork, act::JoinCall, act::LeaveCall, act::SetCallState,
                 act::SetScreenShare, act::SetCallTicket>;

namespace op {
struct OpenWorkspace {
  std::string workspace;
  KELP_CHAT_EQ(OpenWorkspace);
};
struct OpenChannel {
  std::string workspace, channel;
  KELP_CHAT_EQ(OpenChannel);
};
struct OpenCategory {
  std::string workspace, category;
  KELP_CHAT_EQ(OpenCategory);
};
struct RevealMessage {
  std::string workspace, channel, message;
  std::optional<std::string> parent;
  KELP_CHAT_EQ(RevealMessage);
};
struct OpenPerson {
  std::string user;
  KELP_CHAT_EQ(OpenPerson);
};
struct ImportAttachment {
  std::string channel, path;
  KELP_CHAT_EQ(ImportAttachment);
};
#undef KELP_CHAT_EQ
}  // namespace op

using ChatOperation = std::variant<op::OpenWorkspace, op::OpenChannel, op::OpenCategory,
                                   op::RevealMessage, op::OpenPerson, op::ImportAttachment>;

}  // namespace chat
