// An index of the message ids of one chat document, so that sending a message need not read
// every message of every channel to see that its id is new.
//
// It is a cache held by whoever applies actions (the registry's chat entry holds one). It is
// built by reading every message and kept up to date by the writes its holder reports. It
// recognises its holder's own commit (one new change on top of the heads it knew, by the
// writing actor, holding exactly the operations it saw), so a holder that sends message after
// message reads no messages at all. After any other change (a peer's, a rollback, another
// writer's operations) it lists the message maps of every channel again and reads the id of
// each map it has not seen: a message keeps the id it was created with, so a known map needs no
// second look. Ids never leave it, so it holds every id in use and perhaps some gone: an id it
// lacks is free, one it holds is looked up in the document.
//
// Object ids are only meaningful within one document object, so the index belongs to the
// document object it first saw: a holder that puts a different document in its place (one
// loaded from bytes, say) gives it a new index. A document whose history no longer holds the
// heads the index knew is read again from scratch.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "runtime/crdt/document.h"

namespace chat {

class MessageIdIndex {
 public:
  MessageIdIndex() = default;
  // Copies start empty: the index is one holder's cache, not a value to share.
  MessageIdIndex(const MessageIdIndex&) {}
  MessageIdIndex& operator=(const MessageIdIndex&);
  MessageIdIndex(MessageIdIndex&&) = default;
  MessageIdIndex& operator=(MessageIdIndex&&) = default;

  // Whether a message of any channel of `doc` has the id `id`, as `doc::message_id_used`
  // answers; brings the index up to date with `doc` first.
  bool used(const crdt::Document& doc, std::string_view id);
  // Whether the index is up to date with `doc`: cheap, reads no message.
  bool current(const crdt::Document& doc);
  // Records a write its holder just made to `doc`, in `doc`'s open transaction. `was_current`:
  // what `current` said right before the write (otherwise the index is dropped); `sent`: the id
  // of the message the write added, if it added one.
  void wrote(const crdt::Document& doc, bool was_current, const std::string* sent);

 private:
  // The message maps of one channel's list, as last listed.
  struct ObjIdHash {
    std::size_t operator()(const crdt::ObjId& obj) const {
      return std::hash<std::uint64_t>()(obj.counter * 0x9E3779B97F4A7C15ull ^ obj.actor);
    }
  };
  using ObjIds = std::unordered_set<crdt::ObjId, ObjIdHash>;
  struct Channel {
    crdt::ObjId list;
    std::vector<crdt::ObjId> maps;  // in list order
  };

  void refresh(const crdt::Document& doc);
  void refresh_channel(const crdt::Document& doc, crdt::ObjId list, Channel& seen);

  const crdt::Document* doc_ = nullptr;  // the document it was built for; never dereferenced
  bool valid_ = false;
  std::map<std::string, Channel, std::less<>> channels_;
  std::vector<crdt::ChangeHash> heads_;
  std::size_t pending_ = 0;  // operations of the open transaction it has seen
  crdt::ActorId actor_;      // the actor that wrote them
  std::unordered_set<std::string> ids_;
};

}  // namespace chat
