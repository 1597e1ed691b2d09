// Photo library documents from arbitrary bytes, as a peer would send them: bytes the CRDT library
// takes are read as a library and as catalogues. Storing the library read (which consolidates
// several roots, completes a partial one and upgrades earlier layouts) loses no photograph or
// album that was read; storing again changes nothing, and a saved copy reads the same.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "apps/photos/src/catalogue.h"
#include "apps/photos/src/library.h"
#include "runtime/crdt/document.h"

namespace {

std::set<std::string> ids_of(const photos::PhotoLibrary& library) {
  std::set<std::string> ids;
  for (const auto& photo : library.photos) ids.insert(photo.id);
  for (const auto& album : library.albums) ids.insert(album.id);
  return ids;
}

// Stores what the document reads as and gives what it reads as afterwards; nothing when a CRDT
// write was refused (what it wrote is rolled back).
std::optional<photos::PhotoLibrary> store_what_is_read(crdt::Document& doc) {
  if (!photos::doc::store_library(doc, photos::doc::load_library(doc))) {
    doc.rollback();
    return std::nullopt;
  }
  doc.commit();
  return photos::doc::load_library(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = crdt::Document::load(crdt::ByteView(data, size));
  if (!doc) return 0;
  const auto read = photos::doc::load_library(*doc);
  (void)photos::catalogue(*doc, {});
  (void)photos::catalogue(*doc, {.local_vision_ready = true, .record = "/photos/record.json"});
  const auto stored = store_what_is_read(*doc);
  if (!stored) return 0;
  const auto kept = ids_of(*stored);
  for (const auto& id : ids_of(read)) {
    if (!kept.contains(id)) std::abort();  // storing lost what was read
  }
  const auto text = photos::to_json_text(*stored);
  const auto again = store_what_is_read(*doc);
  if (!again || photos::to_json_text(*again) != text) std::abort();
  auto copy = crdt::Document::load(crdt::ByteView(doc->save()));
  if (!copy || photos::to_json_text(photos::doc::load_library(*copy)) != text) std::abort();
  return 0;
}
