#include "runtime/collab/collaboration.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/collab/test_peer.h"

namespace kelp_ui::collaboration {
namespace {

using kelp::collab::testing::TestPeer;
namespace collab = kelp::collab;

Identity identity() {
  return Identity{"so.kelp.word-processor", kelp::parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8").value(),
                  std::nullopt, "Claude", "agent"};
}

TEST(Collaboration, SaysHelloAndTakesItsRoute) {
  auto [peer, fd] = TestPeer::pair();
  peer->write(collab::Welcome{collab::kProtocolVersion, 7});
  auto manager = CollaborationManager::for_route_from(ConnectedSocket{fd}, identity());
  ASSERT_TRUE(manager) << manager.error().report();
  EXPECT_EQ((*manager)->own_route(), 7u);
  const auto hello = peer->read();
  ASSERT_TRUE(hello);
  const auto& h = std::get<collab::Hello>(hello->body);
  EXPECT_EQ(h.app_id, "so.kelp.word-processor");
  EXPECT_EQ(h.room, "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(h.agent_id, "Claude");
  EXPECT_EQ(h.participant_kind, "agent");
  EXPECT_EQ(h.protocol_version, collab::kProtocolVersion);

  ASSERT_TRUE((*manager)->send_to_route(3, collab::Join{"x"}));
  const auto sent = peer->read();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->route, 3u);
}

TEST(Collaboration, HandshakeFailuresNameTheirKind) {
  {
    auto [peer, fd] = TestPeer::pair();
    peer->write(collab::ProtocolMismatch{1, 2});
    auto manager = CollaborationManager::for_route_from(ConnectedSocket{fd}, identity());
    ASSERT_FALSE(manager);
    EXPECT_EQ(manager.error().message(), "ProtocolMismatch: expected 1, got 2");
  }
  {
    auto [peer, fd] = TestPeer::pair();
    peer->write_bytes({0xff, 0xff, 0xff, 0xff});
    auto manager = CollaborationManager::for_route_from(ConnectedSocket{fd}, identity());
    ASSERT_FALSE(manager);
    EXPECT_TRUE(manager.error().message().starts_with("Capnp: ")) << manager.error().message();
  }
  {
    auto [peer, fd] = TestPeer::pair();
    peer->close();
    auto manager = CollaborationManager::for_route_from(ConnectedSocket{fd}, identity());
    ASSERT_FALSE(manager);
    EXPECT_TRUE(manager.error().message().starts_with("ConnectionFailed: ")) << manager.error().message();
  }
  ::unsetenv(kServiceFdVariable);
  auto missing = CollaborationManager::for_route_from(InheritedFd{}, identity());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "ServiceFdMissing: KELP_SVC_COLLAB_FD is not set");
  ::setenv(kServiceFdVariable, "987", 1);
  missing = CollaborationManager::for_route_from(InheritedFd{}, identity());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("ServiceFdMissing: "));
  ::unsetenv(kServiceFdVariable);
}

TEST(Collaboration, InheritedDescriptorWorks) {
  auto [peer, fd] = TestPeer::pair();
  peer->write(collab::Welcome{collab::kProtocolVersion, 1});
  ::setenv(kServiceFdVariable, std::to_string(fd).c_str(), 1);
  auto manager = CollaborationManager::for_route_from(InheritedFd{}, identity());
  ::unsetenv(kServiceFdVariable);
  ASSERT_TRUE(manager) << manager.error().report();
}

TEST(Collaboration, PollDeliversFramesInOrderAndReportsFailures) {
  auto [peer, fd] = TestPeer::pair();
  peer->write(collab::Welcome{collab::kProtocolVersion, 1});
  auto manager = std::move(CollaborationManager::for_route_from(ConnectedSocket{fd}, identity()).value());
  ASSERT_TRUE(peer->read());  // the hello; a peer that closes with unread bytes resets the link
  EXPECT_TRUE(manager->poll().empty());

  auto first = collab::encode_frame({collab::DocumentBytes{"so.kelp.word-processor", collab::DocumentKind::kWhole, {1, 2}}, 0});
  const auto second = collab::encode_frame({collab::DocumentBytes{"so.kelp.chat", collab::DocumentKind::kIncremental, {3}}, 0});
  const auto third = collab::encode_frame({collab::StateRequest{"so.kelp.chat", std::nullopt, 4}, 4});
  first.insert(first.end(), second.begin(), second.end());
  peer->write_bytes(first);
  peer->write_bytes(std::vector<std::uint8_t>(third.begin(), third.begin() + 5));
  auto events = manager->poll();
  ASSERT_EQ(events.size(), 2u);
  const auto whole = std::get<CollabEvent::Whole>(events[0].document_mutation());
  EXPECT_EQ(whole.bytes, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(std::get<CollabEvent::Incremental>(events[1].document_mutation()).app_id, "so.kelp.chat");

  peer->write_bytes(std::vector<std::uint8_t>(third.begin() + 5, third.end()));
  events = manager->poll();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(events[0].document_mutation()));
  EXPECT_EQ(events[0].message()->route, 4u);

  peer->close();
  events = manager->poll();
  ASSERT_EQ(events.size(), 1u);
  const auto failure = std::get<kelp::Error>(events[0].document_mutation());
  EXPECT_EQ(failure.message(), "ConnectionFailed: the broker closed the link");
  EXPECT_TRUE(manager->poll().empty());
}

}  // namespace
}  // namespace kelp_ui::collaboration
