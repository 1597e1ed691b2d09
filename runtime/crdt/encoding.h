// Byte encoding under every CRDT format: LEB128 varints, zig-zag signed integers, length-prefixed
// byte strings, and a bounded reader that tells "need more bytes" from "malformed".
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/error.h"

namespace crdt {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

inline std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
inline std::int64_t unzigzag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

inline constexpr std::size_t kMaxVarintBytes = 10;

// How many bytes `uleb` takes for `v`.
inline constexpr std::size_t varint_size(std::uint64_t v) {
  std::size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

// Writes `v` as a varint at `at` (room for `kMaxVarintBytes`); returns the end.
inline std::uint8_t* put_uleb(std::uint8_t* at, std::uint64_t v) {
  while (v >= 0x80) {
    *at++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *at++ = static_cast<std::uint8_t>(v);
  return at;
}

// Writes `v` as 8 little-endian bytes at `at`; returns the end.
inline std::uint8_t* put_f64(std::uint8_t* at, double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) *at++ = static_cast<std::uint8_t>(bits >> (8 * i));
  return at;
}

// Reads a varint that this process wrote itself into memory it keeps (nothing to check).
inline std::uint64_t read_uleb_unchecked(const std::uint8_t*& at) {
  std::uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t byte = *at++;
    v |= std::uint64_t{byte & 0x7fu} << shift;
    if ((byte & 0x80) == 0) return v;
  }
}

// Appends encoded values to a byte buffer.
class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void uleb(std::uint64_t v) {
    if (v < 0x80) [[likely]] {
      out_.push_back(static_cast<std::uint8_t>(v));
      return;
    }
    uleb_long(v);
  }
  void sleb(std::int64_t v) { uleb(zigzag(v)); }
  void raw(ByteView bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void raw(std::string_view s) { raw(as_bytes(s)); }
  void str(std::string_view s) {
    uleb(s.size());
    raw(s);
  }
  void f64(double v);

  Bytes& bytes() { return out_; }
  const Bytes& bytes() const { return out_; }
  Bytes take() { return std::move(out_); }
  std::size_t size() const { return out_.size(); }

 private:
  void uleb_long(std::uint64_t v);

  Bytes out_;
};

// Writes encoded values into memory that the caller has sized for the longest possible output
// (the same calls as `Writer`, without a check or a reallocation per byte).
class SpanWriter {
 public:
  explicit SpanWriter(std::uint8_t* at) : p_(at) {}
  void u8(std::uint8_t v) { *p_++ = v; }
  void uleb(std::uint64_t v) { p_ = put_uleb(p_, v); }
  void sleb(std::int64_t v) { uleb(zigzag(v)); }
  void raw(ByteView bytes) {
    if (!bytes.empty()) std::memcpy(p_, bytes.data(), bytes.size());
    p_ += bytes.size();
  }
  void raw(std::string_view s) { raw(as_bytes(s)); }
  void str(std::string_view s) {
    uleb(s.size());
    raw(s);
  }
  void f64(double v) { p_ = put_f64(p_, v); }
  std::uint8_t* end() const { return p_; }

 private:
  std::uint8_t* p_;
};

// Reads encoded values from a byte view. Every read is bounded by the view: running out of
// bytes gives kMalformed with "truncated", and a varint longer than 64 bits gives kMalformed
// with "varint overflow". `need_more()` tells a truncated read apart for stream framing.
class Reader {
 public:
  explicit Reader(ByteView bytes) : bytes_(bytes) {}

  // The one-byte cases are inline: most fields of changes and saves are small.
  kelp::Result<std::uint8_t> u8() {
    if (pos_ < bytes_.size()) [[likely]] return bytes_[pos_++];
    return truncated();
  }
  kelp::Result<std::uint64_t> uleb() {
    if (pos_ < bytes_.size() && bytes_[pos_] < 0x80) [[likely]] return bytes_[pos_++];
    if (pos_ + 1 < bytes_.size() && bytes_[pos_ + 1] < 0x80) {
      const std::uint64_t v = (bytes_[pos_] & 0x7fu) | (std::uint64_t{bytes_[pos_ + 1]} << 7);
      pos_ += 2;
      return v;
    }
    return uleb_slow();
  }
  kelp::Result<std::int64_t> sleb();
  // A varint that must fit `limit` (inclusive); larger is kMalformed "value out of range".
  kelp::Result<std::uint64_t> uleb_max(std::uint64_t limit) {
    if (pos_ < bytes_.size() && bytes_[pos_] < 0x80 && bytes_[pos_] <= limit) [[likely]] {
      return bytes_[pos_++];
    }
    return uleb_max_slow(limit);
  }
  // The number of elements that follow, each at least `min_bytes` long: more than the bytes
  // that remain could hold is kMalformed "count exceeds the input". Checked by division, so a
  // count never grows an allocation past what the input can back.
  kelp::Result<std::uint64_t> count(std::size_t min_bytes) {
    return count_within(remaining() / min_bytes);
  }
  // The same against a bound the caller knows (bytes left in another column, say).
  kelp::Result<std::uint64_t> count_within(std::uint64_t limit) {
    if (pos_ < bytes_.size() && bytes_[pos_] < 0x80 && bytes_[pos_] <= limit) [[likely]] {
      return bytes_[pos_++];
    }
    return count_within_slow(limit);
  }
  kelp::Result<ByteView> raw(std::size_t n);
  // A length-prefixed byte string of at most `max_len` bytes.
  kelp::Result<std::string> str(std::size_t max_len);
  kelp::Result<double> f64();

  std::size_t remaining() const { return bytes_.size() - pos_; }
  std::size_t position() const { return pos_; }
  bool done() const { return pos_ == bytes_.size(); }
  // The last failure was a read past the end (the input may be the start of something longer).
  bool need_more() const { return need_more_; }

 private:
  kelp::Result<void> ensure(std::size_t n);
  std::unexpected<kelp::Error> truncated();
  kelp::Result<std::uint64_t> uleb_slow();
  kelp::Result<std::uint64_t> uleb_max_slow(std::uint64_t limit);
  kelp::Result<std::uint64_t> count_within_slow(std::uint64_t limit);

  ByteView bytes_;
  std::size_t pos_ = 0;
  bool need_more_ = false;
};

}  // namespace crdt
