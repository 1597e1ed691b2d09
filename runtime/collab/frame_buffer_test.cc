/*
 * Tests FrameBuffer on an AF_UNIX stream socket pair. The test writes encoded frames into one end,
 * and the buffer reads the other end without blocking and hands out frames through next(). The
 * cases cover a frame trickled in three bytes at a time, two frames followed by the peer closing,
 * a 100-byte batch that caps how much is held, a 3 MiB frame whose room is grown once and then
 * given back, and byte runs that must come out as kMalformed. The large frame is written from a
 * second thread, so the blocking sends can go on while the buffer drains the socket.
 */
#include "runtime/collab/frame_buffer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace kelp::collab {
namespace {

// A socket pair: the buffer reads `reader`, the test writes `writer`.
struct Pair {
  // -1 means not open; close_writer sets writer to -1 so the destructor does not close it a second
  // time.
  int reader = -1, writer = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    reader = fds[0];
    writer = fds[1];
  }
  ~Pair() {
    ::close(reader);
    if (writer >= 0) ::close(writer);
  }
  void write(std::span<const std::uint8_t> bytes) const {
    // send may take fewer bytes than offered, so the loop resends the rest. A failed or zero send
    // stops quietly, and the test's own expectations catch the shortfall. MSG_NOSIGNAL turns a
    // closed peer into an error return instead of SIGPIPE.
    while (!bytes.empty()) {
      const auto n = ::send(writer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
  }
  // Once the writer is closed, the reader's recv returns 0, which read_from reports as closed.
  void close_writer() {
    ::close(writer);
    writer = -1;
  }
};

// The text names n, so tests can check the order in which frames come out. The route is 0.
std::vector<std::uint8_t> presence_frame(int n) {
  return encode_frame({Presence{"frame " + std::to_string(n)}, 0});
}

// std::get throws when the body is not a text Presence, which fails the test.
std::string presence_text(const Message& message) {
  return std::get<std::string>(std::get<Presence>(message.body).content);
}

// Reads until a frame is complete, waiting on the socket in between.
Message read_one(FrameBuffer& buffer, int fd) {
  // next() is tried first, so a frame already held returns without waiting. Only when more bytes
  // are needed does it poll for up to 2 seconds and read. On an error it returns an empty Message
  // after the failed expectation.
  for (;;) {
    auto frame = buffer.next();
    EXPECT_TRUE(frame) << frame.error().message();
    if (!frame || *frame) return frame ? std::move(**frame) : Message{};
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_TRUE(buffer.read_from(fd));
  }
}

TEST(FrameBuffer, AFrameSplitAcrossReadsDecodesOnceWhole) {
  Pair pair;
  FrameBuffer buffer;
  const auto bytes = presence_frame(1);
  // Take a 40-byte frame as an example: the write at 36 brings the total to 39, so next() has
  // nothing yet, and the write at 39 carries the last byte and completes it.
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    pair.write(std::span(bytes).subspan(at, std::min<std::size_t>(3, bytes.size() - at)));
    ASSERT_TRUE(buffer.read_from(pair.reader));
    auto frame = buffer.next();
    ASSERT_TRUE(frame);
    // The frame must appear exactly on the write that completes it, never earlier.
    EXPECT_EQ(frame->has_value(), at + 3 >= bytes.size()) << at;
    if (*frame) {
      EXPECT_EQ(presence_text(**frame), "frame 1");
    }
  }
  EXPECT_EQ(buffer.held(), 0u);
}

TEST(FrameBuffer, FramesBeforeTheEndOfTheStreamAreKept) {
  Pair pair;
  FrameBuffer buffer;
  auto bytes = presence_frame(1);
  const auto second = presence_frame(2);
  bytes.insert(bytes.end(), second.begin(), second.end());
  pair.write(bytes);
  // The writer closes before the first read, so a single read_from takes both frames and also sees
  // the end of the stream.
  pair.close_writer();
  auto read = buffer.read_from(pair.reader);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->closed);
  EXPECT_EQ(read->bytes, bytes.size());
  EXPECT_EQ(presence_text(buffer.next().value().value()), "frame 1");
  EXPECT_EQ(presence_text(buffer.next().value().value()), "frame 2");
  // With both frames taken, next() reports nothing rather than an error.
  EXPECT_FALSE(buffer.next().value());
}

TEST(FrameBuffer, ReadingStopsAtTheBatch) {
  Pair pair;
  FrameBuffer buffer({}, 100);
  std::vector<std::uint8_t> flood;
  for (int i = 0; i < 50; ++i) {
    const auto frame = presence_frame(i);
    flood.insert(flood.end(), frame.begin(), frame.end());
  }
  pair.write(flood);
  int taken = 0;
  while (taken < 50) {
    auto read = buffer.read_from(pair.reader);
    ASSERT_TRUE(read);
    // Each round must make progress; the frames taken in the previous round freed the buffer.
    ASSERT_GT(read->bytes, 0u);
    // These frames are shorter than the 100-byte batch, so target() stays at 100 and the rest
    // waits in the socket.
    EXPECT_LE(buffer.held(), 100u);
    while (auto frame = buffer.next().value()) {
      EXPECT_EQ(presence_text(*frame), "frame " + std::to_string(taken++));
    }
  }
}

// The 3 MiB frame is far beyond the 4096-byte batch, so its room comes from the frame size in the
// segment table.
TEST(FrameBuffer, ALargeFrameGetsRoomOnceAndGivesItBack) {
  Pair pair;
  FrameBuffer buffer({}, 4096);
  const auto bytes = encode_frame(
      {DocumentBytes{"so.kelp.chat", DocumentKind::kWhole, std::vector<std::uint8_t>(3u << 20, 7)},
       0});
  std::thread writer([&] { pair.write(bytes); });
  const auto message = read_one(buffer, pair.reader);
  writer.join();
  EXPECT_EQ(std::get<DocumentBytes>(message.body).bytes.size(), 3u << 20);
  EXPECT_EQ(buffer.held(), 0u);
  // 0, because the capacity had passed 2 × max(4096, 64 KiB) = 128 KiB, so release_if_large
  // dropped the storage once the frame was taken.
  EXPECT_EQ(buffer.capacity(), 0u);  // the frame's room was given back
  // Reading the frame grew the storage once, to the frame's size: it is never larger.
  FrameBuffer again({}, 4096);
  std::thread second([&] { pair.write(bytes); });
  std::size_t most = 0;
  // Reads until the whole frame is held, without taking it, and tracks the largest capacity seen.
  while (again.held() < bytes.size()) {
    pollfd p{pair.reader, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    ASSERT_TRUE(again.read_from(pair.reader));
    most = std::max(most, again.capacity());
  }
  second.join();
  // The first space() call grows to 64 KiB for the batch. Once the table is in, target() is the
  // frame's size F, and space(F − held) grows to held + (F − held) = F.
  EXPECT_EQ(most, bytes.size());
}

TEST(FrameBuffer, BytesThatAreNotAFrameAreMalformed) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    FrameLimits limits;
  };
  const Case cases[] = {
      {"too many segments", {0xff, 0xff, 0xff, 0xff}, {}},
      {"a frame past the limit", {0, 0, 0, 0, 0x00, 0x02, 0, 0}, {.max_frame_bytes = 4096}},
  };
  for (const auto& c : cases) {
    Pair pair;
    FrameBuffer buffer(c.limits);
    pair.write(c.bytes);
    // The read itself succeeds; the bytes are judged only when next() decodes them.
    ASSERT_TRUE(buffer.read_from(pair.reader));
    auto frame = buffer.next();
    ASSERT_FALSE(frame) << c.what;
    EXPECT_EQ(frame.error().code(), ErrorCode::kMalformed) << c.what;
    // Even when refused, the buffer has not read past bound().
    EXPECT_LE(buffer.held(), buffer.bound()) << c.what;
  }
}

}  // namespace
}  // namespace kelp::collab
