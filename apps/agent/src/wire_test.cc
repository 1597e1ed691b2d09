/*
 * Exercises BrokerClient against a TestPeer on one end of a socket pair, or against a thread
 * listening on a Unix socket. The tests cover connect failures without leaked descriptors and the
 * hello, join, state request and presence sequence. They also cover event order with put_back and
 * deadline-sliced waiting under a ManualClock. Hostile brokers that drip the handshake, stop
 * reading or flood frames are run with shortened link limits. The inherited-descriptor path is
 * driven by setting the service fd variable just around connect and unsetting it right after, so
 * it never lingers into another test.
 */
#include "apps/agent/src/wire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "runtime/collab/test_peer.h"

namespace kelp_agent {
namespace {

using kelp::collab::testing::TestPeer;
namespace collab = kelp::collab;

// Counts the entries of /proc/self/fd. Comparing the count before and after a failed connect shows
// whether a descriptor was left open.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

// Options built this way carry a non-empty name, since `connected` succeeds with them.
SessionOptions options_for(std::optional<std::filesystem::path> endpoint) {
  Cli cli;
  cli.workspace = kelp::parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
  cli.endpoint = std::move(endpoint);
  return session_options_from(cli);
}

// A client over a socket pair whose other end is `peer`.
BrokerClient connected(TestPeer& peer, int fd, kelp::Clock& clock,
                       const kelp_ui::collaboration::LinkLimits& limits = {}) {
  // The Welcome is written before connect so the handshake can complete from the socket buffer
  // without another thread. Its second field becomes the client's own route, which the endpoint
  // test checks with 5.
  peer.write(collab::Welcome{collab::kProtocolVersion, 2});
  ::setenv(kelp_ui::collaboration::kServiceFdVariable, std::to_string(fd).c_str(), 1);
  auto client = BrokerClient::connect(options_for(std::nullopt), clock, limits);
  ::unsetenv(kelp_ui::collaboration::kServiceFdVariable);
  EXPECT_TRUE(client) << client.error().report();
  (void)peer.read();  // the hello
  // By this point the client's hello has been consumed, so later peer reads see only what the test
  // sends.
  return std::move(*client);
}

TEST(BrokerClient, EndpointWhereNothingListensLeavesNoDescriptor) {
  // Removed first so nothing listens at the path and connect fails, giving exactly one cause from
  // strerror.
  const auto path = std::filesystem::temp_directory_path() / "kelp-nobody-listens.sock";
  std::filesystem::remove(path);
  kelp::ManualClock clock;
  const auto before = open_descriptors();
  auto client = BrokerClient::connect(options_for(path), clock);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(), "connect to typed endpoint at " + path.string());
  EXPECT_EQ(client.error().causes().size(), 1u);
  EXPECT_EQ(open_descriptors(), before);
}

TEST(BrokerClient, NoEndpointAndNoDescriptor) {
  ::unsetenv(kelp_ui::collaboration::kServiceFdVariable);
  kelp::ManualClock clock;
  auto client = BrokerClient::connect(options_for(std::nullopt), clock);
  ASSERT_FALSE(client);
  // The context string becomes the message, and the manager's error becomes the single cause.
  EXPECT_EQ(client.error().message(), "connect through KELP_SVC_COLLAB_FD");
  EXPECT_EQ(client.error().causes(),
            std::vector<std::string>{"ServiceFdMissing: KELP_SVC_COLLAB_FD is not set"});
}

TEST(BrokerClient, AnEmptyNameIsAMissingId) {
  auto [peer, fd] = TestPeer::pair();
  kelp::ManualClock clock;
  auto options = options_for(std::nullopt);
  // The name is emptied after the options are built, so need_id fails. The test then closes the
  // socket pair's end itself, since no client took it.
  options.name = "";
  ::setenv(kelp_ui::collaboration::kServiceFdVariable, std::to_string(fd).c_str(), 1);
  auto client = BrokerClient::connect(options, clock);
  ::unsetenv(kelp_ui::collaboration::kServiceFdVariable);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(), "agent connection needs an id");
  ::close(fd);
}

TEST(BrokerClient, ConnectsToATypedEndpointAndJoins) {
  // The path carries the process id so concurrently running test processes do not bind the same
  // socket.
  const auto path = std::filesystem::temp_directory_path() /
                    ("kelp-broker-" + std::to_string(::getpid()) + ".sock");
  std::filesystem::remove(path);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::vector<collab::Message> received;
  // The broker thread reads the hello, replies with route 5, then reads the three messages that
  // join sends.
  std::thread broker([&] {
    TestPeer peer(::accept(listener, nullptr, nullptr));
    if (auto hello = peer.read()) received.push_back(std::move(*hello));
    peer.write(collab::Welcome{collab::kProtocolVersion, 5});
    for (int i = 0; i < 3; ++i) {
      if (auto m = peer.read()) received.push_back(std::move(*m));
    }
  });
  kelp::SystemClock clock;
  auto client = BrokerClient::connect(options_for(path), clock);
  ASSERT_TRUE(client) << client.error().report();
  ASSERT_TRUE(client->join(kelp::parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8").value()));
  broker.join();
  ::close(listener);
  std::filesystem::remove(path);
  ASSERT_EQ(received.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<collab::Hello>(received[0].body));
  EXPECT_EQ(std::get<collab::Join>(received[1].body).route, "67e55044-10b1-426f-9247-bb680e5fe0c8");
  // The state request names route 5, the value the Welcome assigned.
  EXPECT_EQ(std::get<collab::StateRequest>(received[2].body).asker_route, 5u);
  EXPECT_EQ(std::get<std::string>(std::get<collab::Presence>(received[3].body).content),
            "67e55044-10b1-426f-9247-bb680e5fe0c8");
}

TEST(BrokerClient, EventsComeInOrderPutBackFirst) {
  auto [peer, fd] = TestPeer::pair();
  kelp::ManualClock clock;
  auto client = connected(*peer, fd, clock);
  peer->write(collab::LinkFailure{"a"});
  peer->write(collab::LinkFailure{"b"});
  const auto text_of = [](const std::optional<CollabEvent>& e) {
    return std::get<collab::LinkFailure>(e->message()->body).message;
  };
  // A zero timeout still returns "a", because next_event pumps before checking its deadline.
  auto a = client.next_event(std::chrono::milliseconds(0)).value();
  ASSERT_TRUE(a);
  EXPECT_EQ(text_of(a), "a");
  // "a" goes back before "c" is written, so the order stays a, b, c. No sleeps occur because each
  // call finds an event on its first pump.
  client.put_back({*a});
  peer->write(collab::LinkFailure{"c"});
  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i) order.push_back(text_of(client.next_event(std::chrono::seconds(1)).value()));
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(clock.sleeps(), 0);
}

TEST(BrokerClient, WaitsInShortStepsAndZeroNeverSleeps) {
  auto [peer, fd] = TestPeer::pair();
  kelp::ManualClock clock;
  auto client = connected(*peer, fd, clock);
  EXPECT_FALSE(client.next_event(std::chrono::milliseconds(0)).value());
  EXPECT_EQ(clock.sleeps(), 0);
  const auto start = clock.now();
  // ManualClock sleeps advance its time, so exactly 12 ms pass in three slices.
  EXPECT_FALSE(client.next_event(std::chrono::milliseconds(12)).value());
  EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(12));
  EXPECT_EQ(clock.sleeps(), 3);  // 5 + 5 + 2 ms
}

// Hostile brokers, with the link's limits shortened: each ends in an error, never a hang.
TEST(BrokerClient, AWelcomeDripFedByteByByteMissesTheOverallDeadline) {
  auto [peer, fd] = TestPeer::pair();
  // The whole frame is encoded, then dripped one byte every 40 ms against a 150 ms handshake
  // limit.
  const auto welcome = collab::encode_frame({collab::Welcome{collab::kProtocolVersion, 2}, 0});
  std::atomic<bool> done = false;
  // `done` lets the dripping thread stop once connect has returned.
  std::thread drip([&peer = *peer, &done, welcome] {
    for (auto byte : welcome) {
      if (done) return;
      peer.write_bytes({byte});
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
  kelp_ui::collaboration::LinkLimits limits;
  limits.handshake = std::chrono::milliseconds(150);
  kelp::ManualClock clock;
  ::setenv(kelp_ui::collaboration::kServiceFdVariable, std::to_string(fd).c_str(), 1);
  // Elapsed time is measured with steady_clock, in real time, not with the manual clock.
  const auto start = std::chrono::steady_clock::now();
  auto client = BrokerClient::connect(options_for(std::nullopt), clock, limits);
  const auto took = std::chrono::steady_clock::now() - start;
  ::unsetenv(kelp_ui::collaboration::kServiceFdVariable);
  done = true;
  drip.join();
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().code(), kelp::ErrorCode::kDeadlineExceeded) << client.error().report();
  EXPECT_EQ(client.error().message(), "connect through KELP_SVC_COLLAB_FD");
  // The limit holds for the whole handshake, so connect ends well before the last byte would
  // arrive.
  EXPECT_LT(took, std::chrono::milliseconds(welcome.size() * 40)) << "the limit did not restart per byte";
}

TEST(BrokerClient, ABrokerThatStopsReadingFailsTheSend) {
  auto [peer, fd] = TestPeer::pair();
  kelp::ManualClock clock;
  kelp_ui::collaboration::LinkLimits limits;
  // With a 100 ms write limit, an 8 MiB frame that nobody reads cannot fit in the socket buffers,
  // so the send times out.
  limits.write = std::chrono::milliseconds(100);
  auto client = connected(*peer, fd, clock, limits);
  // More than a socket's buffers hold, and the broker reads none of it.
  const collab::DocumentBytes big{"so.kelp.word-processor", collab::DocumentKind::kWhole,
                                  std::vector<std::uint8_t>(8u << 20, 7)};
  auto sent = client.send(big);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "send to the room");
  // After one failed send the link stays broken, so even a tiny send fails.
  EXPECT_FALSE(client.send(collab::Presence{std::string("x")})) << "the link is broken for good";
  auto event = client.next_event(std::chrono::nanoseconds::zero());
  ASSERT_TRUE(event && *event);
  // The failure also surfaces as an event whose content is an Error.
  EXPECT_TRUE(std::holds_alternative<kelp::Error>((*event)->content));
}

TEST(BrokerClient, AFloodOfFramesIsHeldWithinBounds) {
  auto [peer, fd] = TestPeer::pair();
  kelp::ManualClock clock;
  // Held in an optional so reset can close the link while the flood thread is still writing.
  std::optional<BrokerClient> client(connected(*peer, fd, clock));
  std::atomic<bool> stop = false;
  std::atomic<int> bursts = 0;
  const auto frame = collab::encode_frame({collab::Presence{std::string("x")}, 0});
  // Writes bursts of 256 presence frames until stopped, blocking whenever the socket is full.
  std::thread flood([&peer = *peer, &stop, &bursts, frame] {
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < 256; ++i) burst.insert(burst.end(), frame.begin(), frame.end());
    while (!stop) {
      peer.write_bytes(burst);
      ++bursts;
    }
  });
  while (bursts < 1) std::this_thread::yield();
  std::size_t most = 0;
  for (int i = 0; i < 200; ++i) {
    // Each call waits at most 1 ms. The loop records the largest queue length seen.
    auto event = client->next_event(std::chrono::milliseconds(1));
    if (!event || !*event) break;
    most = std::max(most, client->pending_events());
  }
  EXPECT_GE(most, BrokerClient::kMaxPendingEvents) << "the flood did fill the queue";
  // pump checks the bound only before a poll, so one poll can add a whole read batch. That adds up
  // to kDefaultBatch / frame size + 1 frames past the bound.
  const auto one_read = kelp::collab::FrameBuffer::kDefaultBatch / frame.size() + 1;
  EXPECT_LE(most, BrokerClient::kMaxPendingEvents + one_read) << "one read's worth past the bound, at most";
  stop = true;
  client.reset();  // the link closes, which ends the flood's blocked write
  flood.join();
}

}  // namespace
}  // namespace kelp_agent
