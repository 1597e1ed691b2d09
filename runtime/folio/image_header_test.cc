// Image sizes from JPEG and PNG headers: the segments a JPEG may hold before its frame header,
// and damaged or truncated headers refused rather than read past.
#include "runtime/folio/image_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/folio/blobstore.h"

namespace folio::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins byte strings for the cases; `a` is taken by value and extended.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The start-of-image marker alone; each case appends segments after it.
const Bytes kSoi = {0xFF, 0xD8};

// A segment with its marker, its length and `body`.
Bytes segment(std::uint8_t marker, const Bytes& body) {
  // The length field counts its own two bytes, so a 9-byte body gets length 11, written high byte
  // first.
  const auto length = body.size() + 2;
  return Bytes{0xFF, marker, static_cast<std::uint8_t>(length >> 8),
               static_cast<std::uint8_t>(length & 0xFF)} +
         body;
}

// A frame header: precision 8, `height` by `width`, one component.
Bytes frame(std::uint8_t marker, std::uint16_t height, std::uint16_t width) {
  // The body puts height before width, which `jpeg_size` reads 3 and 5 bytes past the start of the
  // length field.
  return segment(marker, {8, static_cast<std::uint8_t>(height >> 8),
                          static_cast<std::uint8_t>(height & 0xFF),
                          static_cast<std::uint8_t>(width >> 8),
                          static_cast<std::uint8_t>(width & 0xFF), 1, 1, 0x11, 0});
}

// A signature and a 13-byte header chunk named `chunk` holding `width` and `height` big-endian;
// `png_size` reads only the first 24 bytes, so the bytes after them only fill out the chunk.
Bytes png(std::uint32_t width, std::uint32_t height, const std::string& chunk = "IHDR") {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  for (const char c : chunk) out.push_back(static_cast<std::uint8_t>(c));
  for (const std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return out + Bytes{8, 2, 0, 0, 0, 0, 0, 0, 0};
}

TEST(ImageHeader, JpegSizeIsTheFirstFrameHeadersBeforeTheScan) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<PixelSize> size;
  };
  // Neither is a frame header: E1 lies outside the SOF range and C4 is excluded from it, so
  // `jpeg_size` skips both by their lengths.
  const Bytes app1 = segment(0xE1, Bytes(40, 'x'));
  const Bytes dht = segment(0xC4, Bytes(20, 0));
  // Some traces: FF FF FF D0 passes fill bytes to a restart marker, which has no length. A length
  // of FF FF runs past the bytes left, and a length of 1 is below 2. The cut-short frame has
  // length 5, under the 7 a header needs, while a five-byte body gives exactly 7. FF D8 FF ends
  // inside the fill bytes. The 00 12 after a segment are passed over while looking for FF.
  const Case cases[] = {
      {"baseline", kSoi + frame(0xC0, 30, 40), PixelSize{40, 30}},
      {"progressive, after EXIF and a Huffman table", kSoi + app1 + dht + frame(0xC2, 2, 65535),
       PixelSize{65535, 2}},
      {"fill bytes and a restart marker before the frame",
       kSoi + Bytes{0xFF, 0xFF, 0xFF, 0xD0} + frame(0xC1, 7, 9), PixelSize{9, 7}},
      {"the scan before any frame", kSoi + segment(0xDA, {1, 2, 3}) + frame(0xC0, 3, 3),
       std::nullopt},
      {"the end of the image first", kSoi + Bytes{0xFF, 0xD9} + frame(0xC0, 3, 3), std::nullopt},
      {"a height left to the scan", kSoi + frame(0xC0, 0, 40), std::nullopt},
      {"a segment longer than the bytes", kSoi + Bytes{0xFF, 0xE1, 0xFF, 0xFF, 1, 2},
       std::nullopt},
      {"a length below its own two bytes", kSoi + Bytes{0xFF, 0xE1, 0, 1} + frame(0xC0, 3, 3),
       std::nullopt},
      {"a frame header cut short", kSoi + segment(0xC0, {8, 0, 3}), std::nullopt},
      {"stray bytes between segments", kSoi + app1 + Bytes{0x00, 0x12} + frame(0xC0, 3, 5),
       PixelSize{5, 3}},
      {"frame-shaped JPG and DAC segments first",
       kSoi + frame(0xC8, 9, 9) + frame(0xCC, 8, 8) + frame(0xC3, 3, 5), PixelSize{5, 3}},
      {"the shortest frame header", kSoi + segment(0xC0, {8, 0, 3, 0, 4}), PixelSize{4, 3}},
      {"the start of image alone", Bytes{0xFF, 0xD8, 0xFF}, std::nullopt},
      {"a PNG", png(3, 2), std::nullopt},
  };
  // The case name goes into the failure message.
  for (const auto& c : cases) {
    EXPECT_EQ(jpeg_size(crdt::ByteView(c.bytes)), c.size) << c.name;
  }
}

TEST(ImageHeader, PngSizeIsItsHeaderChunksWithinTheFormatsLimit) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<PixelSize> size;
  };
  // 0x7FFF'FFFF is the largest side `png_size` accepts; the first 20 bytes of this image are also
  // the truncated case.
  const auto whole = png(0x7FFF'FFFF, 1);
  // Twenty bytes fall short of the 24 the header needs, and "tEXt" fails the chunk-type check.
  const Case cases[] = {
      {"small", png(3, 2), PixelSize{3, 2}},
      {"the largest side", whole, PixelSize{0x7FFF'FFFF, 1}},
      {"a side past 2^31 - 1", png(0x8000'0000, 1), std::nullopt},
      {"a zero side", png(0, 5), std::nullopt},
      {"another chunk first", png(3, 2, "tEXt"), std::nullopt},
      {"cut inside the header", Bytes(whole.begin(), whole.begin() + 20), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(png_size(crdt::ByteView(c.bytes)), c.size) << c.name;
  }
  EXPECT_EQ(format_of(crdt::ByteView(png(1, 1))), Format::kPng);
  EXPECT_EQ(format_of(crdt::ByteView(kSoi + frame(0xC0, 1, 1))), Format::kJpeg);
  EXPECT_EQ(format_of(crdt::ByteView(Bytes{'G', 'I', 'F', '8'})), Format::kOther);
}

// The blob store reports these sizes for JPEG and PNG, and nothing for damaged ones.
TEST(ImageHeader, TheBlobStoreSniffsThroughTheHeaders) {
  // `frame` takes height before width, so 30 by 40 comes back as width 40, height 30.
  const auto jpeg = kSoi + segment(0xE1, Bytes(8, 0)) + frame(0xC0, 30, 40);
  EXPECT_EQ(blobstore::sniff(crdt::ByteView(jpeg)), (blobstore::Dimensions{40, 30}));
  // Twelve bytes end inside the E1 segment: its length of 10 is more than the 8 bytes left from
  // the length field on.
  const auto cut = Bytes(jpeg.begin(), jpeg.begin() + 12);
  EXPECT_EQ(blobstore::sniff(crdt::ByteView(cut)), std::nullopt);
  EXPECT_EQ(blobstore::sniff(crdt::ByteView(png(3, 2))), (blobstore::Dimensions{3, 2}));
  // A JPEG behind a fill byte is not one here, and no other reader takes it for one.
  const auto hidden = Bytes{0xFF} + kSoi + segment(0xC4, Bytes(20, 0xFF)) + frame(0xC0, 3, 3);
  EXPECT_EQ(blobstore::sniff(crdt::ByteView(hidden)), std::nullopt);
  // Headers that give no positive size are no size.
  for (const std::string text : {"P5  ", "P6\n99999999999 1\n255\n",
                                 "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y -5 +X -7\n"}) {
    const Bytes bytes(text.begin(), text.end());
    EXPECT_EQ(blobstore::sniff(crdt::ByteView(bytes)), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace folio::image
