// The bytes of a stream socket on their way to frames: what has been read and not yet decoded.
// Reading stops at a bound, so a peer that floods is held back by the socket's own buffer, and a
// frame's bytes are not moved once they have arrived (a large frame gets room for all of itself
// as soon as its segment table is in).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "runtime/base/error.h"
#include "runtime/collab/frame.h"
#include "runtime/collab/messages.h"

namespace kelp::collab {

class FrameBuffer {
 public:
  static constexpr std::size_t kChunk = 64 * 1024;
  static constexpr std::size_t kDefaultBatch = 1u << 20;

  // `batch_bytes`: how much one read takes in beyond the frame being completed.
  explicit FrameBuffer(FrameLimits limits = {}, std::size_t batch_bytes = kDefaultBatch);

  struct ReadResult {
    std::size_t bytes = 0;  // read by this call
    bool closed = false;    // the peer closed its end (after the bytes read)
  };
  // Reads what `fd` has without blocking, until it has no more, it closes, or the buffer holds a
  // batch (or the frame at its front, when that is larger). kUnavailable for a socket error.
  [[nodiscard]] kelp::Result<ReadResult> read_from(int fd);

  // The next complete frame, taken out of the buffer; nothing when its bytes have not all
  // arrived; kMalformed when the bytes are not a frame (the buffer is then of no further use).
  [[nodiscard]] kelp::Result<std::optional<Message>> next();

  // Bytes read and not yet taken as frames.
  std::size_t held() const { return end_ - begin_; }
  // The most bytes the buffer ever holds: the frame limit and a chunk.
  std::size_t bound() const { return limits_.max_frame_bytes + kChunk; }
  // Bytes reserved for reading, held or not.
  std::size_t capacity() const { return capacity_; }

 private:
  std::span<const std::uint8_t> view() const { return {data_.get() + begin_, held()}; }
  std::size_t target() const;
  std::span<std::uint8_t> space(std::size_t want);
  void release_if_large();

  FrameLimits limits_;
  std::size_t batch_;
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;  // always a multiple of 8, so frames are read in place
  std::size_t end_ = 0;
};

}  // namespace kelp::collab
