#include "runtime/folio/image_header.h"

#include <algorithm>
#include <array>

namespace folio::image {

namespace {

constexpr std::array<std::uint8_t, 3> kJpegMagic = {0xFF, 0xD8, 0xFF};
constexpr std::array<std::uint8_t, 8> kPngMagic = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kPngSideLimit = 0x7FFF'FFFF;

template <std::size_t N>
bool starts_with(crdt::ByteView bytes, const std::array<std::uint8_t, N>& magic) {
  return bytes.size() >= N && std::equal(magic.begin(), magic.end(), bytes.begin());
}

std::uint32_t big_endian(crdt::ByteView bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[at + i];
  return value;
}

// Markers that stand alone, without a length: TEM, RST0-7, SOI.
bool standalone(std::uint8_t marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
}

// SOF0-15, less DHT (C4), JPG (C8) and DAC (CC), which share the range.
bool frame_header(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

Format format_of(crdt::ByteView bytes) {
  if (starts_with(bytes, kJpegMagic)) return Format::kJpeg;
  if (starts_with(bytes, kPngMagic)) return Format::kPng;
  return Format::kOther;
}

std::optional<PixelSize> jpeg_size(crdt::ByteView bytes) {
  if (!starts_with(bytes, kJpegMagic)) return std::nullopt;
  std::size_t at = 2;
  while (at < bytes.size()) {
    // Stray bytes between segments are passed over, as decoders do; any number of 0xFF fill
    // bytes may precede a marker.
    while (at < bytes.size() && bytes[at] != 0xFF) ++at;
    while (at < bytes.size() && bytes[at] == 0xFF) ++at;
    if (at >= bytes.size()) return std::nullopt;
    const std::uint8_t marker = bytes[at++];
    if (marker == 0x00 || standalone(marker)) continue;
    // The end of the image or the start of the scan before any frame header: no size here.
    if (marker == 0xD9 || marker == 0xDA || bytes.size() - at < 2) return std::nullopt;
    const std::size_t length = big_endian(bytes, at, 2);
    if (length < 2 || length > bytes.size() - at) return std::nullopt;
    if (frame_header(marker)) {
      // Precision (1 byte), height (2), width (2).
      if (length < 7) return std::nullopt;
      const PixelSize size{big_endian(bytes, at + 5, 2), big_endian(bytes, at + 3, 2)};
      if (size.width == 0 || size.height == 0) return std::nullopt;
      return size;
    }
    at += length;
  }
  return std::nullopt;
}

std::optional<PixelSize> png_size(crdt::ByteView bytes) {
  // Signature (8), IHDR's length (4, always 13) and type (4), then width and height.
  constexpr std::size_t kHeader = 8 + 4 + 4 + 8;
  if (!starts_with(bytes, kPngMagic) || bytes.size() < kHeader) return std::nullopt;
  if (big_endian(bytes, 8, 4) != 13 || !std::equal(bytes.begin() + 12, bytes.begin() + 16,
                                                   std::begin("IHDR"))) {
    return std::nullopt;
  }
  const PixelSize size{big_endian(bytes, 16, 4), big_endian(bytes, 20, 4)};
  if (size.width == 0 || size.height == 0 || size.width > kPngSideLimit ||
      size.height > kPngSideLimit) {
    return std::nullopt;
  }
  return size;
}

}  // namespace folio::image
