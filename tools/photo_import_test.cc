// Reading image files into photographs: the sample folder as its headers and EXIF give it, EXIF
// written case by case (times, places, damage), and the files that are refused.
#include "tools/photo_import.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kelp_room {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// KELP_SOURCE_DIR is used when set; otherwise the path is taken relative to the working directory.
fs::path sample_folder() {
  const char* root = std::getenv("KELP_SOURCE_DIR");
  return fs::path(root != nullptr ? root : ".") / "tools/sample/photos";
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Writes under the test temp directory, overwriting any earlier file of that name. The temporary
// ofstream is closed at the end of the statement, so the file is complete before its path is
// returned.
fs::path scratch(const std::string& name, const Bytes& bytes) {
  const auto dir = fs::path(::testing::TempDir()) / "photo-import";
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return dir / name;
}

// ---- EXIF written by hand: a little-endian TIFF with IFD0, and an Exif and a GPS IFD behind
// their pointers when they hold entries.

constexpr std::uint16_t kAscii = 2, kLong = 4, kRational = 5;
constexpr std::uint16_t kDateTime = 0x0132, kDateTimeOriginal = 0x9003;
constexpr std::uint16_t kExifPointer = 0x8769, kGpsPointer = 0x8825;
constexpr std::uint16_t kLatRef = 1, kLat = 2, kLonRef = 3, kLon = 4;

// One directory entry before layout: the value bytes go inline or into the data area, depending on
// their length.
struct Tag {
  std::uint16_t tag, type;
  std::uint32_t count;
  Bytes value;
};

// Little-endian writers, which match the "II" byte order in the TIFF header.
void put16(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Text with its NUL, or without one (`nul` false), as some cameras write it.
Tag text(std::uint16_t tag, const std::string& value, bool nul = true) {
  Bytes bytes(value.begin(), value.end());
  if (nul) bytes.push_back(0);
  return Tag{tag, kAscii, static_cast<std::uint32_t>(bytes.size()), bytes};
}

Tag rationals(std::uint16_t tag,
              const std::vector<std::pair<std::uint32_t, std::uint32_t>>& parts) {
  Tag t{tag, kRational, static_cast<std::uint32_t>(parts.size()), {}};
  for (const auto& [num, den] : parts) {
    put32(t.value, num);
    put32(t.value, den);
  }
  return t;
}

// ifd0 is taken by value, so the pointer tags appended here never touch the caller's list.
Bytes tiff(std::vector<Tag> ifd0, const std::vector<Tag>& exif, const std::vector<Tag>& gps) {
  std::vector<const std::vector<Tag>*> subs;
  if (!exif.empty()) {
    ifd0.push_back({kExifPointer, kLong, 1, {}});
    subs.push_back(&exif);
  }
  if (!gps.empty()) {
    ifd0.push_back({kGpsPointer, kLong, 1, {}});
    subs.push_back(&gps);
  }
  std::vector<const std::vector<Tag>*> ifds = {&ifd0};
  ifds.insert(ifds.end(), subs.begin(), subs.end());
  std::vector<std::uint32_t> at;
  // IFDs start right after the 8-byte header, and each takes 2 + 12 per entry + 4 bytes. For
  // example, an IFD0 holding DateTime and the Exif pointer takes 2 + 24 + 4 = 30 bytes, so the
  // Exif IFD starts at 38.
  std::uint32_t pos = 8;
  for (const auto* ifd : ifds) {
    at.push_back(pos);
    pos += static_cast<std::uint32_t>(2 + 12 * ifd->size() + 4);
  }
  std::size_t next_sub = 1;
  for (auto& t : ifd0) {
    // Pointers are appended to ifd0 in the same order, Exif then GPS, as their IFDs are added to
    // subs, so next_sub lines each pointer up with its target.
    if (t.tag == kExifPointer || t.tag == kGpsPointer) put32(t.value, at[next_sub++]);
  }
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0}, data;
  for (const auto* ifd : ifds) {
    put16(out, static_cast<std::uint32_t>(ifd->size()));
    for (const auto& t : *ifd) {
      put16(out, t.tag);
      put16(out, t.type);
      put32(out, t.count);
      // Values of four bytes or fewer sit zero-padded in the entry itself. Longer values go to the
      // data area after the last IFD, at offset pos + data.size(); for example, "2012:11:04
      // 05:42:02" with its NUL is 20 bytes and goes there.
      if (t.value.size() <= 4) {
        Bytes inline_value = t.value;
        inline_value.resize(4, 0);
        out.insert(out.end(), inline_value.begin(), inline_value.end());
      } else {
        put32(out, static_cast<std::uint32_t>(pos + data.size()));
        data.insert(data.end(), t.value.begin(), t.value.end());
      }
    }
    // Each IFD ends with a next-IFD offset of zero, so there is no chain beyond it.
    put32(out, 0);
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// f1.jpg (40x80) with its own EXIF segment replaced by one holding `payload` after the Exif
// header.
Bytes jpeg_with_exif(const Bytes& payload) {
  const Bytes f1 = read_file(sample_folder() / "f1.jpg");
  std::size_t rest = 2;
  // If the segment right after the JPEG start marker is APP1, it is skipped using its big-endian
  // length, which counts its own two length bytes but not the marker; otherwise only the start
  // marker is dropped.
  if (f1.size() > 4 && f1[2] == 0xFF && f1[3] == 0xE1) rest = 4 + (f1[4] << 8 | f1[5]);
  Bytes out = {0xFF, 0xD8, 0xFF, 0xE1};
  // The length field counts itself (2), the "Exif\0\0" header (6) and the payload. An empty
  // payload gives 8.
  const std::size_t length = 2 + 6 + payload.size();
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length & 0xFF));
  for (char c : std::string("Exif\0\0", 6)) out.push_back(static_cast<std::uint8_t>(c));
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), f1.begin() + static_cast<std::ptrdiff_t>(rest), f1.end());
  return out;
}

// EXPECT rather than ASSERT, so a failed import records the error and hands back an empty photo,
// and the case loop goes on.
photos::LibraryPhoto photo_of(const Bytes& jpeg) {
  auto photo = photo_from_bytes("x.jpg", "/p/x.jpg", crdt::ByteView(jpeg));
  EXPECT_TRUE(photo.has_value()) << photo.error().report();
  return photo ? *photo : photos::LibraryPhoto{};
}

// ---- The sample folder.

TEST(PhotoImport, TheSampleFolderGivesEachImageItsSizeTimeAndPlace) {
  struct Expected {
    std::string name;
    std::uint32_t width, height;
    std::optional<std::string> captured_at;
    std::optional<std::pair<double, double>> place;
  };
  // Listed in byte order of file name, the order import_photo_folder returns.
  const Expected expected[] = {
      // Its IFD chain loops back on itself: libexif stops, keeping what it read first.
      {"damaged_exif.jpg", 8, 8, "2007-05-10T19:04:16", std::nullopt},
      {"f1.jpg", 40, 80, "2012-11-04T05:42:02", std::nullopt},
      {"f6.jpg", 80, 40, "2012-11-04T05:42:32", std::nullopt},
      {"f8.jpg", 80, 40, "2012-11-04T05:42:32", std::nullopt},
      // GPS degrees written as text, not rationals: no place. Its time has no NUL.
      {"geo_as_text.jpg", 205, 102, "2014-04-26T19:09:19", std::nullopt},
      // DateTimeOriginal (2003) wins over DateTime (2005).
      {"sample1.jpg", 500, 375, "2003-11-23T18:07:37",
       std::pair{39 + 54 / 60.0 + 56 / 3600.0, 116 + 23 / 60.0 + 27 / 3600.0}},
      {"stockholm.jpg", 205, 102, "2014-09-01T15:03:47",
       std::pair{59 + 19 / 60.0 + 57.17 / 3600.0, 18 + 3 / 60.0 + 53.79 / 3600.0}},
  };
  // Runs with the default 64 MiB limit.
  const auto folder = import_photo_folder(sample_folder());
  ASSERT_TRUE(folder.has_value()) << folder.error().report();
  ASSERT_EQ(folder->photos.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& want = expected[i];
    const auto& got = folder->photos[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.image.name, want.name);
    // The path the import records is the absolute, normalised one, not the one passed in.
    EXPECT_EQ(got.image.path,
              (fs::absolute(sample_folder()) / want.name).lexically_normal().string());
    EXPECT_EQ(got.image.width, want.width);
    EXPECT_EQ(got.image.height, want.height);
    ASSERT_TRUE(got.image.content.has_value());
    EXPECT_EQ(got.id, "photos.photo:" + *got.image.content);
    EXPECT_EQ(got.captured_at, want.captured_at);
    ASSERT_EQ(got.location.has_value(), want.place.has_value());
    if (!want.place) continue;
    EXPECT_NEAR(got.location->latitude, want.place->first, 1e-9);
    EXPECT_NEAR(got.location->longitude, want.place->second, 1e-9);
    EXPECT_EQ(got.location->provenance, (photos::LocationProvenance{"exif", "shared"}));
    EXPECT_EQ(got.location->label, std::nullopt);
  }
  // The content reference is the file's SHA-256, as sha256sum gives it.
  EXPECT_EQ(folder->photos[5].image.content,
            "c3034419772b425134fd69f5cdc43143038b36c9202d8a93ca74d207da09aa2e");
  // The folder's one non-image file is refused with a bare reason; folder import adds no "import
  // <path>" context.
  ASSERT_EQ(folder->skipped.size(), 1u);
  EXPECT_EQ(folder->skipped[0].name, "LICENSE");
  EXPECT_EQ(folder->skipped[0].error.code(), kelp::ErrorCode::kMalformed);
  EXPECT_EQ(folder->skipped[0].error.message(), "not a JPEG or PNG image");
}

// ---- EXIF case by case.

TEST(PhotoImport, CaptureTimeIsTheOriginalElseTheFileTimeInTheLibrarysForm) {
  struct Case {
    const char* name;
    std::vector<Tag> ifd0, exif;
    std::optional<std::string> captured_at;
  };
  // "a date written as a number" stores LONG data, which ascii() rejects by its format before any
  // parsing.
  const Case cases[] = {
      {"original wins",
       {text(kDateTime, "2005:07:02 10:38:28")},
       {text(kDateTimeOriginal, "2003:11:23 18:07:37")},
       "2003-11-23T18:07:37"},
      {"file time alone", {text(kDateTime, "2012:11:04 05:42:02")}, {}, "2012-11-04T05:42:02"},
      {"an unset original falls back",
       {text(kDateTime, "2012:11:04 05:42:02")},
       {text(kDateTimeOriginal, "0000:00:00 00:00:00")},
       "2012-11-04T05:42:02"},
      {"far future", {}, {text(kDateTimeOriginal, "2099:08:12 19:59:29")}, "2099-08-12T19:59:29"},
      {"no NUL",
       {},
       {text(kDateTimeOriginal, "2014:04:26 19:09:19", false)},
       "2014-04-26T19:09:19"},
      {"not a date", {text(kDateTime, "\xe0\xef")}, {}, std::nullopt},
      {"a time past midnight", {text(kDateTime, "2012:11:04 24:00:00")}, {}, std::nullopt},
      {"a date written as a number", {Tag{kDateTime, kLong, 1, {1, 2, 3, 4}}}, {}, std::nullopt},
  };
  // Each case builds a fresh JPEG around its own TIFF with no GPS IFD, so only the time varies.
  for (const auto& c : cases) {
    EXPECT_EQ(photo_of(jpeg_with_exif(tiff(c.ifd0, c.exif, {}))).captured_at, c.captured_at)
        << c.name;
  }
}

TEST(PhotoImport, PlaceIsTheGpsPositionSignedByItsReferences) {
  using Dms = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // 40°30'0" is 40.5, and 73 + 58/60 + 30/3600 is 73.975.
  const Dms lat = {{40, 1}, {30, 1}, {0, 1}}, lon = {{73, 1}, {58, 1}, {30, 1}};
  struct Case {
    const char* name;
    std::vector<Tag> gps;
    std::optional<std::pair<double, double>> place;
  };
  // "minutes that push past 180" sums to 179 + 120/60 = 181, and "one second past the pole" to 90
  // + 1/3600; both fail valid_location. "degrees alone" fails the three-component check.
  const Case cases[] = {
      {"north east",
       {text(kLatRef, "N"), rationals(kLat, lat), text(kLonRef, "E"), rationals(kLon, lon)},
       std::pair{40.5, 73.975}},
      {"south west",
       {text(kLatRef, "S"), rationals(kLat, lat), text(kLonRef, "W"), rationals(kLon, lon)},
       std::pair{-40.5, -73.975}},
      {"fractional seconds",
       {text(kLatRef, "N"), rationals(kLat, {{59, 1}, {19, 1}, {5717, 100}}), text(kLonRef, "E"),
        rationals(kLon, {{18, 1}, {3, 1}, {5379, 100}})},
       std::pair{59 + 19 / 60.0 + 57.17 / 3600.0, 18 + 3 / 60.0 + 53.79 / 3600.0}},
      {"the pole itself",
       {text(kLatRef, "S"), rationals(kLat, {{90, 1}, {0, 1}, {0, 1}}), text(kLonRef, "W"),
        rationals(kLon, {{180, 1}, {0, 1}, {0, 1}})},
       std::pair{-90.0, -180.0}},
      {"no latitude reference",
       {rationals(kLat, lat), text(kLonRef, "E"), rationals(kLon, lon)},
       std::nullopt},
      {"an unknown reference",
       {text(kLatRef, "X"), rationals(kLat, lat), text(kLonRef, "E"), rationals(kLon, lon)},
       std::nullopt},
      {"a zero denominator",
       {text(kLatRef, "N"), rationals(kLat, {{40, 0}, {30, 1}, {0, 1}}), text(kLonRef, "E"),
        rationals(kLon, lon)},
       std::nullopt},
      {"one second past the pole",
       {text(kLatRef, "N"), rationals(kLat, {{90, 1}, {0, 1}, {1, 1}}), text(kLonRef, "E"),
        rationals(kLon, lon)},
       std::nullopt},
      {"minutes that push past 180",
       {text(kLatRef, "N"), rationals(kLat, lat), text(kLonRef, "E"),
        rationals(kLon, {{179, 1}, {120, 1}, {0, 1}})},
       std::nullopt},
      {"degrees alone",
       {text(kLatRef, "N"), rationals(kLat, {{40, 1}}), text(kLonRef, "E"), rationals(kLon, lon)},
       std::nullopt},
      {"degrees as text",
       {text(kLatRef, "N"), text(kLat, "40,30,0"), text(kLonRef, "E"), rationals(kLon, lon)},
       std::nullopt},
  };
  // The Exif IFD and IFD0 are empty here, so only the GPS IFD is written.
  for (const auto& c : cases) {
    const auto photo = photo_of(jpeg_with_exif(tiff({}, {}, c.gps)));
    ASSERT_EQ(photo.location.has_value(), c.place.has_value()) << c.name;
    if (!c.place) continue;
    EXPECT_NEAR(photo.location->latitude, c.place->first, 1e-9) << c.name;
    EXPECT_NEAR(photo.location->longitude, c.place->second, 1e-9) << c.name;
  }
}

// EXIF that cannot be read leaves the photograph without time and place; the image still imports.
TEST(PhotoImport, DamagedExifImportsWithoutTimeOrPlace) {
  // One intact TIFF holding both a time and a place; each damaged case below is derived from it.
  const Bytes whole = tiff({text(kDateTime, "2012:11:04 05:42:02")}, {},
                           {text(kLatRef, "N"), rationals(kLat, {{40, 1}, {0, 1}, {0, 1}}),
                            text(kLonRef, "E"), rationals(kLon, {{73, 1}, {0, 1}, {0, 1}})});
  Bytes bad_order = whole;
  // Neither "II" nor "MM", so no byte order can be chosen.
  bad_order[0] = bad_order[1] = 'X';
  Bytes far_ifd = whole;
  // Byte 7 stays zero, so the little-endian offset becomes 0x00F0F0F0, far beyond the short
  // segment.
  far_ifd[4] = far_ifd[5] = far_ifd[6] = 0xF0;  // IFD0 offset far past the segment
  const std::pair<const char*, Bytes> cases[] = {
      {"cut short", Bytes(whole.begin(), whole.begin() + 20)},
      {"an unknown byte order", bad_order},
      {"IFD0 out of bounds", far_ifd},
      {"an empty segment", Bytes{}},
  };
  // A control case: it shows the undamaged payload yields a place, so the losses below come from
  // the damage alone.
  ASSERT_TRUE(photo_of(jpeg_with_exif(whole)).location.has_value()) << "the undamaged form reads";
  for (const auto& [name, payload] : cases) {
    const auto photo = photo_of(jpeg_with_exif(payload));
    // The size comes from f1's own frame header, which survives every EXIF replacement.
    EXPECT_EQ(photo.image.width, 40u) << name;
    EXPECT_EQ(photo.image.height, 80u) << name;
    EXPECT_EQ(photo.captured_at, std::nullopt) << name;
    EXPECT_EQ(photo.location, std::nullopt) << name;
  }
}

// ---- Files that are refused.

// A PNG's signature and header chunk; its size is all that is read.
Bytes png_header(std::uint32_t width, std::uint32_t height) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (const std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  for (const int b : {8, 2, 0, 0, 0, 0, 0, 0, 0}) out.push_back(static_cast<std::uint8_t>(b));  // fields, CRC
  return out;
}

// Goes through the file path, so the name comes from the file name; a PNG never reaches libexif.
TEST(PhotoImport, APngGivesItsSizeAndNoExif) {
  const auto photo = import_photo_file(scratch("small.png", png_header(3, 2)));
  ASSERT_TRUE(photo.has_value()) << photo.error().report();
  EXPECT_EQ(photo->image.name, "small.png");
  EXPECT_EQ(photo->image.width, 3u);
  EXPECT_EQ(photo->image.height, 2u);
  EXPECT_EQ(photo->captured_at, std::nullopt);
}

TEST(PhotoImport, FilesThatAreNotUsableImagesAreRefusedWithTheirReason) {
  const Bytes f1 = read_file(sample_folder() / "f1.jpg");
  struct Case {
    std::string file;
    Bytes bytes;
    kelp::ErrorCode code;
    std::string reason;
  };
  // header.jpg keeps f1's start but stops before the size can be read. zero.png has a zero width.
  // huge.png has 8193 x 4096 = 33558528 pixels, just over the limit.
  const Case cases[] = {
      {"notes.jpg", Bytes{'h', 'e', 'l', 'l', 'o'}, kelp::ErrorCode::kMalformed,
       "not a JPEG or PNG image"},
      {"empty.png", Bytes{}, kelp::ErrorCode::kMalformed, "not a JPEG or PNG image"},
      {"header.jpg", Bytes(f1.begin(), f1.begin() + 40), kelp::ErrorCode::kMalformed,
       "a damaged JPEG image: its size cannot be read"},
      {"zero.png", png_header(0, 5), kelp::ErrorCode::kMalformed,
       "a damaged PNG image: its size cannot be read"},
      {"huge.png", png_header(8193, 4096), kelp::ErrorCode::kInvalidArgument,
       "the image has 33558528 pixels, more than the library's 33554432"},
  };
  for (const auto& c : cases) {
    const auto path = scratch(c.file, c.bytes);
    // Every refusal carries "import <path>" as its message and the bare reason as its only cause.
    const auto photo = import_photo_file(path);
    ASSERT_FALSE(photo.has_value()) << c.file;
    EXPECT_EQ(photo.error().code(), c.code) << c.file;
    EXPECT_EQ(photo.error().message(), "import " + path.string()) << c.file;
    EXPECT_EQ(photo.error().causes(), std::vector<std::string>{c.reason}) << c.file;
  }
  // The largest image the library takes, one side times the other, still imports.
  EXPECT_TRUE(import_photo_file(scratch("largest.png", png_header(8192, 4096))).has_value());
}

// A file is read up to the limit and no further: one byte over is refused, at the limit it
// imports.
TEST(PhotoImport, TheFileSizeLimitHoldsToTheByte) {
  const auto path = sample_folder() / "sample1.jpg";
  const auto size = fs::file_size(path);
  // A limit equal to the size passes because only a sum that exceeds max_bytes is refused.
  EXPECT_TRUE(import_photo_file(path, size).has_value());
  const auto over = import_photo_file(path, size - 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().code(), kelp::ErrorCode::kInvalidArgument);
  EXPECT_EQ(over.error().causes(), std::vector<std::string>{"the file is larger than " +
                                                            std::to_string(size - 1) + " bytes"});
  // A device that never ends is cut off at the limit too.
  const auto endless = import_photo_file("/dev/zero", 1024);
  // No end is ever reached on this device; the first 64 KiB chunk already exceeds 1024, so it is
  // refused at once.
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().code(), kelp::ErrorCode::kInvalidArgument);
}

TEST(PhotoImport, MissingFilesAndFoldersAreNotFound) {
  const auto missing = fs::path(::testing::TempDir()) / "no-such-photos";
  // Opening fails, giving kNotFound from read_bounded; listing the missing folder fails, giving
  // kNotFound from import_photo_folder.
  const auto file = import_photo_file(missing / "a.jpg");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().code(), kelp::ErrorCode::kNotFound);
  const auto folder = import_photo_folder(missing);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().code(), kelp::ErrorCode::kNotFound);
}

}  // namespace
}  // namespace kelp_room
