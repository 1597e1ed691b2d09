// Writes seed inputs for the library document fuzz target: whole saves of photo libraries as
// peers leave them (a rich library, two roots created at once, the earlier text layout, a root
// missing its albums map).
//   photos_seeds <corpus dir>
#include <fstream>
#include <string>

#include "apps/photos/src/doc_values.h"
#include "apps/photos/src/editor.h"
#include "apps/photos/src/library.h"

namespace {

using namespace photos;

LibraryPhoto photo(const std::string& name) {
  LibraryPhoto p;
  p.id = "photos.photo:" + name;
  p.image = OpenImage{"/pictures/" + name + ".jpg", name + ".jpg", 40, 30, name};
  return p;
}

PhotoLibrary rich_library() {
  auto a = photo("a");
  a.favorite = true;
  a.folder = "Trips";
  a.people = {"Anna", "Ben"};
  a.tags = {"beach"};
  a.captured_at = "2024-05-01T10:00:00Z";
  a.location = PhotoLocation{48.5, 2.25, "Paris", {"exif", "device"}};
  a.analysis = ImageAnalysis{"EXIT",          "a street",
                             {"car"},         {"dog"},
                             {},              {"local-vision"},
                             AnalysisProvenance{"local-ocr"}, AnalysisProvenance{"local-vision"}};
  return PhotoLibrary{{a, photo("b"), photo("c")},
                      {Album{"photos.album:trip", "Trip", {"photos.photo:c", "photos.photo:a"}}}};
}

crdt::Document seeded(const char* actor) {
  crdt::Document doc(crdt::ActorId::from_string(actor));
  (void)doc::seed_photos_document(doc, OpenImage{"/photos/p1.jpg", "p1.jpg", 640, 480, {}});
  doc.commit();
  return doc;
}

crdt::Document stored(crdt::Document doc, const PhotoLibrary& library) {
  (void)doc::store_library(doc, library);
  doc.commit();
  return doc;
}

void write(const std::string& dir, const std::string& name, const crdt::Bytes& bytes) {
  std::ofstream(dir + "/" + name + ".bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  auto rich = stored(seeded("a"), rich_library());
  write(dir, "rich", rich.save());

  // Two replicas of one seeded document each create the library root.
  auto base = seeded("base");
  auto other = crdt::Document::load(crdt::ByteView(base.save())).value();
  other.set_actor(crdt::ActorId::from_string("b"));
  base = stored(std::move(base), PhotoLibrary{{photo("x")}, {}});
  other = stored(std::move(other), rich_library());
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
  (void)doc::put_text(partial, core, "photos.photo:x", to_json_text(photo("x").image));
  (void)doc::put_text(partial, crdt::kRoot, doc::kEarlierLibrary, to_json_text(rich_library()));
  partial.commit();
  write(dir, "partial-root", partial.save());
  return 0;
}
