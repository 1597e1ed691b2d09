/*
 * The out-of-line halves of the byte codec: the writers for multi-byte varints and doubles, and
 * the reader's bounds-checked slow paths. The inline readers in the header decode one- and
 * two-byte varints and fall back here without having consumed anything. Only `truncated` sets the
 * need-more flag; overflow and range failures return kMalformed without it.
 */
#include "runtime/crdt/encoding.h"

#include <bit>
#include <cstring>

namespace crdt {

using kelp::ErrorCode;
using kelp::fail;

// Reached only for values of 128 and up: encodes into a stack buffer sized for the longest varint,
// then appends just the bytes used.
void Writer::uleb_long(std::uint64_t v) {
  std::uint8_t buf[kMaxVarintBytes];
  out_.insert(out_.end(), buf, put_uleb(buf, v));
}

void Writer::f64(double v) {
  std::uint8_t buf[8];
  out_.insert(out_.end(), buf, put_f64(buf, v));
}

std::unexpected<kelp::Error> Reader::truncated() {
  need_more_ = true;
  return fail(ErrorCode::kMalformed, "truncated");
}

kelp::Result<void> Reader::ensure(std::size_t n) {
  if (remaining() < n) return truncated();
  return {};
}

kelp::Result<std::uint64_t> Reader::uleb_slow() {
  // Decodes from the current position, which the inline `uleb` leaves untouched when it falls back
  // here.
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    KELP_TRY(ensure(1));
    const std::uint8_t byte = bytes_[pos_++];
    const std::uint64_t part = byte & 0x7f;
    // Shifts run 0, 7, …, 63, so a tenth byte lands at 63 where one bit is left; a larger part
    // would lose bits (nine 0xff then 0x7f fails here).
    if (shift == 63 && part > 1) return fail(ErrorCode::kMalformed, "varint overflow");
    value |= part << shift;
    if ((byte & 0x80) == 0) return value;
  }
  // Reached when the tenth byte still has its continuation bit set.
  return fail(ErrorCode::kMalformed, "varint overflow");
}

kelp::Result<std::int64_t> Reader::sleb() {
  KELP_ASSIGN_OR_RETURN(auto v, uleb());
  return unzigzag(v);
}

kelp::Result<std::uint64_t> Reader::uleb_max_slow(std::uint64_t limit) {
  KELP_ASSIGN_OR_RETURN(auto v, uleb());
  if (v > limit) return fail(ErrorCode::kMalformed, "value out of range");
  return v;
}

kelp::Result<std::uint64_t> Reader::count_within_slow(std::uint64_t limit) {
  KELP_ASSIGN_OR_RETURN(auto n, uleb());
  if (n > limit) return fail(ErrorCode::kMalformed, "count exceeds the input");
  return n;
}

kelp::Result<ByteView> Reader::raw(std::size_t n) {
  KELP_TRY(ensure(n));
  ByteView out = bytes_.subspan(pos_, n);
  pos_ += n;
  return out;
}

kelp::Result<std::string> Reader::str(std::size_t max_len) {
  KELP_ASSIGN_OR_RETURN(auto len, uleb());
  if (len > max_len) return fail(ErrorCode::kMalformed, "string too long");
  KELP_ASSIGN_OR_RETURN(auto view, raw(static_cast<std::size_t>(len)));
  return std::string(reinterpret_cast<const char*>(view.data()), view.size());
}

kelp::Result<double> Reader::f64() {
  KELP_ASSIGN_OR_RETURN(auto view, raw(8));
  std::uint64_t bits = 0;
  // Assembles little-endian bytes as `put_f64` wrote them, whatever the host's byte order.
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(view[static_cast<std::size_t>(i)]) << (8 * i);
  return std::bit_cast<double>(bits);
}

}  // namespace crdt
