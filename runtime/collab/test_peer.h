// For tests: the broker's end of a link, speaking real frames over a real socket.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/collab/frame.h"

namespace kelp::collab::testing {

// A catalogue frame whose one operation has an item schema of JSON nested `depth` (at least 1)
// deep, "[[...]]", as a hostile peer would send it: a string of the same length is encoded, then
// overwritten byte for byte with the brackets.
inline std::vector<std::uint8_t> frame_with_deep_json(std::size_t depth) {
  const std::string placeholder(2 * depth - 2, 'x');
  PublishedOperation op;
  op.resource_id = "word-processor.document";
  op.action_name = "stream";
  op.contract.execution = kelp_actions::Streaming{false, placeholder};
  auto bytes = encode_frame({CatalogueUpdate{{PublishedRoute{"word-processor", 1, true, {op}}}}, 0});
  const std::string quoted = "\"" + placeholder + "\"";
  const auto at = std::search(bytes.begin(), bytes.end(), quoted.begin(), quoted.end());
  if (at == bytes.end()) return {};
  std::fill_n(at, depth, '[');
  std::fill_n(at + static_cast<std::ptrdiff_t>(depth), depth, ']');
  return bytes;
}

class TestPeer {
 public:
  explicit TestPeer(int fd) : fd_(fd) {}
  ~TestPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  // A connected pair: the peer keeps one end, the other is returned for the code under test.
  static std::pair<std::unique_ptr<TestPeer>, int> pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {nullptr, -1};
    return {std::make_unique<TestPeer>(fds[0]), fds[1]};
  }

  void write_bytes(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void write(const Body& body, std::uint64_t route = 0) { write_bytes(encode_frame({body, route})); }

  // The next frame the other side sent, waiting at most `timeout_ms`.
  std::optional<Message> read(int timeout_ms = 2000) {
    for (;;) {
      auto decoded = decode_frame(buffer_);
      if (decoded && decoded->has_value()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>((*decoded)->consumed));
        return std::move((*decoded)->message);
      }
      if (!decoded) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
      std::uint8_t chunk[4096];
      const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
  }

  void close() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace kelp::collab::testing
