// The listing readers: workspaces, categories, channels and users with their orders, call
// participants, and finding channels and messages.
#include <algorithm>
#include <tuple>

#include "apps/chat/src/doc_records.h"

namespace chat::doc {

namespace {

// Each map entry of the root map `root_key`, read by `read`, in key order.
template <typename T, typename Read>
std::vector<T> entries(const crdt::Document& doc, const char* root_key, Read read) {
  // A missing root map gives an empty list, and entries that are not maps are skipped; keys_of,
  // unlike the doc.keys used by message_id_used, leaves out keys that are not UTF-8.
  std::vector<T> out;
  auto parent = read_map(doc, crdt::kRoot, root_key);
  if (!parent) return out;
  for (auto& key : keys_of(doc, *parent)) {
    if (auto obj = read_map(doc, *parent, key)) out.push_back(read(*obj, std::move(key)));
  }
  return out;
}

// By order, equal orders in key order (ids are the keys, and keys are unique).
template <typename T>
std::vector<T> by_order(std::vector<T> items) {
  // Comparing (order, id) as a tuple breaks ties by id: with orders 2 and 2, c0 comes before c1.
  std::ranges::sort(items, [](const T& a, const T& b) {
    return std::tie(a.order, a.id) < std::tie(b.order, b.id);
  });
  return items;
}

// Any other text, the empty default included, reads as available.
UserStatus status_of(std::string_view text) {
  if (text == "idle") return UserStatus::kIdle;
  if (text == "dnd") return UserStatus::kDoNotDisturb;
  if (text == "offline") return UserStatus::kOffline;
  return UserStatus::kAvailable;
}

}  // namespace

std::vector<Workspace> workspaces(const crdt::Document& doc) {
  return by_order(entries<Workspace>(doc, kWorkspaces, [&](crdt::ObjId m, std::string id) {
    return Workspace{std::move(id), read_str(doc, m, "name"), read_str(doc, m, "glyph"),
                     read_int(doc, m, "color_idx"), read_u32(doc, m, "order")};
  }));
}

std::vector<Category> categories(const crdt::Document& doc) {
  return by_order(entries<Category>(doc, kCategories, [&](crdt::ObjId m, std::string id) {
    return Category{std::move(id), read_str(doc, m, "workspace"), read_str(doc, m, "name"),
                    read_u32(doc, m, "order"), read_bool(doc, m, "collapsed")};
  }));
}

std::vector<Channel> channels(const crdt::Document& doc) {
  return by_order(entries<Channel>(doc, kChannels, [&](crdt::ObjId m, std::string id) {
    return Channel{std::move(id),
                   read_str(doc, m, "workspace"),
                   read_str(doc, m, "category"),
                   read_str(doc, m, "name"),
                   read_str(doc, m, "topic"),
                   read_str(doc, m, "kind") == "voice" ? ChannelKind::kVoice : ChannelKind::kText,
                   read_u32(doc, m, "order"),
                   read_bool(doc, m, "archived")};
  }));
}

std::vector<User> users(const crdt::Document& doc) {
  // Users are not sorted by order: they keep the key order that entries gives.
  return entries<User>(doc, kUsers, [&](crdt::ObjId m, std::string id) {
    return User{std::move(id),
                read_str(doc, m, "name"),
                read_str(doc, m, "initials"),
                read_int(doc, m, "color_idx"),
                status_of(read_str(doc, m, "status")),
                read_bool(doc, m, "agent")};
  });
}

std::vector<CallParticipant> call_participants(const crdt::Document& doc,
                                               std::string_view channel) {
  std::vector<CallParticipant> out;
  // Either the voice map or the channel's entry in it may be missing; both give an empty list, and
  // entries that are not maps are skipped.
  auto voice = read_map(doc, crdt::kRoot, kVoice);
  auto call = voice ? read_map(doc, *voice, channel) : std::nullopt;
  if (!call) return out;
  for (auto& user : keys_of(doc, *call)) {
    auto m = read_map(doc, *call, user);
    if (!m) continue;
    out.push_back({std::move(user), read_bool(doc, *m, "talking"), read_bool(doc, *m, "muted"),
                   read_bool(doc, *m, "deafened"), read_bool(doc, *m, "audio_only"),
                   read_bool(doc, *m, "sharing"), read_str(doc, *m, "ticket")});
  }
  return out;
}

std::optional<crdt::ObjId> find_channel(const crdt::Document& doc, std::string_view channel) {
  auto all = read_map(doc, crdt::kRoot, kChannels);
  // Only a map counts as a channel; an entry of another kind under the same key gives nothing.
  return all ? read_map(doc, *all, channel) : std::nullopt;
}

std::optional<crdt::ObjId> message_list(const crdt::Document& doc, std::string_view channel) {
  auto all = read_map(doc, crdt::kRoot, kMessages);
  // A channel's messages are a list under the messages root map, not inside the channel's own map.
  return all ? read_list(doc, *all, channel) : std::nullopt;
}

std::optional<ListedMap> find_message(const crdt::Document& doc, std::string_view channel,
                                      std::string_view id) {
  // Scans the list in order and returns the first match, so with duplicate ids a later message is
  // never found here.
  auto list = message_list(doc, channel);
  if (!list) return std::nullopt;
  for (const auto& m : maps_in(doc, *list)) {
    if (read_str(doc, m.obj, "id") == id) return m;
  }
  return std::nullopt;
}

bool message_id_used(const crdt::Document& doc, std::string_view id) {
  auto all = read_map(doc, crdt::kRoot, kMessages);
  if (!all) return false;
  // Every key, UTF-8 or not: a message under any of them holds its id.
  auto channels = doc.keys(*all);
  // If the keys cannot be read they are treated as none, giving false.
  for (const auto& channel : channels.value_or(std::vector<std::string>{})) {
    // A channel whose entry is not a list is skipped.
    auto list = read_list(doc, *all, channel);
    if (!list) continue;
    // Runs over every message of every channel, so the cost grows with the whole document.
    for (const auto& m : maps_in(doc, *list)) {
      if (read_str(doc, m.obj, "id") == id) return true;
    }
  }
  return false;
}

std::uint64_t top_level_count(const crdt::Document& doc, std::string_view channel) {
  auto list = message_list(doc, channel);
  if (!list) return 0;
  std::uint64_t count = 0;
  // A missing or non-string parent also reads "", so such messages count as top level; each empty
  // parent adds 1.
  for (const auto& m : maps_in(doc, *list)) count += read_str(doc, m.obj, "parent").empty();
  return count;
}

}  // namespace chat::doc
