// Column sets of a whole save: each field of many records in its own byte stream, run-length
// coded (a varint h: odd, a run of h >> 1 copies of the next byte; even, h >> 1 literal bytes),
// laid out as a count, each column's expanded and packed size, then the packed columns. Most
// columns hold long runs of one byte, and collapsing those before zlib sees them makes
// compression several times faster.
// Reading checks every declared size against the bytes that back it before allocating.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/crdt/encoding.h"

namespace crdt::internal {

// Run-length decoding expands the packed columns by at most this much in total. Runs cut at
// `kMaxColumnRun` copies (a 3-byte token) keep every column set within it.
inline constexpr std::uint64_t kMaxRunExpansion = 64;
inline constexpr std::size_t kMaxColumnRun = 3 * kMaxRunExpansion;
// The columns of one save never exceed this.
inline constexpr std::uint64_t kMaxColumnBytes = 1ull << 30;

std::uint64_t expanded_size(std::span<const Writer> columns);

// Writes the column set. Runs stay whole unless `cut_runs`, or unless the set would then expand
// past `kMaxRunExpansion` (only columns that are mostly long runs come near); they are then
// cut at `kMaxColumnRun` copies, which zlib folds into almost nothing again.
void write_column_set(Writer& out, std::span<const Writer> columns, bool cut_runs);

// Reads a set of exactly `count` columns expanding to at most `limit` bytes, into `storage`
// (which must outlive the readers); kMalformed for a set that declares more than it backs.
kelp::Result<std::vector<Reader>> read_column_set(Reader& in, std::size_t count,
                                                  std::uint64_t limit, Bytes& storage);

// Checks the sizes a column set declares like `read_column_set` and steps over it without
// expanding it; gives the bytes it would expand to.
kelp::Result<std::uint64_t> skip_column_set(Reader& in, std::size_t count, std::uint64_t limit);

}  // namespace crdt::internal
