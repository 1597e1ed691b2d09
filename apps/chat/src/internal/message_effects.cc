// The effects of the message actions: sending, editing, deleting, reacting, pinning, and the
// agent's work record.
#include <algorithm>

#include "apps/chat/src/doc_records.h"
#include "apps/chat/src/doc_write.h"
#include "apps/chat/src/internal/effects.h"
#include "apps/chat/src/internal/text.h"
#include "apps/chat/src/work_map.h"
#include "runtime/kelp_ui/doc_text.h"

namespace chat::internal {

namespace {

using namespace chat::doc;

// A new map at the end of `list`.
kelp::Result<crdt::ObjId> append_map(crdt::Document& doc, crdt::ObjId list) {
  // The insertion index is the list's current length, so the new map lands after every item
  // already there; if the length cannot be read, that error is returned and nothing is inserted.
  KELP_ASSIGN_OR_RETURN(auto length, doc.length(list));
  return doc.insert_object(list, length, crdt::ObjType::kMap);
}

// Puts a new "mentions" list on the message and appends one map per mention, in the order given,
// holding its user, start, len and agent flag; an empty vector leaves an empty list.
kelp::Result<void> put_mentions(crdt::Document& doc, crdt::ObjId m,
                                const std::vector<Mention>& mentions) {
  KELP_ASSIGN_OR_RETURN(auto list, doc.put_object(m, "mentions", crdt::ObjType::kList));
  for (const auto& mention : mentions) {
    KELP_ASSIGN_OR_RETURN(auto entry, append_map(doc, list));
    KELP_TRY(put_str(doc, entry, "user", mention.user));
    KELP_TRY(put_int(doc, entry, "start", stored_int(mention.start)));
    KELP_TRY(put_int(doc, entry, "len", stored_int(mention.len)));
    KELP_TRY(put_bool(doc, entry, "agent", mention.is_agent));
  }
  return {};
}

// Every attachment map gets kind, name and blob; an image adds w and h, a video adds w, h and
// size, and a file adds size only.
kelp::Result<void> put_attachment(crdt::Document& doc, crdt::ObjId m, const Attachment& a) {
  KELP_ASSIGN_OR_RETURN(auto obj, doc.put_object(m, "attachment", crdt::ObjType::kMap));
  const auto common = [&](const char* kind, const auto& x) -> kelp::Result<void> {
    KELP_TRY(put_str(doc, obj, "kind", kind));
    KELP_TRY(put_str(doc, obj, "name", x.name));
    return put_str(doc, obj, "blob", x.blob);
  };
  const auto sides = [&](const auto& x) -> kelp::Result<void> {
    KELP_TRY(put_int(doc, obj, "w", x.w));
    return put_int(doc, obj, "h", x.h);
  };
  if (const auto* i = std::get_if<attachment::Image>(&a)) {
    KELP_TRY(common("image", *i));
    return sides(*i);
  }
  if (const auto* v = std::get_if<attachment::Video>(&a)) {
    KELP_TRY(common("video", *v));
    KELP_TRY(sides(*v));
    return put_int(doc, obj, "size", stored_int(v->size));
  }
  // Reached only when the attachment is neither an Image nor a Video, so it is read as a File.
  const auto& f = std::get<attachment::File>(a);
  KELP_TRY(common("file", f));
  return put_int(doc, obj, "size", stored_int(f.size));
}

// The message's text object made to read `text`. A stored text that is not UTF-8 (a peer's
// bytes) cannot be diffed by characters, so it is replaced whole.
kelp::Result<void> set_text(crdt::Document& doc, crdt::ObjId m, std::string_view text) {
  KELP_ASSIGN_OR_RETURN(auto obj, ensure_text(doc, m, "text"));
  KELP_ASSIGN_OR_RETURN(auto current, doc.text(obj));
  if (valid_utf8(current)) return kelp_ui::doc::splice_text_diffed(doc, obj, text);
  // One splice from index 0 over the whole stored length removes every old character and inserts
  // `text` in their place.
  KELP_ASSIGN_OR_RETURN(auto length, doc.length(obj));
  return doc.splice_text(obj, 0, length, text);
}

// The list is kept beside the message so that a deletion can address the message by its index in
// that list.
struct FoundMessage {
  crdt::ObjId list;
  ListedMap message;
};

std::optional<FoundMessage> find(const crdt::Document& doc, std::string_view channel,
                                 std::string_view id) {
  // find_message runs only when the channel has a message list; if either lookup finds nothing,
  // the result is nullopt, which every caller treats as "write nothing".
  auto list = message_list(doc, channel);
  auto message = list ? find_message(doc, channel, id) : std::nullopt;
  if (!message) return std::nullopt;
  return FoundMessage{*list, *message};
}

// The first map of `list` whose "emoji" and "user" read as given.
std::optional<ListedMap> find_reaction(const crdt::Document& doc, crdt::ObjId list,
                                       std::string_view emoji, std::string_view user) {
  // Only the first match is returned, so if a list holds two equal entries, a removal deletes just
  // one of them.
  for (const auto& r : maps_in(doc, list)) {
    if (read_str(doc, r.obj, "emoji") == emoji && read_str(doc, r.obj, "user") == user) return r;
  }
  return std::nullopt;
}

}  // namespace

kelp::Result<void> effect(crdt::Document& doc, const act::SendMessage& a) {
  KELP_ASSIGN_OR_RETURN(auto all, ensure_map(doc, crdt::kRoot, kMessages));
  KELP_ASSIGN_OR_RETURN(auto list, ensure_list(doc, all, a.channel));
  KELP_ASSIGN_OR_RETURN(auto m, append_map(doc, list));
  KELP_TRY(put_str(doc, m, "id", a.id));
  KELP_TRY(put_str(doc, m, "author", a.author));
  KELP_TRY(put_int(doc, m, "ts", stored_int(a.ts)));
  // A message without a parent stores the empty string here rather than leaving the field out.
  KELP_TRY(put_str(doc, m, "parent", a.parent.value_or("")));
  KELP_TRY(put_bool(doc, m, "edited", false));
  KELP_ASSIGN_OR_RETURN(auto text, doc.put_object(m, "text", crdt::ObjType::kText));
  // Empty text skips the splice and leaves a text object of length zero, the only state in which
  // SetAgentWork's `say` is later written into it.
  if (!a.text.empty()) KELP_TRY(doc.splice_text(text, 0, 0, a.text));
  // Reactions and history start as empty lists, so later actions find them already in place.
  KELP_TRY(doc.put_object(m, "reactions", crdt::ObjType::kList));
  KELP_TRY(put_mentions(doc, m, a.mentions));
  if (a.reference) KELP_TRY(put_str(doc, m, "reference", to_json_text(*a.reference)));
  KELP_TRY(doc.put_object(m, "history", crdt::ObjType::kList));
  if (a.attachment) KELP_TRY(put_attachment(doc, m, *a.attachment));
  return {};
}

kelp::Result<void> effect(crdt::Document& doc, const act::EditMessage& a) {
  auto found = find(doc, a.channel, a.id);
  if (!found) return {};
  const auto m = found->message.obj;
  auto previous = read_text(doc, m, "text");
  // An edit to the same text returns before anything is written: no history entry, no text change
  // and no edited flag.
  if (previous == a.text) return {};
  KELP_ASSIGN_OR_RETURN(auto history, ensure_list(doc, m, "history"));
  KELP_ASSIGN_OR_RETURN(auto entry, append_map(doc, history));
  KELP_TRY(put_int(doc, entry, "ts", stored_int(a.ts)));
  // The history entry pairs the edit's timestamp with the text as it stood before, so the old text
  // must be read before set_text overwrites it.
  KELP_TRY(put_str(doc, entry, "text", previous));
  KELP_TRY(set_text(doc, m, a.text));
  return put_bool(doc, m, "edited", true);
}

kelp::Result<void> effect(crdt::Document& doc, const act::DeleteMessage& a) {
  auto found = find(doc, a.channel, a.id);
  if (!found) return {};
  // The message map is removed from its channel list at the index that find returned.
  return doc.delete_index(found->list, found->message.index);
}

kelp::Result<void> effect(crdt::Document& doc, const act::AddReaction& a) {
  auto found = find(doc, a.channel, a.msg);
  if (!found) return {};
  KELP_ASSIGN_OR_RETURN(auto list, ensure_list(doc, found->message.obj, "reactions"));
  // If the list already holds a reaction with the same emoji and user, nothing is added, so each
  // user holds at most one reaction per emoji.
  if (find_reaction(doc, list, a.emoji, a.user)) return {};
  KELP_ASSIGN_OR_RETURN(auto entry, append_map(doc, list));
  KELP_TRY(put_str(doc, entry, "emoji", a.emoji));
  return put_str(doc, entry, "user", a.user);
}

kelp::Result<void> effect(crdt::Document& doc, const act::RemoveReaction& a) {
  auto found = find(doc, a.channel, a.msg);
  // Each lookup runs only if the one before it succeeded; read_list is used rather than
  // ensure_list, so a removal never creates a reactions list.
  auto list = found ? read_list(doc, found->message.obj, "reactions") : std::nullopt;
  auto reaction = list ? find_reaction(doc, *list, a.emoji, a.user) : std::nullopt;
  if (!reaction) return {};
  return doc.delete_index(*list, reaction->index);
}

kelp::Result<void> effect(crdt::Document& doc, const act::PinMessage& a) {
  auto found = find(doc, a.channel, a.msg);
  // If the stored "pinned" value already equals the requested one, nothing is written.
  if (!found || read_bool(doc, found->message.obj, "pinned") == a.pinned) return {};
  return put_bool(doc, found->message.obj, "pinned", a.pinned);
}

// The record is written only when it differs from the stored one, trace order aside; `say`
// fills a message whose text is still empty (the agent's answer to a message it was given).
kelp::Result<void> effect(crdt::Document& doc, const act::SetAgentWork& a) {
  auto found = find(doc, a.channel, a.msg);
  if (!found) return {};
  const auto m = found->message.obj;
  auto before = read_work(doc, m);
  auto next = a.work;
  // A sorted copy is compared, so arrival order does not count: a trace received as sequence 2
  // then 1 equals the same steps as 1 then 2. write_work is given both the stored record and the
  // sorted one.
  std::ranges::sort(next.trace, [](const AgentStep& x, const AgentStep& y) {
    return std::tie(x.sequence, x.id) < std::tie(y.sequence, y.id);
  });
  if (before != next) KELP_TRY(write_work(doc, m, before, next));
  if (!a.say || a.say->empty()) return {};
  auto text = read_text_obj(doc, m, "text");
  // value_or(1) treats a length that cannot be read as non-empty, so `say` goes only into a text
  // object known to be empty; a missing text object also writes nothing.
  if (!text || doc.length(*text).value_or(1) != 0) return {};
  return doc.splice_text(*text, 0, 0, *a.say);
}

}  // namespace chat::internal
