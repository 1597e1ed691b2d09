// Frames: one message of the collaboration link as one Cap'n Proto stream message (segment
// table and segments). This is the only place that knows Cap'n Proto; its exceptions end here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/collab/messages.h"

namespace kelp::collab {

struct FrameLimits {
  std::size_t max_frame_bytes = 256u << 20;  // a whole document with its images fits
  std::uint32_t max_segments = 512;
  int nesting_limit = 64;
};

std::vector<std::uint8_t> encode_frame(const Message& message);

struct Decoded {
  Message message;
  std::size_t consumed = 0;  // bytes of `buffer` the frame took
};

// The size of the frame at the start of `buffer`, read from its segment table: nothing while the
// table itself is incomplete, kMalformed for a table that breaks the limits.
kelp::Result<std::optional<std::size_t>> frame_size(std::span<const std::uint8_t> buffer,
                                                    const FrameLimits& limits = {});

// Decodes the frame at the start of `buffer`: nothing when the buffer holds only part of it
// (read more), kMalformed for a frame that breaks the limits or does not decode as a message
// (JSON fields are read with kelp::json's limits). A buffer aligned to 8 bytes is read in place;
// any other is first copied. The message owns its data; `buffer` may change afterwards.
kelp::Result<std::optional<Decoded>> decode_frame(std::span<const std::uint8_t> buffer,
                                                  const FrameLimits& limits = {});

}  // namespace kelp::collab
