// Reading image files into photographs of the photo library, for the room's photo library: the
// content reference (lower-case hex SHA-256 of the file's bytes), the pixel size, and what the
// file's EXIF says about when and where it was taken. The image bytes stay with the caller; a
// photograph holds only their hash.
//
// Files are untrusted: a file larger than the limit is refused before it is read whole, bytes
// that are not a JPEG or PNG image whose size can be read are refused, and EXIF that is damaged,
// absent or out of range gives a photograph without a capture time or location, never an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/photos/src/records.h"
#include "runtime/base/error.h"
#include "runtime/crdt/document.h"

namespace kelp_room {

// The largest image file read.
inline constexpr std::uint64_t kMaxImageFileBytes = 64ull * 1024 * 1024;

// The photograph of image `bytes`, named `name` and found at `path` (both as given). The capture
// time is EXIF DateTimeOriginal, else DateTime, in the library's written form
// ("2024-05-06T07:08:09"); the location is the GPS latitude and longitude with their N/S/E/W
// references, from "exif" and shared. Both are left out when the EXIF lacks them or holds values
// the library would refuse. Errors: kMalformed when the bytes are not a JPEG or PNG image whose
// size can be read; kInvalidArgument when the image has more pixels than the library takes.
[[nodiscard]] kelp::Result<photos::LibraryPhoto> photo_from_bytes(std::string name,
                                                                  std::string path,
                                                                  crdt::ByteView bytes);

// The photograph of the file at `path`, named by its file name and with its absolute path.
// Errors: kInvalidArgument when the file is larger than `max_bytes` (reading stops within one
// 64 KiB chunk past the limit); kNotFound when it cannot be opened; kUnavailable when reading fails; otherwise those of
// `photo_from_bytes`.
[[nodiscard]] kelp::Result<photos::LibraryPhoto> import_photo_file(
    const std::filesystem::path& path, std::uint64_t max_bytes = kMaxImageFileBytes);

// A file of a folder that gave no photograph, and why.
struct SkippedFile {
  std::string name;
  kelp::Error error;
};

struct ImportedFolder {
  std::vector<photos::LibraryPhoto> photos;  // in ascending file-name order
  std::vector<SkippedFile> skipped;          // likewise
};

// Every regular file of folder `dir` (not its subfolders), in ascending file-name order (byte
// order), read as `import_photo_file` reads one; each file that gives no photograph is listed as
// skipped with that error, less the context naming the path. kNotFound when the folder cannot
// be listed.
[[nodiscard]] kelp::Result<ImportedFolder> import_photo_folder(
    const std::filesystem::path& dir, std::uint64_t max_bytes = kMaxImageFileBytes);

}  // namespace kelp_room
