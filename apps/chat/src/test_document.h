// A small chat document for tests: the seed's workspace "w_team" with channels "c_general" and
// "c_random", users "u_ann" (Ann) and "u_ben" (Ben), and raw writers for stored values that the
// chat's own actions never write (peers' odd values). Everything is committed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "apps/chat/src/apply.h"
#include "apps/chat/src/doc_records.h"
#include "apps/chat/src/seed.h"
#include "runtime/crdt/document.h"

namespace chat::testing {

struct TestChat {
  crdt::Document doc{crdt::ActorId::from_string("ann")};
  SeededChat ids;

  explicit TestChat(ChatSeed seed = {}) {
    ids = seed_chat(doc, seed).value();
    doc.commit();
  }

  // Applies and commits; the action must succeed.
  void apply(const ChatAction& action) {
    auto done = apply_action(doc, action);
    ASSERT_TRUE(done) << done.error().message;
    doc.commit();
  }

  void send(const std::string& channel, const std::string& id, const std::string& text,
            std::optional<std::string> parent = std::nullopt) {
    apply(act::SendMessage{channel, id, "u_ann", 1, text, std::move(parent), {}, {}, {}});
  }

  crdt::ObjId message(const std::string& channel, const std::string& id) const {
    return doc::find_message(doc, channel, id).value().obj;
  }
  doc::Message read(const std::string& channel, const std::string& id) const {
    return doc::read_message(doc, message(channel, id));
  }
  crdt::ObjId root_entry(const char* root, const std::string& key) const {
    return doc::read_map(doc, doc::read_map(doc, crdt::kRoot, root).value(), key).value();
  }
  // A map put under `root`[key] directly, as a peer might have written it.
  crdt::ObjId raw_map(const char* root, const std::string& key) {
    auto parent = doc::read_map(doc, crdt::kRoot, root);
    if (!parent) parent = doc.put_object(crdt::kRoot, root, crdt::ObjType::kMap).value();
    return doc.put_object(*parent, key, crdt::ObjType::kMap).value();
  }
};

}  // namespace chat::testing
