// What the chat document holds, as read: workspaces, categories, channels, users, call
// participants and messages, with the listing readers that produce them in their fixed orders.
// Readers never fail; what cannot be read is left out or takes its default (see `doc_values.h`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/chat/src/actions.h"
#include "apps/chat/src/doc_values.h"
#include "apps/chat/src/records.h"

namespace chat::doc {

struct Workspace {
  std::string id, name, glyph;
  std::int64_t color_idx = 0;
  std::uint32_t order = 0;
};

struct Category {
  std::string id, workspace, name;
  std::uint32_t order = 0;
  bool collapsed = false;
};

struct Channel {
  std::string id, workspace;
  std::string category;  // "" when the channel is in no category
  std::string name, topic;
  ChannelKind kind = ChannelKind::kText;  // Voice only for the exact text "voice"
  std::uint32_t order = 0;
  bool archived = false;
};

enum class UserStatus { kAvailable, kIdle, kDoNotDisturb, kOffline };

struct User {
  std::string id, name, initials;
  std::int64_t color_idx = 0;
  UserStatus status = UserStatus::kAvailable;
  bool agent = false;
};

struct CallParticipant {
  std::string user;
  bool talking = false, muted = false, deafened = false, audio_only = false, sharing = false;
  std::string ticket;
};

struct HistoryEntry {
  std::int64_t ts = 0;
  std::string text;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

struct ReactionGroup {
  std::string emoji;
  std::vector<std::string> users;
  friend bool operator==(const ReactionGroup&, const ReactionGroup&) = default;
};

struct Message {
  std::string id, author;
  std::int64_t ts = 0;
  std::string text;
  std::optional<std::string> parent;  // absent when the stored text is empty
  bool edited = false;
  std::vector<HistoryEntry> history;
  std::vector<ReactionGroup> reactions;  // most users first, then by emoji
  std::vector<Mention> mentions;
  std::optional<ResourceRef> reference;
  std::optional<Attachment> attachment;
  std::optional<AgentWork> work;
  bool pinned = false;
};

// Sorted by order ascending; equal orders keep ascending key order.
std::vector<Workspace> workspaces(const crdt::Document& doc);
std::vector<Category> categories(const crdt::Document& doc);
std::vector<Channel> channels(const crdt::Document& doc);
// In key order.
std::vector<User> users(const crdt::Document& doc);
// The entries of voice[channel], in key order; empty when either map is missing.
std::vector<CallParticipant> call_participants(const crdt::Document& doc, std::string_view channel);
// The map entries of messages[channel] in list order; other entries are skipped.
std::vector<Message> messages(const crdt::Document& doc, std::string_view channel);
// One message map read as a `Message`.
Message read_message(const crdt::Document& doc, crdt::ObjId message);

// The channel's map in "channels", if there is one.
std::optional<crdt::ObjId> find_channel(const crdt::Document& doc, std::string_view channel);
// The list messages[channel], if there is one.
std::optional<crdt::ObjId> message_list(const crdt::Document& doc, std::string_view channel);
// The first map in messages[channel] whose "id" reads `id`, with its list position.
std::optional<ListedMap> find_message(const crdt::Document& doc, std::string_view channel,
                                      std::string_view id);
// Whether a message of any channel has the id `id`.
bool message_id_used(const crdt::Document& doc, std::string_view id);
// The number of messages of the channel without a parent.
std::uint64_t top_level_count(const crdt::Document& doc, std::string_view channel);

}  // namespace chat::doc
