// Reading messages: their scalars, edit history, grouped reactions, mentions, reference,
// attachment and the agent's work record.
#include <algorithm>
#include <map>

#include "apps/chat/src/doc_records.h"
#include "apps/chat/src/work_map.h"

namespace chat::doc {

namespace {

std::vector<HistoryEntry> history_of(const crdt::Document& doc, crdt::ObjId message) {
  std::vector<HistoryEntry> out;
  auto list = read_list(doc, message, "history");
  if (!list) return out;
  // History entries keep list order; maps_in yields only the map entries, so anything else in the
  // list is skipped.
  for (const auto& m : maps_in(doc, *list)) {
    out.push_back({read_int(doc, m.obj, "ts"), read_str(doc, m.obj, "text")});
  }
  return out;
}

// Grouped by emoji, each group's users in list order; most users first, then by emoji.
std::vector<ReactionGroup> reactions_of(const crdt::Document& doc, crdt::ObjId message) {
  std::vector<ReactionGroup> out;
  auto list = read_list(doc, message, "reactions");
  if (!list) return out;
  // group_of maps each emoji to its group's index in out, so the first reaction with an emoji
  // opens the group and later ones append their user.
  std::map<std::string, std::size_t> group_of;
  for (const auto& m : maps_in(doc, *list)) {
    auto emoji = read_str(doc, m.obj, "emoji");
    auto [it, added] = group_of.try_emplace(emoji, out.size());
    if (added) out.push_back({std::move(emoji), {}});
    // Users are not deduplicated: a user stored twice with one emoji is listed twice.
    out[it->second].users.push_back(read_str(doc, m.obj, "user"));
  }
  // Example: 😀 by a, 👍 by b, 😀 by c give 😀 [a, c] then 👍 [b]; groups of equal size fall back to
  // the byte order of the emoji.
  std::ranges::sort(out, [](const ReactionGroup& a, const ReactionGroup& b) {
    if (a.users.size() != b.users.size()) return a.users.size() > b.users.size();
    return a.emoji < b.emoji;
  });
  return out;
}

std::vector<Mention> mentions_of(const crdt::Document& doc, crdt::ObjId message) {
  std::vector<Mention> out;
  auto list = read_list(doc, message, "mentions");
  if (!list) return out;
  for (const auto& m : maps_in(doc, *list)) {
    out.push_back({read_str(doc, m.obj, "user"), read_u64(doc, m.obj, "start"),
                   read_u64(doc, m.obj, "len"), read_bool(doc, m.obj, "agent")});
  }
  return out;
}

std::optional<ResourceRef> reference_of(const crdt::Document& doc, crdt::ObjId message) {
  const auto text = read_str(doc, message, "reference");
  // A reference that is empty or fails to parse, such as cut-off JSON, is left absent.
  if (text.empty()) return std::nullopt;
  auto parsed = parse_resource_ref(text);
  return parsed ? std::optional(std::move(*parsed)) : std::nullopt;
}

std::optional<Attachment> attachment_of(const crdt::Document& doc, crdt::ObjId message) {
  auto m = read_map(doc, message, "attachment");
  if (!m) return std::nullopt;
  auto blob = read_str(doc, *m, "blob");
  // An empty blob falls back to the path field; w and h take the stored value's low 32 bits, and
  // unwritten fields read as empty or 0.
  if (blob.empty()) blob = read_str(doc, *m, "path");
  auto name = read_str(doc, *m, "name");
  const auto kind = read_str(doc, *m, "kind");
  const auto w = read_u32(doc, *m, "w"), h = read_u32(doc, *m, "h");
  const auto size = read_u64(doc, *m, "size");
  // An image ignores size and a file ignores w and h; any other kind, like "sticker", gives no
  // attachment.
  if (kind == "image") return attachment::Image{std::move(name), std::move(blob), w, h};
  if (kind == "video") return attachment::Video{std::move(name), std::move(blob), w, h, size};
  if (kind == "file") return attachment::File{std::move(name), std::move(blob), size};
  return std::nullopt;
}

}  // namespace

Message read_message(const crdt::Document& doc, crdt::ObjId m) {
  Message out;
  out.id = read_str(doc, m, "id");
  out.author = read_str(doc, m, "author");
  out.ts = read_int(doc, m, "ts");
  out.text = read_text(doc, m, "text");
  // An empty parent, whether stored as "" or missing, leaves parent absent, so top-level messages
  // have none.
  if (auto parent = read_str(doc, m, "parent"); !parent.empty()) out.parent = std::move(parent);
  out.edited = read_bool(doc, m, "edited");
  out.history = history_of(doc, m);
  out.reactions = reactions_of(doc, m);
  out.mentions = mentions_of(doc, m);
  out.reference = reference_of(doc, m);
  out.attachment = attachment_of(doc, m);
  out.work = read_work(doc, m);
  out.pinned = read_bool(doc, m, "pinned");
  return out;
}

std::vector<Message> messages(const crdt::Document& doc, std::string_view channel) {
  std::vector<Message> out;
  auto list = message_list(doc, channel);
  if (!list) return out;
  // Non-map entries of the list are skipped, so the result can be shorter than the list.
  for (const auto& m : maps_in(doc, *list)) out.push_back(read_message(doc, m.obj));
  return out;
}

}  // namespace chat::doc
