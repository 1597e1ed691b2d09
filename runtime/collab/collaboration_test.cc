/*
 * Tests the manager against a TestPeer playing the broker over a connected socket pair. Covered
 * are the hello's fields and the route from the welcome, each handshake failure kind, and the
 * inherited-descriptor path. Also covered: poll order across partial frames and a close, frames
 * buffered with the welcome, the handshake and write deadlines, and bounded reads under a flood.
 * Most tests write the welcome before calling for_route_from, because the handshake waits for it.
 */
#include "runtime/collab/collaboration.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "runtime/collab/test_peer.h"

namespace kelp_ui::collaboration {
namespace {

using kelp::collab::testing::TestPeer;
namespace collab = kelp::collab;

// An identity without a record; the tests compare the hello's fields against these values.
Identity identity() {
  return Identity{"so.kelp.word-processor", kelp::parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8").value(),
                  std::nullopt, "Claude", "agent"};
}

TEST(Collaboration, SaysHelloAndTakesItsRoute) {
  auto [peer, fd] = TestPeer::pair();
  // Written first, so the welcome is already waiting when the handshake reads.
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

  // The route given here travels in the frame and is what the peer reads back.
  ASSERT_TRUE((*manager)->send_to_route(3, collab::Join{"x"}));
  const auto sent = peer->read();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->route, 3u);
}

TEST(Collaboration, HandshakeFailuresNameTheirKind) {
  {
    auto [peer, fd] = TestPeer::pair();
    // The broker's mismatch answer fails the handshake, with both versions in the message.
    peer->write(collab::ProtocolMismatch{1, 2});
    auto manager = CollaborationManager::for_route_from(ConnectedSocket{fd}, identity());
    ASSERT_FALSE(manager);
    EXPECT_EQ(manager.error().message(), "ProtocolMismatch: expected 1, got 2");
  }
  {
    auto [peer, fd] = TestPeer::pair();
    // Bytes that do not parse as a frame.
    peer->write_bytes({0xff, 0xff, 0xff, 0xff});
    auto manager = CollaborationManager::for_route_from(ConnectedSocket{fd}, identity());
    ASSERT_FALSE(manager);
    EXPECT_TRUE(manager.error().message().starts_with("Capnp: ")) << manager.error().message();
  }
  {
    auto [peer, fd] = TestPeer::pair();
    // Closed with no welcome: the handshake's read finds the end of the stream.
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
  // Nothing has arrived since the welcome.
  EXPECT_TRUE(manager->poll().empty());

  auto first = collab::encode_frame({collab::DocumentBytes{"so.kelp.word-processor", collab::DocumentKind::kWhole, {1, 2}}, 0});
  const auto second = collab::encode_frame({collab::DocumentBytes{"so.kelp.chat", collab::DocumentKind::kIncremental, {3}}, 0});
  const auto third = collab::encode_frame({collab::StateRequest{"so.kelp.chat", std::nullopt, 4}, 4});
  first.insert(first.end(), second.begin(), second.end());
  peer->write_bytes(first);
  // Two whole frames, then only the first 5 bytes of the third: poll must stop at the partial
  // frame and keep its bytes.
  peer->write_bytes(std::vector<std::uint8_t>(third.begin(), third.begin() + 5));
  auto events = manager->poll();
  // Only the two complete frames come out.
  ASSERT_EQ(events.size(), 2u);
  const auto whole = std::get<CollabEvent::Whole>(events[0].document_mutation());
  EXPECT_EQ(std::vector<std::uint8_t>(whole.bytes.begin(), whole.bytes.end()), (std::vector<std::uint8_t>{1, 2}));
  // A view into the event's own message, not a copy.
  EXPECT_EQ(whole.bytes.data(), std::get<collab::DocumentBytes>(events[0].message()->body).bytes.data());
  EXPECT_EQ(std::get<CollabEvent::Incremental>(events[1].document_mutation()).app_id, "so.kelp.chat");

  // The rest completes the third frame, which the next poll delivers with its route, 4.
  peer->write_bytes(std::vector<std::uint8_t>(third.begin() + 5, third.end()));
  events = manager->poll();
  ASSERT_EQ(events.size(), 1u);
  // A StateRequest is not a document event.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(events[0].document_mutation()));
  EXPECT_EQ(events[0].message()->route, 4u);

  // After a close, the next poll gives exactly one failure event and every later poll gives none.
  peer->close();
  events = manager->poll();
  ASSERT_EQ(events.size(), 1u);
  const auto failure = std::get<kelp::Error>(events[0].document_mutation());
  EXPECT_EQ(failure.message(), "ConnectionFailed: the broker closed the link");
  EXPECT_TRUE(manager->poll().empty());
}

TEST(Collaboration, FramesThatCameWithTheWelcomeWaitForThePoll) {
  auto [peer, fd] = TestPeer::pair();
  // The welcome and a StateRequest in one write: the request must not be lost with the frames the
  // handshake consumes.
  auto bytes = collab::encode_frame({collab::Welcome{collab::kProtocolVersion, 2}, 0});
  const auto ask = collab::encode_frame({collab::StateRequest{"so.kelp.chat", std::nullopt, 5}, 5});
  bytes.insert(bytes.end(), ask.begin(), ask.end());
  peer->write_bytes(bytes);
  auto manager = std::move(CollaborationManager::for_route_from(ConnectedSocket{fd}, identity()).value());
  const auto events = manager->poll();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message()->route, 5u);
}

using Clock = std::chrono::steady_clock;

// The broker's welcome, one byte every 20 ms (well over the 200 ms handshake limit in all); the
// feed stops once the other end has gone.
TEST(Collaboration, ADripFedWelcomeFailsAtTheOverallDeadline) {
  auto [peer, fd] = TestPeer::pair();
  const auto welcome = collab::encode_frame({collab::Welcome{collab::kProtocolVersion, 1}, 0});
  std::atomic<bool> done = false;
  // The thread uses the raw pointer, not the unique_ptr; done stops it once the handshake has
  // given up.
  std::thread feed([&, raw = peer.get()] {
    for (const auto byte : welcome) {
      if (done) return;
      raw->write_bytes({byte});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto start = Clock::now();
  auto manager = CollaborationManager::for_route_from(ConnectedSocket{fd}, identity(),
                                                      {.handshake = std::chrono::milliseconds(200)});
  const auto took = Clock::now() - start;
  done = true;
  feed.join();
  ASSERT_FALSE(manager);
  EXPECT_EQ(manager.error().code(), kelp::ErrorCode::kDeadlineExceeded);
  EXPECT_EQ(manager.error().message(), "ConnectionFailed: the broker did not answer the hello in 200 ms");
  // The bound is the limit plus half the whole feed's duration, so a handshake that ends at its
  // deadline passes.
  EXPECT_LT(took, std::chrono::milliseconds(200) + std::chrono::milliseconds(20) * welcome.size() / 2);
}

TEST(Collaboration, ABrokerThatStopsReadingFailsTheSendAtTheWriteDeadline) {
  auto [peer, fd] = TestPeer::pair();
  peer->write(collab::Welcome{collab::kProtocolVersion, 1});
  auto manager = std::move(CollaborationManager::for_route_from(
                               ConnectedSocket{fd}, identity(), {.write = std::chrono::milliseconds(150)})
                               .value());
  // 8u << 20 is 8 MiB. The peer reads none of it, so once the socket buffer fills, send waits
  // until the 150 ms write limit.
  const collab::DocumentBytes big{"so.kelp.word-processor", collab::DocumentKind::kWhole,
                                  std::vector<std::uint8_t>(8u << 20, 1)};
  const auto start = Clock::now();
  auto sent = manager->send(big);
  // A loose bound, far above the 150 ms limit.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code(), kelp::ErrorCode::kDeadlineExceeded);
  EXPECT_TRUE(sent.error().message().starts_with("ConnectionFailed: the broker took no more of a "))
      << sent.error().message();
  EXPECT_TRUE(sent.error().message().ends_with(" in 150 ms")) << sent.error().message();
  // The link is broken: the next poll reports it once, and later sends fail at once.
  const auto events = manager->poll();
  ASSERT_EQ(events.size(), 1u);
  // The poll reports the same error the send returned.
  EXPECT_EQ(std::get<kelp::Error>(events[0].content).message(), sent.error().message());
  EXPECT_TRUE(manager->poll().empty());
  // Fails at once from the stored write failure.
  EXPECT_FALSE(manager->send(collab::Join{"x"}));
}

// A broker that floods: each poll takes in a bounded amount, and every frame arrives, in order,
// including a document larger than a read batch.
TEST(Collaboration, AFloodIsTakenInBoundedPolls) {
  auto [peer, fd] = TestPeer::pair();
  peer->write(collab::Welcome{collab::kProtocolVersion, 1});
  // Frames of at most 16 KiB, and reads of 1000 bytes past the frame being completed, so the 10
  // 000-byte document spans several polls.
  LinkLimits limits{.frame = {.max_frame_bytes = 16 * 1024}, .read_batch_bytes = 1000};
  auto manager = std::move(CollaborationManager::for_route_from(ConnectedSocket{fd}, identity(), limits).value());
  constexpr int kFrames = 20'000;
  std::thread flood([&, raw = peer.get()] {
    for (int i = 0; i < kFrames; ++i) {
      if (i == kFrames / 2) {
        // The document goes in exactly halfway through the presence frames.
        raw->write(collab::DocumentBytes{"so.kelp.chat", collab::DocumentKind::kWhole, std::vector<std::uint8_t>(10'000, 3)});
      }
      raw->write(collab::Presence{std::to_string(i)});
    }
  });
  int next = 0;
  bool document = false;
  // The header's bound on what one poll may take in: one read batch plus the largest frame.
  const std::size_t most = limits.read_batch_bytes + limits.frame.max_frame_bytes;
  const auto take = [&] {
    std::size_t taken = 0;
    for (const auto& event : manager->poll()) {
      ASSERT_TRUE(event.message()) << std::get<kelp::Error>(event.content).report();
      // Each event's re-encoded size counts as the bytes it took from the stream.
      taken += collab::encode_frame(*event.message()).size();
      if (const auto* doc = std::get_if<collab::DocumentBytes>(&event.message()->body)) {
        // True only if the document arrives after exactly the first half of the presences, in its
        // place in the order.
        document = doc->bytes.size() == 10'000 && next == kFrames / 2;
      } else {
        ASSERT_EQ(std::get<std::string>(std::get<collab::Presence>(event.message()->body).content),
                  std::to_string(next++));
      }
    }
    // What this poll handed out plus what it left buffered must stay within the bound.
    EXPECT_LE(taken + manager->buffered_bytes(), most);
  };
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (next < kFrames && !HasFailure() && Clock::now() < deadline) take();
  manager.reset();  // a flood that is still writing fails and stops
  flood.join();
  EXPECT_EQ(next, kFrames);
  EXPECT_TRUE(document);
}

}  // namespace
}  // namespace kelp_ui::collaboration
