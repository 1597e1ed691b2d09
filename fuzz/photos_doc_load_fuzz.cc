// Photo library documents as peers may send them. Bytes the CRDT library loads are taken as
// they are; other bytes are read as edits two peers make at once to a stored library (any value,
// object or deletion at any of its maps and keys), merged. The document is then read as a
// library and as catalogues. Storing the library read (which consolidates several roots,
// completes a partial one and upgrades earlier layouts) loses no photograph or album that was
// read; storing again changes nothing, and a saved copy reads the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/photos/src/catalogue.h"
#include "apps/photos/src/doc_values.h"
#include "apps/photos/src/library.h"
#include "fuzz/photos_sample.h"
#include "runtime/crdt/document.h"

namespace {

// Takes values off the front of the input; zeros once it runs out.
struct Input {
  const std::uint8_t* data;
  std::size_t size;

  bool empty() const { return size == 0; }
  std::uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  template <typename T>
  T raw() {
    T value{};
    const auto n = std::min(sizeof(T), size);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
  }
  std::string text() {
    const auto n = std::min<std::size_t>(byte(), size);
    std::string out(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return out;
  }
};

// The objects an edit may land in: the root, the library root and each of its maps and lists.
std::vector<crdt::ObjId> targets(const crdt::Document& doc) {
  using namespace photos::doc;
  std::vector<crdt::ObjId> out{crdt::kRoot};
  for (const auto root : objects_at(doc, crdt::kRoot, kLibraryRoot, crdt::ObjType::kMap)) {
    out.push_back(root);
    for (const auto& key : doc.keys(root).value_or(std::vector<std::string>{})) {
      const auto value = doc.get(root, key);
      if (!value || !*value) continue;
      if (const auto* object = std::get_if<crdt::ObjectRef>(&**value)) out.push_back(object->id);
    }
  }
  return out;
}

const char* const kKeys[] = {"photos.photo:a", "photos.photo:b", "photos.photo:c",
                             "photos.album:trip", "photos_library", "library", "photos",
                             "albums", "name", "path", "width", "height", "favorite",
                             "people", "analysis", "location", "photo_order"};

crdt::ScalarValue scalar(Input& in) {
  switch (in.byte() % 6) {
    case 0: return crdt::ScalarValue(in.text());
    case 1: return crdt::ScalarValue(in.raw<std::int64_t>());
    case 2: return crdt::ScalarValue(in.raw<double>());
    case 3: return crdt::ScalarValue(in.byte() % 2 == 0);
    case 4: return crdt::ScalarValue(in.raw<std::uint64_t>());
    default: return crdt::ScalarValue(crdt::Null{});
  }
}

// One edit of `doc`; what the CRDT library refuses is simply not done.
void edit(crdt::Document& doc, Input& in) {
  const auto objects = targets(doc);
  const auto object = objects[in.byte() % objects.size()];
  const auto type = doc.object_type(object);
  if (!type || *type == crdt::ObjType::kText) return;
  const std::string key = in.byte() % 4 == 0 ? in.text() : kKeys[in.byte() % std::size(kKeys)];
  const auto what = in.byte() % 4;
  if (*type == crdt::ObjType::kList) {
    const auto length = doc.length(object).value_or(0);
    const std::size_t at = in.byte() % (length + 1);
    if (what == 3 && at < length) {
      (void)doc.delete_index(object, at);
    } else {
      (void)doc.insert(object, at, scalar(in));
    }
    return;
  }
  if (what == 0) {
    (void)doc.put(object, key, scalar(in));
  } else if (what == 1) {
    (void)doc.put_object(object, key, in.byte() % 2 == 0 ? crdt::ObjType::kMap : crdt::ObjType::kList);
  } else if (what == 2) {
    (void)doc.delete_key(object, key);
  } else {
    (void)photos::doc::put_text(doc, object, key, in.text());
  }
}

// Two peers edit a stored library at once; the first byte says how the edits are shared.
std::optional<crdt::Document> edited(const std::uint8_t* data, std::size_t size) {
  static const crdt::Bytes base = kelp_fuzz::library_document("a", kelp_fuzz::rich_library()).save();
  auto a = crdt::Document::load(crdt::ByteView(base));
  auto b = crdt::Document::load(crdt::ByteView(base));
  if (!a || !b) std::abort();
  b->set_actor(crdt::ActorId::from_string("b"));
  Input in{data, size};
  const auto split = in.byte();
  for (std::size_t n = 0; !in.empty() && n < 64; ++n) {
    edit(n % 4 < split % 4 ? *a : *b, in);
  }
  a->commit({.time = 3000});
  b->commit({.time = 3000});
  if (!a->merge(*b)) std::abort();
  return std::move(*a);
}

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
  auto loaded = crdt::Document::load(crdt::ByteView(data, size));
  auto doc = loaded ? std::optional<crdt::Document>(std::move(*loaded)) : edited(data, size);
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
