// Image files from arbitrary bytes, as a folder given to the room may hold them: either refused
// with an error, or a photograph whose size is positive, within the library's pixel limit, and
// whose capture time and location, when EXIF gave them, are ones the library accepts. The blob
// store's size sniffing, which also takes peers' image bytes, gives nothing or a positive size.
#include <cstdint>
#include <cstdlib>

#include "apps/photos/src/checks.h"
#include "runtime/folio/blobstore.h"
#include "tools/photo_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto sniffed = folio::blobstore::sniff(crdt::ByteView(data, size));
      sniffed && (sniffed->width <= 0 || sniffed->height <= 0)) {
    std::abort();
  }
  auto photo = kelp_room::photo_from_bytes("image.jpg", "/photos/image.jpg",
                                           crdt::ByteView(data, size));
  if (!photo) return 0;
  if (photo->image.width == 0 || photo->image.height == 0 ||
      photos::pixel_count(photo->image) > photos::kMaxPixels) {
    std::abort();
  }
  if (photo->location && !photos::valid_location(*photo->location)) std::abort();
  if (photo->captured_at && photos::normalise_capture_time(*photo->captured_at) != photo->captured_at) {
    std::abort();
  }
  return 0;
}
