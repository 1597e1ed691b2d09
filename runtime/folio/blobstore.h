// Binary objects (images) kept in a document, named by the SHA-256 of their bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/base/error.h"
#include "runtime/crdt/document.h"

namespace folio::blobstore {

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string hash_bytes(crdt::ByteView bytes);

struct Dimensions {
  int width = 0;
  int height = 0;
  friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

// Width and height of a JPEG or PNG image (from their headers alone), or of a GIF, BMP, PSD, TGA,
// HDR or PIC image (through stb_image); nothing for other bytes or a side that is not positive.
std::optional<Dimensions> sniff(crdt::ByteView bytes);

// Stores `bytes` in the blob map `blobs` (in the open transaction) and gives their hash.
kelp::Result<std::string> put(crdt::Document& doc, crdt::ObjId blobs, crdt::ByteView bytes);
// The bytes stored under `hash`, if any.
kelp::Result<std::optional<crdt::Bytes>> get(const crdt::Document& doc, crdt::ObjId blobs,
                                             const std::string& hash);

}  // namespace folio::blobstore
