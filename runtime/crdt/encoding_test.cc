/*
 * Round-trip and failure tests for the varint, zig-zag, string and double codecs of `Writer` and
 * `Reader`.
 */
#include "runtime/crdt/encoding.h"

#include <gtest/gtest.h>

#include <limits>

namespace crdt {
namespace {

TEST(Encoding, VarintsRoundTrip) {
  // Covers the one-byte boundary (127/128), a two-byte value, and the maximum, which takes ten
  // bytes and reaches the shift-63 case.
  const std::uint64_t unsigned_cases[] = {0, 1, 127, 128, 300, 1ull << 35,
                                          std::numeric_limits<std::uint64_t>::max()};
  // The int64 extremes zig-zag to the two largest unsigned values and must come back unchanged.
  const std::int64_t signed_cases[] = {0, -1, 1, -64, 64, std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max()};
  Writer w;
  for (auto v : unsigned_cases) w.uleb(v);
  for (auto v : signed_cases) w.sleb(v);
  // Non-ASCII text: the length prefix counts bytes, not characters.
  w.str("héllo");
  w.f64(-2.5);
  Reader r(ByteView(w.bytes()));
  for (auto v : unsigned_cases) EXPECT_EQ(r.uleb().value(), v);
  for (auto v : signed_cases) EXPECT_EQ(r.sleb().value(), v);
  EXPECT_EQ(r.str(100).value(), "héllo");
  EXPECT_EQ(r.f64().value(), -2.5);
  EXPECT_TRUE(r.done());
}

TEST(Encoding, TruncationIsNeedMoreAndOverflowIsMalformed) {
  // Two continuation bytes and then nothing: a read past the end, so need_more is set.
  const std::uint8_t truncated[] = {0x80, 0x80};
  Reader t{ByteView(truncated)};
  auto v = t.uleb();
  ASSERT_FALSE(v);
  EXPECT_TRUE(t.need_more());
  EXPECT_EQ(v.error().message(), "truncated");

  // Ten bytes that end properly, but the last carries more than the one bit left at shift 63:
  // malformed, with need_more left false.
  const std::uint8_t overflow[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
  Reader o{ByteView(overflow)};
  auto w = o.uleb();
  ASSERT_FALSE(w);
  EXPECT_FALSE(o.need_more());
  EXPECT_EQ(w.error().code(), kelp::ErrorCode::kMalformed);
  EXPECT_EQ(w.error().message(), "varint overflow");

  // Declares five bytes but backs two: with a maximum of 100 the raw read truncates, and with 4
  // the length check fails first.
  const std::uint8_t long_string[] = {0x05, 'a', 'b'};
  Reader s{ByteView(long_string)};
  EXPECT_EQ(s.str(100).error().message(), "truncated");
  Reader s2{ByteView(long_string)};
  EXPECT_EQ(s2.str(4).error().message(), "string too long");
}

}  // namespace
}  // namespace crdt
