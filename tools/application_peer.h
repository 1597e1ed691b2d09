// What the room's hosted application peers share (the chat and the photo library): one document
// of the application's app id, sent whole to whoever asks for its state, kept up to date with
// the changes participants send, and printed after each change. As the room's broker for the
// application it can publish the application's catalogue and run agents' action requests on the
// document through an action desk, acting as the requesting agent (or as the agent a relaying
// participant, the task center, acts for).
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/actions/registry.h"
#include "runtime/actions/resource.h"
#include "runtime/crdt/document.h"
#include "tools/action_desk.h"
#include "tools/room.h"
#include "tools/room_view.h"

namespace kelp_room {

struct BrokerOptions {
  bool publish_catalogue = false;
  DeskBehaviour desk;
  // The route an action request from a route acts for (the task center relays its agent's
  // requests); unset, each route acts for itself.
  std::function<std::uint64_t(std::uint64_t)> acting_for;
  // The whole state after each change; otherwise one line per change.
  bool print_document = true;
  // The browser view this application's state also goes to (none: no view).
  RoomView* view = nullptr;
  // The actors of the room's people, for what they type (none: written as the application).
  People* people = nullptr;
};

class ApplicationPeer : public HostedPeer {
 public:
  // How the application names itself: its namespace (the Hello's agent id) is `ns`; `what` names
  // it in the room's log lines ("the chat").
  struct Naming {
    std::string app_id;
    std::string ns;
    std::string what;
  };

  const kelp::collab::Hello& identity() const override { return hello_; }
  std::vector<crdt::ActorId> own_actors() const override { return {own_actor_}; }
  const crdt::Document* own_document() const override { return &doc_; }
  void assigned(std::uint64_t route) override { route_ = route; }
  void met(std::uint64_t route, const kelp::collab::Hello& hello) override;
  bool serves(std::string_view ns) const override { return ns == naming_.ns; }
  void receive(const kelp::collab::Message& message, const Send& send) override;
  void tick(const Send& send) override { desk_.tick(send); }

  // Prints the application's state to the room's output.
  virtual void print() = 0;
  const crdt::Document& document() const { return doc_; }

 protected:
  ApplicationPeer(Naming naming, const std::string& room, crdt::Document doc,
                  BrokerOptions options, std::FILE* out);

  // The catalogue the application publishes to the room.
  virtual std::vector<kelp_actions::resource::Resource> published_catalogue() = 0;
  // The catalogue an action requested by agent `agent` (its name; empty when the route is not an
  // agent's) runs through.
  virtual std::vector<kelp_actions::resource::Resource> catalogue_for(
      const std::string& agent) = 0;

  // After a local change to the document: sends it to the room, prints, publishes.
  void commit_and_share(const Send& send);
  // The actor of the room's person at standard input (the application's own without people).
  crdt::ActorId person() const;
  bool prints_whole() const { return options_.print_document; }
  // Shows a change as one line (unless the state is printed whole) and gives the view its part.
  void show(const std::string& line, const std::string& part, nlohmann::json state);

  crdt::Document doc_;
  crdt::ActorId own_actor_;
  std::FILE* out_;
  kelp_actions::registry::ActionRegistry registry_;

 private:
  void take_document(const kelp::collab::DocumentBytes& bytes, std::uint64_t from,
                     const Send& send);
  void changed(const Send& send);
  void publish(const Send& send);
  kelp::collab::ActionState perform(const kelp::collab::ActionRequest& request, std::uint64_t from,
                                    const Send& send);
  void ignored(const char* what, std::uint64_t from, const kelp::Error& error) const;

  Naming naming_;
  kelp::collab::Hello hello_;
  BrokerOptions options_;
  std::uint64_t route_ = 0;
  ActionDesk desk_;
  std::uint64_t actions_ = 0;
  std::map<std::uint64_t, std::string> agents_;  // agents' names, by route
};

}  // namespace kelp_room
