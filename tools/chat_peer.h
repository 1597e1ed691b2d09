// The chat as kelp-room hosts it: one seeded chat document (a workspace "Team" with the given
// channels, and the people Ann and Ben), answering agents' state requests, taking in changes,
// printing the chat after each change as lines "[#channel] Author: text" under "--- chat ---",
// and posting what is typed on standard input as "#channel> text" as Ann.
//
// As the room's broker for the chat it can publish the chat's catalogue and run the agent's
// action requests on the document, acting as the requesting agent (or as the agent a relaying
// participant, the task center, acts for).
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/actions/registry.h"
#include "runtime/crdt/document.h"
#include "tools/action_desk.h"
#include "tools/room.h"

namespace kelp_room {

struct ChatOptions {
  std::vector<std::string> channels = {"general"};
  bool publish_catalogue = false;
  DeskBehaviour desk;
  // The route an action request from a route acts for (the task center relays its agent's
  // requests); unset, each route acts for itself.
  std::function<std::uint64_t(std::uint64_t)> acting_for;
};

class ChatPeer final : public HostedPeer {
 public:
  // kInternal when the seed cannot be written.
  static kelp::Result<std::unique_ptr<ChatPeer>> seeded(const std::string& room,
                                                        ChatOptions options, std::FILE* out);

  const kelp::collab::Hello& identity() const override { return hello_; }
  void assigned(std::uint64_t route) override { route_ = route; }
  void met(std::uint64_t route, const kelp::collab::Hello& hello) override;
  bool serves(std::string_view ns) const override { return ns == "chat"; }
  void receive(const kelp::collab::Message& message, const Send& send) override;
  void typed(const std::string& line, const Send& send) override;
  void tick(const Send& send) override { desk_.tick(send); }

  void print();

 private:
  ChatPeer(kelp::collab::Hello hello, crdt::Document doc, ChatOptions options, std::FILE* out);

  void take_document(const kelp::collab::DocumentBytes& bytes, std::uint64_t from,
                     const Send& send);
  void changed(const Send& send);
  void publish(const Send& send);
  kelp::collab::ActionState perform(const kelp::collab::ActionRequest& request, std::uint64_t from,
                                    const Send& send);
  std::string name_of(std::uint64_t route) const;

  kelp::collab::Hello hello_;
  crdt::Document doc_;
  ChatOptions options_;
  std::FILE* out_;
  std::uint64_t route_ = 0;
  kelp_actions::registry::ActionRegistry registry_;
  ActionDesk desk_;
  std::uint64_t actions_ = 0;
  std::uint64_t posts_ = 0;
  std::map<std::uint64_t, std::string> agents_;  // agents' names, by route
};

}  // namespace kelp_room
