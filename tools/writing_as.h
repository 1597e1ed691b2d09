// Writing a document as another actor for a while (a person's edit made by the application that
// hosts the document): the actor is switched for the scope and back when it ends, however it
// ends. Commit or roll back inside the scope: an open transaction keeps the actor it began with.
#pragma once

#include "runtime/crdt/document.h"

namespace kelp_room {

class WritingAs {
 public:
  WritingAs(crdt::Document& doc, crdt::ActorId actor) : doc_(doc), own_(doc.actor()) {
    doc_.set_actor(std::move(actor));
  }
  ~WritingAs() { doc_.set_actor(own_); }
  WritingAs(const WritingAs&) = delete;
  WritingAs& operator=(const WritingAs&) = delete;

 private:
  crdt::Document& doc_;
  crdt::ActorId own_;
};

}  // namespace kelp_room
