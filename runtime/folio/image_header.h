// The pixel size of a JPEG or PNG image, read from its headers alone: a JPEG's frame header (the
// first SOFn segment before the scan) and a PNG's IHDR chunk. Image bytes come from files and
// peers, so every length is checked against the bytes before it is followed, and nothing is
// decoded.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/crdt/encoding.h"

namespace folio::image {

enum class Format { kJpeg, kPng, kOther };

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// JPEG by its start-of-image marker (FF D8 FF), PNG by its eight-byte signature.
Format format_of(crdt::ByteView bytes);

// The size a JPEG's frame header gives; nothing when no frame header precedes the scan, a segment
// runs past the bytes, or a side is 0 (a height left for later in the scan is not read).
std::optional<PixelSize> jpeg_size(crdt::ByteView bytes);

// The size a PNG's IHDR chunk gives; nothing without a signature and a complete IHDR first, or
// when a side is 0 or past 2^31 - 1, as the format allows.
std::optional<PixelSize> png_size(crdt::ByteView bytes);

}  // namespace folio::image
