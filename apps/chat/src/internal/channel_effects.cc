// The effects of the channel and category actions, and of read markers.
#include <algorithm>
#include <limits>

#include "apps/chat/src/doc_records.h"
#include "apps/chat/src/doc_write.h"
#include "apps/chat/src/internal/effects.h"

namespace chat::internal {

namespace {

using namespace chat::doc;

// 1 + the highest of `orders` (computed in 64 bits and held to 32), or 0 when there are none.
template <typename T, typename Pred>
std::int64_t next_order(const std::vector<T>& items, Pred pred) {
  std::optional<std::uint64_t> highest;
  for (const auto& item : items) {
    // value_or(0) only seeds the first match; with no match highest stays nullopt, so the first
    // item gets 0, not 1.
    if (pred(item)) highest = std::max<std::uint64_t>(highest.value_or(0), item.order);
  }
  if (!highest) return 0;
  // Example: orders 2, 7 and 3 give 8, while a highest order of 4294967295 gives 4294967295 again,
  // so the result stays within 32 bits but can repeat the top value.
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(*highest + 1, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<crdt::ObjId> find_category(const crdt::Document& doc, std::string_view id) {
  auto all = read_map(doc, crdt::kRoot, kCategories);
  return all ? read_map(doc, *all, id) : std::nullopt;
}

// The channels next to `channel` in its workspace and category, in channel order.
std::vector<Channel> siblings_of(const crdt::Document& doc, const Channel& channel) {
  // The result includes channel itself, which ReorderChannel relies on to find its position.
  auto all = channels(doc);
  std::erase_if(all, [&](const Channel& c) {
    return c.workspace != channel.workspace || c.category != channel.category;
  });
  return all;
}

kelp::Result<void> put_order(crdt::Document& doc, const Channel& c, std::int64_t order) {
  auto obj = find_channel(doc, c.id);
  // The channel is looked up again by id; if it has gone, nothing is written and the call
  // succeeds.
  return obj ? put_int(doc, *obj, "order", order) : kelp::Result<void>();
}

// Equal orders cannot be exchanged into a new order: number the siblings 0..n-1 first.
kelp::Result<void> renumber(crdt::Document& doc, std::vector<Channel>& siblings) {
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    // Only positions whose order differs are written; the in-memory copy is updated too, so the
    // swap that follows reads the new orders. Example: orders 0, 3, 3 become 0, 1, 2 with two
    // writes.
    if (siblings[i].order == i) continue;
    siblings[i].order = static_cast<std::uint32_t>(i);
    KELP_TRY(put_order(doc, siblings[i], static_cast<std::int64_t>(i)));
  }
  return {};
}

// Moves one channel out of its category, to the end of its workspace's uncategorised channels.
kelp::Result<void> uncategorise(crdt::Document& doc, const Channel& channel) {
  // The moving channel still has its category here, so it is not counted among the uncategorised
  // channels it joins.
  const auto order = next_order(channels(doc), [&](const Channel& c) {
    return c.workspace == channel.workspace && c.category.empty();
  });
  auto obj = find_channel(doc, channel.id);
  if (!obj) return {};
  KELP_TRY(put_str(doc, *obj, "category", ""));
  return put_int(doc, *obj, "order", order);
}

}  // namespace

kelp::Result<void> effect(crdt::Document& doc, const act::CreateChannel& a) {
  // The order is computed before the channel is written, so a new id is not counted among its own
  // siblings.
  const auto order = next_order(channels(doc), [&](const Channel& c) {
    return c.workspace == a.workspace && c.category == a.category;
  });
  KELP_ASSIGN_OR_RETURN(auto all, ensure_map(doc, crdt::kRoot, kChannels));
  // ensure_map reuses an existing map, so an id that already exists has its fields overwritten,
  // topic included.
  KELP_ASSIGN_OR_RETURN(auto c, ensure_map(doc, all, a.id));
  KELP_TRY(put_str(doc, c, "workspace", a.workspace));
  KELP_TRY(put_str(doc, c, "category", a.category));
  KELP_TRY(put_str(doc, c, "name", a.name));
  KELP_TRY(put_str(doc, c, "topic", ""));
  KELP_TRY(put_str(doc, c, "kind", a.kind == ChannelKind::kVoice ? "voice" : "text"));
  KELP_TRY(put_int(doc, c, "order", order));
  // A voice channel gets its call map voice[id] at creation, before anyone joins.
  if (a.kind == ChannelKind::kVoice) KELP_TRY(ensure_call(doc, a.id));
  return {};
}

kelp::Result<void> effect(crdt::Document& doc, const act::CreateCategory& a) {
  const auto order =
      next_order(categories(doc), [&](const Category& c) { return c.workspace == a.workspace; });
  KELP_ASSIGN_OR_RETURN(auto all, ensure_map(doc, crdt::kRoot, kCategories));
  KELP_ASSIGN_OR_RETURN(auto c, ensure_map(doc, all, a.id));
  KELP_TRY(put_str(doc, c, "workspace", a.workspace));
  KELP_TRY(put_str(doc, c, "name", a.name));
  KELP_TRY(put_int(doc, c, "order", order));
  return put_bool(doc, c, "collapsed", false);
}

kelp::Result<void> effect(crdt::Document& doc, const act::RenameCategory& a) {
  auto c = find_category(doc, a.id);
  return c ? put_str(doc, *c, "name", a.name) : kelp::Result<void>();
}

kelp::Result<void> effect(crdt::Document& doc, const act::DeleteCategory& a) {
  auto moving = channels(doc);
  // Channels are moved out before the category is deleted; a category with no channels just loses
  // its map.
  std::erase_if(moving, [&](const Channel& c) { return c.category != a.id; });
  for (const auto& channel : moving) KELP_TRY(uncategorise(doc, channel));
  auto all = read_map(doc, crdt::kRoot, kCategories);
  return all ? delete_if_present(doc, *all, a.id) : kelp::Result<void>();
}

kelp::Result<void> effect(crdt::Document& doc, const act::SetCategoryCollapsed& a) {
  auto c = find_category(doc, a.id);
  return c ? put_bool(doc, *c, "collapsed", a.collapsed) : kelp::Result<void>();
}

kelp::Result<void> effect(crdt::Document& doc, const act::ReorderChannel& a) {
  const auto all = channels(doc);
  auto it = std::ranges::find(all, a.id, &Channel::id);
  // An unknown id is a no-op.
  if (it == all.end()) return {};
  auto siblings = siblings_of(doc, *it);
  const auto pos =
      static_cast<std::size_t>(std::ranges::find(siblings, a.id, &Channel::id) - siblings.begin());
  // Moving the first sibling up or the last one down is a no-op.
  if (a.up ? pos == 0 : pos + 1 >= siblings.size()) return {};
  const auto other = a.up ? pos - 1 : pos + 1;
  // Swapping equal orders would change nothing, e.g. 5 and 5, so positions become orders first.
  if (siblings[pos].order == siblings[other].order) KELP_TRY(renumber(doc, siblings));
  // put_order writes only the document, so the next line still reads pos's old order: with orders
  // 0, 1, 2 and pos 1 moving up, pos gets 0 and the one above gets 1.
  KELP_TRY(put_order(doc, siblings[pos], siblings[other].order));
  return put_order(doc, siblings[other], siblings[pos].order);
}

kelp::Result<void> effect(crdt::Document& doc, const act::RenameChannel& a) {
  auto c = find_channel(doc, a.id);
  return c ? put_str(doc, *c, "name", a.name) : kelp::Result<void>();
}

// The channel's read markers stay.
kelp::Result<void> effect(crdt::Document& doc, const act::DeleteChannel& a) {
  for (const char* root : {kChannels, kMessages, kVoice, kDrafts}) {
    // A missing root map is skipped, and a missing entry in it is not an error.
    if (auto map = read_map(doc, crdt::kRoot, root)) KELP_TRY(delete_if_present(doc, *map, a.id));
  }
  return {};
}

kelp::Result<void> effect(crdt::Document& doc, const act::ArchiveChannel& a) {
  auto c = find_channel(doc, a.id);
  // An unknown channel or an unchanged flag writes nothing; a missing flag reads false.
  if (!c || read_bool(doc, *c, "archived") == a.archived) return {};
  return put_bool(doc, *c, "archived", a.archived);
}

kelp::Result<void> effect(crdt::Document& doc, const act::MarkRead& a) {
  KELP_ASSIGN_OR_RETURN(auto all, ensure_map(doc, crdt::kRoot, kRead));
  KELP_ASSIGN_OR_RETURN(auto markers, ensure_map(doc, all, a.channel));
  // The count is clamped before comparing, so it matches what read_int gives back; an equal marker
  // writes nothing, and any other count, lower ones included, is written.
  const auto count = stored_int(a.count);
  if (read_int(doc, markers, a.user) == count) return {};
  return put_int(doc, markers, a.user, count);
}

}  // namespace chat::internal
