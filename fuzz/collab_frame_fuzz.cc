// The collaboration link's frame decoder on arbitrary bytes: an error, a request for more bytes,
// or a message that encodes and decodes again.
#include <cstdint>
#include <cstdlib>

#include "runtime/collab/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = kelp::collab::decode_frame(std::span(data, size));
  if (!decoded || !decoded->has_value()) return 0;
  if ((*decoded)->consumed > size) std::abort();
  const auto again = kelp::collab::encode_frame((*decoded)->message);
  auto round = kelp::collab::decode_frame(again);
  if (!round || !round->has_value() || (*round)->message.body.index() != (*decoded)->message.body.index()) {
    std::abort();
  }
  return 0;
}
