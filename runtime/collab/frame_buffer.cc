#include "runtime/collab/frame_buffer.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace kelp::collab {

FrameBuffer::FrameBuffer(FrameLimits limits, std::size_t batch_bytes)
    : limits_(limits), batch_(std::max<std::size_t>(batch_bytes, 8)) {}

// How much to hold before reading stops: a batch, or the whole frame at the front.
std::size_t FrameBuffer::target() const {
  std::size_t target = batch_;
  if (auto size = frame_size(view(), limits_); size && *size) target = std::max(target, **size);
  return std::min(target, bound());
}

// Room for up to `want` more bytes (at least a chunk's worth, or all of `want` when smaller).
// Held bytes move to the front only when the free tail is too short, and the storage grows
// once to what is wanted.
std::span<std::uint8_t> FrameBuffer::space(std::size_t want) {
  const std::size_t least = std::min(want, kChunk);
  if (capacity_ - end_ < least) {
    const std::size_t held_bytes = held();
    const std::size_t needed = held_bytes + std::max(want, kChunk);
    if (capacity_ < needed) {
      auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(needed);
      if (held_bytes > 0) std::memcpy(grown.get(), data_.get() + begin_, held_bytes);
      data_ = std::move(grown);
      capacity_ = needed;
    } else if (held_bytes > 0) {
      std::memmove(data_.get(), data_.get() + begin_, held_bytes);
    }
    begin_ = 0;
    end_ = held_bytes;
  }
  return {data_.get() + end_, std::min(capacity_ - end_, want)};
}

Result<FrameBuffer::ReadResult> FrameBuffer::read_from(int fd) {
  ReadResult result;
  for (std::size_t goal = target(); held() < goal; goal = target()) {
    const auto room = space(goal - held());
    const ssize_t n = ::recv(fd, room.data(), room.size(), MSG_DONTWAIT);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      result.bytes += static_cast<std::size_t>(n);
    } else if (n == 0) {
      result.closed = true;
      break;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else if (errno != EINTR) {
      return fail(ErrorCode::kUnavailable, std::strerror(errno));
    }
  }
  return result;
}

Result<std::optional<Message>> FrameBuffer::next() {
  KELP_ASSIGN_OR_RETURN(auto decoded, decode_frame(view(), limits_));
  if (!decoded) return std::optional<Message>();
  begin_ += decoded->consumed;
  if (begin_ == end_) {
    begin_ = end_ = 0;
    release_if_large();
  }
  return std::optional<Message>(std::move(decoded->message));
}

// Storage grown for one large frame is given back once that frame has been taken.
void FrameBuffer::release_if_large() {
  if (capacity_ <= std::max(batch_, kChunk) * 2) return;
  data_.reset();
  capacity_ = 0;
}

}  // namespace kelp::collab
