/*
 * Turns image bytes or files into library photographs. A file is read under a byte limit. The
 * image header gives the format and pixel size, and a hash of the bytes becomes both the content
 * reference and the photo id. For JPEGs only, libexif supplies the capture time and GPS location;
 * EXIF that is missing or unusable leaves those fields empty rather than failing the import.
 * import_photo_file wraps one import with a context naming the path. import_photo_folder sorts the
 * regular files by name and keeps each file's photograph or its bare error.
 */
#include "tools/photo_import.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include "apps/photos/src/checks.h"
#include "runtime/folio/blobstore.h"
#include "runtime/folio/image_header.h"

namespace kelp_room {

namespace {

// Deleter for ExifDataPtr, so libexif's reference is dropped on every return path, early ones
// included.
struct ExifDataUnref {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataUnref>;

// libexif's loader, without the option that "fixes" the data to the standard: that adds
// mandatory entries with made-up values (a DateTime of now) that the file never held.
ExifDataPtr load_exif(crdt::ByteView bytes) {
  // A null result is handed back as is; photo_from_bytes then treats the image as having no EXIF.
  ExifDataPtr data(exif_data_new());
  if (!data) return data;
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  // The load's outcome is not inspected here: whatever entries libexif managed to read are all the
  // lookups below will find.
  exif_data_load_data(data.get(), bytes.data(), static_cast<unsigned int>(bytes.size()));
  return data;
}

// exif_content_get_entry gives null when the IFD lacks the tag, and every helper below treats null
// as absent.
const ExifEntry* entry(const ExifData& data, ExifIfd ifd, int tag) {
  return exif_content_get_entry(data.ifd[ifd], static_cast<ExifTag>(tag));
}

// An ASCII entry's text up to its first NUL; stored counts are not trusted to include one.
std::optional<std::string> ascii(const ExifEntry* e) {
  if (e == nullptr || e->format != EXIF_FORMAT_ASCII || e->data == nullptr) return std::nullopt;
  // Copies exactly e->size bytes, then cuts at the first NUL. So "2014:04:26 19:09:19" stored
  // without a terminator still reads whole, and bytes after a NUL are dropped.
  std::string text(reinterpret_cast<const char*>(e->data), e->size);
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

std::optional<std::string> capture_time(const ExifData& data) {
  // DateTimeOriginal in the Exif IFD is tried before DateTime in IFD0, and the first that
  // normalises wins. An original of "0000:00:00 00:00:00" that the normaliser refuses therefore
  // falls back to DateTime.
  for (const auto* e : {entry(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL),
                        entry(data, EXIF_IFD_0, EXIF_TAG_DATE_TIME)}) {
    if (const auto text = ascii(e)) {
      if (auto normal = photos::normalise_capture_time(*text)) return normal;
    }
  }
  return std::nullopt;
}

// Degrees, minutes and seconds as three rationals, in degrees.
std::optional<double> degrees(const ExifEntry* e, ExifByteOrder order) {
  // Each rational is a 32-bit numerator then a 32-bit denominator, so three of them take 24 bytes;
  // the size check keeps every read inside e->data.
  constexpr unsigned kRationalBytes = 8;
  if (e == nullptr || e->format != EXIF_FORMAT_RATIONAL || e->components != 3 ||
      e->data == nullptr || e->size < 3 * kRationalBytes) {
    return std::nullopt;
  }
  double total = 0;
  double unit = 1;
  // unit runs 1, 60, 3600. For example, 40/1, 30/1, 0/1 gives 40 + 30/60 + 0/3600 = 40.5.
  for (unsigned i = 0; i < 3; ++i, unit *= 60) {
    const ExifRational r = exif_get_rational(e->data + i * kRationalBytes, order);
    // A zero denominator makes the whole coordinate unreadable instead of infinite.
    if (r.denominator == 0) return std::nullopt;
    total += static_cast<double>(r.numerator) / static_cast<double>(r.denominator) / unit;
  }
  return total;
}

// +1 or -1 for a reference that is `positive` or `negative`; nothing for any other.
std::optional<double> sign(const ExifEntry* e, char positive, char negative) {
  const auto ref = ascii(e);
  // Only the first character is compared, so "N" and "North" both give +1; an empty, missing or
  // non-ASCII reference gives nothing.
  if (!ref || ref->empty()) return std::nullopt;
  if ((*ref)[0] == positive) return 1.0;
  if ((*ref)[0] == negative) return -1.0;
  return std::nullopt;
}

std::optional<photos::PhotoLocation> location(ExifData& data) {
  const ExifByteOrder order = exif_data_get_byte_order(&data);
  const auto lat = degrees(entry(data, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE), order);
  const auto lon = degrees(entry(data, EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE), order);
  const auto lat_sign = sign(entry(data, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF), 'N', 'S');
  const auto lon_sign = sign(entry(data, EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF), 'E', 'W');
  // All four parts are required, so a latitude without its reference is never assumed to be north.
  if (!lat || !lon || !lat_sign || !lon_sign) return std::nullopt;
  photos::PhotoLocation place;
  place.latitude = *lat * *lat_sign;
  place.longitude = *lon * *lon_sign;
  place.provenance = photos::LocationProvenance{"exif", "shared"};
  // Out of range (minutes or seconds past 60 can push a value over): no location at all.
  if (!photos::valid_location(place)) return std::nullopt;
  return place;
}

// Reads in chunks and keeps at most `max_bytes`: a file that grows while it is read, or a device
// that never ends, is refused at the first chunk past the limit.
kelp::Result<crdt::Bytes> read_bounded(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // One error text serves both the early size check and the per-chunk check.
  const auto too_large = [&] {
    return kelp::fail(kelp::ErrorCode::kInvalidArgument,
                      "the file is larger than " + std::to_string(max_bytes) + " bytes");
  };
  std::error_code ec;
  // The stat size only refuses early. If file_size fails, ec is set and reading goes on, left to
  // the per-chunk check below.
  if (const auto size = std::filesystem::file_size(path, ec); !ec && size > max_bytes) {
    return too_large();
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return kelp::fail(kelp::ErrorCode::kNotFound, "cannot open the file");
  crdt::Bytes bytes;
  std::array<unsigned char, 64 * 1024> chunk{};
  while (true) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    if (got > 0) {
      // Checked before inserting, so bytes never grows past max_bytes. With a limit of 1024, a 64
      // KiB first chunk from an endless device already fails here.
      if (bytes.size() + got > max_bytes) return too_large();
      bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    // A short read means end of file or an error; ferror below tells the two apart.
    if (got < chunk.size()) break;
  }
  if (std::ferror(file.get()))
    return kelp::fail(kelp::ErrorCode::kUnavailable, "reading the file failed");
  return bytes;
}

}  // namespace

kelp::Result<photos::LibraryPhoto> photo_from_bytes(std::string name, std::string path,
                                                    crdt::ByteView bytes) {
  const auto format = folio::image::format_of(bytes);
  if (format == folio::image::Format::kOther) {
    return kelp::fail(kelp::ErrorCode::kMalformed, "not a JPEG or PNG image");
  }
  const bool jpeg = format == folio::image::Format::kJpeg;
  const auto size = jpeg ? folio::image::jpeg_size(bytes) : folio::image::png_size(bytes);
  if (!size) {
    return kelp::fail(
        kelp::ErrorCode::kMalformed,
        std::string("a damaged ") + (jpeg ? "JPEG" : "PNG") + " image: its size cannot be read");
  }
  photos::LibraryPhoto photo;
  photo.image.name = std::move(name);
  photo.image.path = std::move(path);
  photo.image.width = size->width;
  photo.image.height = size->height;
  // For example, 8193x4096 = 33558528 pixels, which is over a limit of 33554432 and so is refused.
  if (photos::pixel_count(photo.image) > photos::kMaxPixels) {
    return kelp::fail(kelp::ErrorCode::kInvalidArgument,
                      "the image has " + std::to_string(photos::pixel_count(photo.image)) +
                          " pixels, more than the library's " + std::to_string(photos::kMaxPixels));
  }
  photo.image.content = folio::blobstore::hash_bytes(bytes);
  // The id comes from the content hash alone, so identical bytes under two file names get the same
  // id.
  photo.id = std::string(photos::kPhotoIdPrefix) + *photo.image.content;
  // libexif reads EXIF from JPEG markers only; a PNG keeps no time or place here.
  if (jpeg) {
    // EXIF is read from the whole byte buffer; a null ExifDataPtr skips both fields.
    if (const auto exif = load_exif(bytes)) {
      photo.captured_at = capture_time(*exif);
      photo.location = location(*exif);
    }
  }
  return photo;
}

namespace {

kelp::Result<photos::LibraryPhoto> import_file(const std::filesystem::path& path,
                                               std::uint64_t max_bytes) {
  // Read errors (too large, unopenable, failed read) return before any decoding.
  KELP_ASSIGN_OR_RETURN(const auto bytes, read_bounded(path, max_bytes));
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  // If absolute fails, the path as given is normalised instead, so the import still succeeds.
  const auto where = ec ? path.lexically_normal() : absolute.lexically_normal();
  return photo_from_bytes(path.filename().string(), where.string(), crdt::ByteView(bytes));
}

}  // namespace

kelp::Result<photos::LibraryPhoto> import_photo_file(const std::filesystem::path& path,
                                                     std::uint64_t max_bytes) {
  // The inner error becomes the cause beneath a message "import <path>", which is what the refusal
  // tests compare.
  return kelp::with_context(import_file(path, max_bytes), "import " + path.string());
}

kelp::Result<ImportedFolder> import_photo_folder(const std::filesystem::path& dir,
                                                 std::uint64_t max_bytes) {
  std::error_code ec;
  std::vector<std::string> names;
  // increment(ec) sets ec instead of throwing. A failure at any point abandons the names gathered
  // so far and returns kNotFound.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    // An entry whose type cannot be read counts as not regular and is skipped without a record,
    // like subfolders.
    if (it->is_regular_file(kind)) names.push_back(it->path().filename().string());
  }
  if (ec) {
    return kelp::fail(kelp::ErrorCode::kNotFound,
                      "cannot list the folder " + dir.string() + ": " + ec.message());
  }
  // Sorting by byte order makes the output independent of the directory's own listing order.
  std::ranges::sort(names);
  ImportedFolder folder;
  for (const auto& name : names) {
    // import_file rather than import_photo_file, so a skipped file's error has no path context.
    if (auto photo = import_file(dir / name, max_bytes)) {
      folder.photos.push_back(std::move(*photo));
    } else {
      folder.skipped.push_back(SkippedFile{name, std::move(photo.error())});
    }
  }
  return folder;
}

}  // namespace kelp_room
