/*
 * Keeps one holder's cache of the message ids in a chat document, so that `used` can call an id
 * free without reading any message. `used` first asks `current`. It accepts unchanged heads and
 * pending count, or exactly one new change by the recorded actor that holds the operations seen
 * and sits on the old heads. Otherwise `refresh` lists every channel's message maps again and
 * reads ids only from maps it has not seen before. The holder must call `wrote` after each of its
 * writes, passing what `current` said just before, so the pending count and actor stay matched to
 * the open transaction.
 */
#include "apps/chat/src/message_ids.h"

#include <algorithm>

#include "apps/chat/src/doc_records.h"

namespace chat {

namespace {

// Order does not matter: both vectors are copies, so sorting them leaves the callers' vectors as
// they were.
bool same_heads(std::vector<crdt::ChangeHash> a, std::vector<crdt::ChangeHash> b) {
  std::ranges::sort(a);
  std::ranges::sort(b);
  return a == b;
}

// Whether `doc` still holds every change of `heads`: its history only grew since.
bool grew_from(const crdt::Document& doc, const std::vector<crdt::ChangeHash>& heads) {
  return std::ranges::all_of(heads,
                             [&](const auto& h) { return doc.change_by_hash(h).has_value(); });
}

}  // namespace

// Assigning a copy resets the index to empty, as the copy constructor does; the next `used`
// rebuilds it from the document.
MessageIdIndex& MessageIdIndex::operator=(const MessageIdIndex&) {
  *this = MessageIdIndex();
  return *this;
}

bool MessageIdIndex::used(const crdt::Document& doc, std::string_view id) {
  if (!current(doc)) refresh(doc);
  // A held id is only a hint, because ids are never removed, so the document lookup confirms it;
  // an id missing from `ids_` is free without reading the document.
  return ids_.contains(std::string(id)) && doc::message_id_used(doc, id);
}

bool MessageIdIndex::current(const crdt::Document& doc) {
  if (!valid_ || doc_ != &doc) return false;
  auto heads = doc.heads();
  const auto pending = doc.pending_ops();
  if (pending == pending_ && heads == heads_) return true;
  // Otherwise only the holder's own transaction, committed, is known.
  if (pending != 0 || pending_ == 0 || heads.size() != 1) return false;
  // Example: the index saw heads {H} and 3 pending ops by actor A; after the commit the heads are
  // {H2}, and H2 must be by A, hold 3 ops and depend on exactly {H}.
  const auto change = doc.change_by_hash(heads[0]);
  if (!change || change->actor != actor_ || change->op_count != pending_ ||
      !same_heads(change->deps, heads_)) {
    return false;
  }
  // Taking the new heads lets the next commit be recognised the same way, one at a time.
  heads_ = std::move(heads);
  pending_ = 0;
  return true;
}

void MessageIdIndex::wrote(const crdt::Document& doc, bool was_current, const std::string* sent) {
  // A write made while the index was stale cannot be attributed, so the index drops itself and the
  // next `used` refreshes it.
  if (!was_current) {
    valid_ = false;
    return;
  }
  pending_ = doc.pending_ops();
  actor_ = doc.actor();
  if (sent != nullptr) ids_.insert(*sent);
}

void MessageIdIndex::refresh_channel(const crdt::Document& doc, crdt::ObjId list, Channel& seen) {
  if (!(seen.list == list)) seen = Channel{list, {}};
  std::vector<crdt::ObjId> maps;
  for (const auto& m : doc::maps_in(doc, list)) maps.push_back(m.obj);
  if (maps == seen.maps) return;  // most changes leave most channels alone
  // Maps are compared by object id, and a known map keeps its id, so only new maps are read; ids
  // of removed maps stay in `ids_`.
  const ObjIds known(seen.maps.begin(), seen.maps.end());
  for (const auto& m : maps) {
    if (!known.contains(m)) ids_.insert(doc::read_str(doc, m, "id"));
  }
  seen.maps = std::move(maps);
}

void MessageIdIndex::refresh(const crdt::Document& doc) {
  // Object ids mean nothing in another document object or in a history that lacks the old heads,
  // so the index starts over and binds to this document.
  if (doc_ != &doc || !grew_from(doc, heads_)) {
    *this = MessageIdIndex();
    doc_ = &doc;
  }
  if (auto all = doc::read_map(doc, crdt::kRoot, doc::kMessages)) {
    for (const auto& channel : doc.keys(*all).value_or(std::vector<std::string>{})) {
      if (auto list = doc::read_list(doc, *all, channel)) {
        refresh_channel(doc, *list, channels_[channel]);
      }
    }
  }
  valid_ = true;
  // Recording the heads and pending count after reading lets `current` succeed until the next
  // change it does not see.
  heads_ = doc.heads();
  pending_ = doc.pending_ops();
}

}  // namespace chat
