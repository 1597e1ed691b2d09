/*
 * Stores image bytes in a document map keyed by their SHA-256 hex, reads them back, and reports
 * image dimensions. put looks the hash up first and writes only when the key is absent, so storing
 * the same bytes twice leaves one entry. get treats anything under the key that is not a bytes
 * scalar as absent. sniff reads JPEG and PNG sizes from their own header parsers and passes the
 * other formats to stb_image.
 */
#include "runtime/folio/blobstore.h"

#include <climits>

#include "runtime/crdt/change.h"
#include "runtime/folio/image_header.h"

#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace folio::blobstore {

std::string hash_bytes(crdt::ByteView bytes) { return crdt::hash_bytes(bytes).to_hex(); }

std::optional<Dimensions> sniff(crdt::ByteView bytes) {
  // stb_image takes an int length, so inputs longer than INT_MAX cannot be passed to it and are
  // refused along with empty ones.
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  // JPEG and PNG sizes come from their headers alone: stb_image's JPEG header reader builds
  // Huffman tables on the way and reads past one of them on crafted bytes, so it is not built.
  const auto format = image::format_of(bytes);
  if (format != image::Format::kOther) {
    const auto size =
        format == image::Format::kJpeg ? image::jpeg_size(bytes) : image::png_size(bytes);
    if (!size) return std::nullopt;
    // The header sizes are narrowed to int here, matching the Dimensions fields.
    return Dimensions{static_cast<int>(size->width), static_cast<int>(size->height)};
  }
  int w = 0, h = 0, channels = 0;
  // stb returns 0 for formats it does not know; a zero or negative side is treated the same way.
  if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels) == 0 ||
      w <= 0 || h <= 0) {
    return std::nullopt;
  }
  return Dimensions{w, h};
}

kelp::Result<std::string> put(crdt::Document& doc, crdt::ObjId blobs, crdt::ByteView bytes) {
  auto hash = hash_bytes(bytes);
  // A failed lookup is returned with "store a blob" context. A present key means the same bytes
  // are already stored, since the key is their hash.
  auto existing = doc.get(blobs, hash);
  if (!existing) return std::unexpected(std::move(existing.error()).context("store a blob"));
  if (!existing->has_value()) {
    KELP_TRY_CTX(doc.put(blobs, hash, crdt::Bytes(bytes.begin(), bytes.end())), "store a blob");
  }
  return hash;
}

kelp::Result<std::optional<crdt::Bytes>> get(const crdt::Document& doc, crdt::ObjId blobs,
                                             const std::string& hash) {
  KELP_ASSIGN_OR_RETURN(auto value, doc.get(blobs, hash));
  // A missing key, an object, or a scalar of another type all give an empty optional rather than
  // an error.
  if (!value) return std::optional<crdt::Bytes>();
  const auto* scalar = std::get_if<crdt::ScalarValue>(&*value);
  if (scalar == nullptr || !std::holds_alternative<crdt::Bytes>(*scalar)) {
    return std::optional<crdt::Bytes>();
  }
  return std::optional<crdt::Bytes>(std::get<crdt::Bytes>(*scalar));
}

}  // namespace folio::blobstore
