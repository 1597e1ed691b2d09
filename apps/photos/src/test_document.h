// Builders for photo library tests: photographs and albums with few fields, replicas of one
// document that edit at once and exchange their changes, and the raw objects of a library root.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "apps/photos/src/doc_values.h"
#include "apps/photos/src/library.h"
#include "runtime/crdt/document.h"

namespace photos {

// Failure messages show records as their JSON text.
inline void PrintTo(const PhotoLibrary& value, std::ostream* out) { *out << to_json_text(value); }
inline void PrintTo(const LibraryPhoto& value, std::ostream* out) { *out << to_json_text(value); }

}  // namespace photos

namespace photos::testing {

inline LibraryPhoto photo(const std::string& name) {
  LibraryPhoto p;
  p.id = "photos.photo:" + name;
  p.image = OpenImage{"/pictures/" + name + ".jpg", name + ".jpg", 40, 30, name};
  return p;
}

// A photograph whose id and content fit an import: content of 64 copies of `c`.
inline LibraryPhoto shot(char c) {
  const std::string content(64, c);
  LibraryPhoto p;
  p.id = "photos.photo:" + content;
  p.image = OpenImage{std::string("/pictures/") + c + ".jpg", std::string(1, c) + ".jpg", 40, 30,
                      content};
  return p;
}

inline Album album(const std::string& name, std::vector<std::string> members) {
  for (auto& m : members) m = "photos.photo:" + m;
  return Album{"photos.album:" + name, name, std::move(members)};
}

// One replica: stores libraries and commits, and hands out its changes since the last call.
struct Replica {
  crdt::Document doc;

  explicit Replica(const char* actor) : doc(crdt::ActorId::from_string(actor)) {}
  // A replica of `from`'s document (saved, which is why `from` is not const).
  Replica(Replica& from, const char* actor)
      : doc(crdt::Document::load(crdt::ByteView(from.doc.save())).value()) {
    doc.set_actor(crdt::ActorId::from_string(actor));
  }

  PhotoLibrary load() const { return doc::load_library(doc); }
  void store(const PhotoLibrary& library) {
    auto stored = doc::store_library(doc, library);
    ASSERT_TRUE(stored) << stored.error().report();
    doc.commit();
  }
  // Loads, lets `edit` change the library, stores the result.
  template <typename F>
  void edit(F&& edit) {
    auto library = load();
    edit(library);
    store(library);
  }
  // The root map "photos_library" (the winning one).
  crdt::ObjId root() const {
    return doc::objects_at(doc, crdt::kRoot, doc::kLibraryRoot, crdt::ObjType::kMap).back();
  }
  std::size_t root_count() const {
    return doc::objects_at(doc, crdt::kRoot, doc::kLibraryRoot, crdt::ObjType::kMap).size();
  }
};

// Both replicas receive each other's changes.
inline void exchange(Replica& a, Replica& b) {
  ASSERT_TRUE(a.doc.merge(b.doc));
  ASSERT_TRUE(b.doc.merge(a.doc));
}

inline std::vector<std::string> ids_of(const PhotoLibrary& library) {
  std::vector<std::string> out;
  for (const auto& p : library.photos) out.push_back(p.id);
  return out;
}

}  // namespace photos::testing
