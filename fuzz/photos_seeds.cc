// Writes seed inputs for the library document fuzz target: whole saves of photo libraries as
// peers leave them (a rich library, two roots created at once, the earlier text layout, a root
// missing its albums map).
//   photos_seeds <corpus dir>
#include <fstream>
#include <string>

#include "apps/photos/src/doc_values.h"
#include "apps/photos/src/editor.h"
#include "fuzz/photos_sample.h"

namespace {

using namespace photos;

void write(const std::string& dir, const std::string& name, const crdt::Bytes& bytes) {
  std::ofstream(dir + "/" + name + ".bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  using kelp_fuzz::rich_library;
  auto rich = kelp_fuzz::library_document("a", rich_library());
  write(dir, "rich", rich.save());

  // Two replicas of one seeded document each create the library root.
  crdt::Document base(crdt::ActorId::from_string("base"));
  (void)doc::seed_photos_document(base, std::nullopt);
  base.commit();
  auto other = crdt::Document::load(crdt::ByteView(base.save())).value();
  other.set_actor(crdt::ActorId::from_string("b"));
  (void)doc::store_library(base, PhotoLibrary{{kelp_fuzz::sample_photo("x")}, {}});
  base.commit();
  (void)doc::store_library(other, rich_library());
  other.commit();
  (void)base.merge(other);
  write(dir, "two-roots", base.save());

  crdt::Document earlier(crdt::ActorId::from_string("e"));
  (void)doc::put_text(earlier, crdt::kRoot, doc::kEarlierLibrary, to_json_text(rich_library()));
  earlier.commit();
  write(dir, "earlier-text", earlier.save());

  crdt::Document partial(crdt::ActorId::from_string("p"));
  const auto root = partial.put_object(crdt::kRoot, doc::kLibraryRoot, crdt::ObjType::kMap).value();
  (void)partial.put_object(root, doc::kPhotos, crdt::ObjType::kMap);
  const auto core = partial.put_object(root, doc::kPhotoCore, crdt::ObjType::kMap).value();
  (void)doc::put_text(partial, core, "photos.photo:x",
                      to_json_text(kelp_fuzz::sample_photo("x").image));
  (void)doc::put_text(partial, crdt::kRoot, doc::kEarlierLibrary, to_json_text(rich_library()));
  partial.commit();
  write(dir, "partial-root", partial.save());
  return 0;
}
