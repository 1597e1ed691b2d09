/*
 * Packs each column of a save with a byte-level run-length code, lays the set out as sizes
 * followed by packed bytes, and reads it back. Reading first takes every declared size and checks
 * the total against the remaining input, the 64-to-1 expansion ratio and the caller's limit; only
 * then does it reserve memory and expand. `skip_column_set` runs the same checks and steps over
 * the packed bytes. Expanded columns are concatenated into one caller-owned buffer, and each
 * returned reader views its own slice of it.
 */
#include "runtime/crdt/internal/columns.h"

#include <numeric>

namespace crdt::internal {

using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;

namespace {

// Runs shorter than this stay literal: a run token costs two bytes.
constexpr std::size_t kMinRun = 4;

// Literal token: an even header (length << 1) followed by the bytes themselves; an empty range
// writes nothing.
void flush_literals(Writer& out, ByteView col, std::size_t from, std::size_t to) {
  if (to == from) return;
  out.uleb((to - from) << 1);
  out.raw(col.subspan(from, to - from));
}

void rle_pack(Writer& out, ByteView col, std::size_t max_run) {
  std::size_t literal_start = 0, i = 0;
  while (i < col.size()) {
    std::size_t run = 1;
    while (i + run < col.size() && run < max_run && col[i + run] == col[i]) ++run;
    // For "aaaab": a run of 4 at i = 0 writes header 9 and 'a', and the final flush writes header
    // 2 and 'b'.
    if (run >= kMinRun) {
      flush_literals(out, col, literal_start, i);
      out.uleb((run << 1) | 1);
      out.u8(col[i]);
      literal_start = i + run;
    }
    i += run;
  }
  flush_literals(out, col, literal_start, col.size());
}

Result<void> rle_unpack(Reader& in, std::size_t expanded, Bytes& out) {
  const std::size_t end = out.size() + expanded;
  // Appends after whatever `out` already holds, so `end` counts from its current size. A
  // zero-length token or one that passes `end` is malformed, so each pass advances and the loop
  // never overshoots.
  while (out.size() < end) {
    KELP_ASSIGN_OR_RETURN(auto h, in.uleb());
    const auto n = h >> 1;
    if (n == 0 || n > end - out.size()) return fail(ErrorCode::kMalformed, "bad column run");
    if ((h & 1) != 0) {
      KELP_ASSIGN_OR_RETURN(auto byte, in.u8());
      out.insert(out.end(), static_cast<std::size_t>(n), byte);
    } else {
      KELP_ASSIGN_OR_RETURN(auto bytes, in.raw(static_cast<std::size_t>(n)));
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  return {};
}

std::vector<Writer> pack(std::span<const Writer> columns, std::size_t max_run) {
  std::vector<Writer> packed(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    rle_pack(packed[i], ByteView(columns[i].bytes()), max_run);
  }
  return packed;
}

// The declared sizes, before anything is allocated for them: the packed columns lie in what is
// left of the input, and their expansion stays within the run-length ratio and `limit`.
Result<void> check_sizes(std::span<const std::uint64_t> expanded, std::span<const std::uint64_t> packed,
                         std::size_t available, std::uint64_t limit) {
  const std::uint64_t total = std::reduce(expanded.begin(), expanded.end(), std::uint64_t{0});
  const std::uint64_t packed_total = std::reduce(packed.begin(), packed.end(), std::uint64_t{0});
  if (packed_total > available) return fail(ErrorCode::kMalformed, "columns run past the body");
  // A cut run is 192 copies from a 3-byte token (the two-byte varint 385 and the byte), exactly 64
  // to 1. Shorter runs and literals expand less, so sets written with cut runs pass this check.
  if (total > kMaxRunExpansion * packed_total) {
    return fail(ErrorCode::kMalformed, "columns expand beyond the run-length limits");
  }
  if (total > limit) return fail(ErrorCode::kMalformed, "columns too large for the save's size");
  return {};
}

}  // namespace

std::uint64_t expanded_size(std::span<const Writer> columns) {
  std::uint64_t n = 0;
  for (const auto& column : columns) n += column.size();
  return n;
}

void write_column_set(Writer& out, std::span<const Writer> columns, bool cut_runs) {
  // Whole runs compress best. Only when the ratio that `check_sizes` enforces would be exceeded is
  // the set packed again with runs cut, so every set written here passes the ratio check.
  auto packed = pack(columns, cut_runs ? kMaxColumnRun : SIZE_MAX);
  if (!cut_runs && expanded_size(columns) > kMaxRunExpansion * expanded_size(packed)) {
    packed = pack(columns, kMaxColumnRun);
  }
  out.uleb(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    out.uleb(columns[i].size());
    out.uleb(packed[i].size());
  }
  for (const auto& col : packed) out.raw(ByteView(col.bytes()));
}

namespace {

struct ColumnSizes {
  std::vector<std::uint64_t> expanded, packed;
};

Result<ColumnSizes> read_sizes(Reader& in, std::size_t count, std::uint64_t limit) {
  KELP_ASSIGN_OR_RETURN(auto declared, in.uleb());
  // The count is fixed by the caller's layout, so a different declared count fails instead of
  // allocating for it.
  if (declared != count) return fail(ErrorCode::kMalformed, "unknown column layout");
  ColumnSizes sizes{std::vector<std::uint64_t>(count), std::vector<std::uint64_t>(count)};
  for (std::size_t i = 0; i < count; ++i) {
    KELP_ASSIGN_OR_RETURN(sizes.expanded[i], in.uleb_max(kMaxColumnBytes));
    // Each packed size is bounded by what remains at that point; `check_sizes` then checks their
    // sum.
    KELP_ASSIGN_OR_RETURN(sizes.packed[i], in.uleb_max(in.remaining()));
  }
  KELP_TRY(check_sizes(sizes.expanded, sizes.packed, in.remaining(), limit));
  return sizes;
}

}  // namespace

Result<std::uint64_t> skip_column_set(Reader& in, std::size_t count, std::uint64_t limit) {
  KELP_ASSIGN_OR_RETURN(auto sizes, read_sizes(in, count, limit));
  // Steps over all packed bytes in one read; `check_sizes` has already checked that the input
  // holds them.
  KELP_TRY(in.raw(static_cast<std::size_t>(
      std::reduce(sizes.packed.begin(), sizes.packed.end(), std::uint64_t{0}))));
  return std::reduce(sizes.expanded.begin(), sizes.expanded.end(), std::uint64_t{0});
}

Result<std::vector<Reader>> read_column_set(Reader& in, std::size_t count, std::uint64_t limit,
                                            Bytes& storage) {
  KELP_ASSIGN_OR_RETURN(auto sizes, read_sizes(in, count, limit));
  const auto& expanded = sizes.expanded;
  const auto& packed = sizes.packed;
  storage.clear();
  // One allocation for the checked total, which is at most `limit`.
  storage.reserve(static_cast<std::size_t>(std::reduce(expanded.begin(), expanded.end(), std::uint64_t{0})));
  for (std::size_t i = 0; i < count; ++i) {
    KELP_ASSIGN_OR_RETURN(auto view, in.raw(static_cast<std::size_t>(packed[i])));
    Reader column(view);
    KELP_TRY(rle_unpack(column, static_cast<std::size_t>(expanded[i]), storage));
    // The packed bytes must be used up exactly; bytes left over once the declared expanded size is
    // reached are malformed.
    if (!column.done()) return fail(ErrorCode::kMalformed, "bad column run");
  }
  std::vector<Reader> readers;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The views are taken only after all expansion, when `storage` no longer grows; they stay
    // valid until `storage` is changed or freed.
    readers.emplace_back(ByteView(storage).subspan(at, static_cast<std::size_t>(expanded[i])));
    at += static_cast<std::size_t>(expanded[i]);
  }
  return readers;
}

}  // namespace crdt::internal
