// The chat as kelp-room hosts it: one seeded chat document (a workspace "Team" with the given
// channels, and the people Ann and Ben), printing the chat after each change as lines
// "[#channel] Author: text" under "--- chat ---", and posting what is typed on standard input as
// "#channel> text" as Ann (written as the room's person's actor). Brokered actions run as the
// requesting agent, or as Ann for a route that is not an agent's.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/application_peer.h"

namespace kelp_room {

class ChatPeer final : public ApplicationPeer {
 public:
  // kInternal when the seed cannot be written.
  static kelp::Result<std::unique_ptr<ChatPeer>> seeded(const std::string& room,
                                                        const std::vector<std::string>& channels,
                                                        BrokerOptions options, std::FILE* out);

  bool typed(const std::string& line, const Send& send) override;
  void print() override;

 private:
  ChatPeer(const std::string& room, crdt::Document doc, BrokerOptions options, std::FILE* out);

  std::vector<kelp_actions::resource::Resource> published_catalogue() override;
  std::vector<kelp_actions::resource::Resource> catalogue_for(const std::string& agent) override;

  std::uint64_t posts_ = 0;
};

}  // namespace kelp_room
