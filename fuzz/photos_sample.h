// Photo libraries as peers leave them, built the same way on every run: the seeds of the library
// document fuzz target and the base its edits are applied to.
#pragma once

#include <string>

#include "apps/photos/src/editor.h"
#include "apps/photos/src/library.h"

namespace kelp_fuzz {

inline photos::LibraryPhoto sample_photo(const std::string& name) {
  photos::LibraryPhoto p;
  p.id = "photos.photo:" + name;
  p.image = photos::OpenImage{"/pictures/" + name + ".jpg", name + ".jpg", 40, 30, name};
  return p;
}

// Three photographs (one with every field) and an album.
inline photos::PhotoLibrary rich_library() {
  auto a = sample_photo("a");
  a.favorite = true;
  a.folder = "Trips";
  a.people = {"Anna", "Ben"};
  a.tags = {"beach"};
  a.captured_at = "2024-05-01T10:00:00Z";
  a.location = photos::PhotoLocation{48.5, 2.25, "Paris", {"exif", "device"}};
  a.analysis = photos::ImageAnalysis{"EXIT",
                                     "a street",
                                     {"car"},
                                     {"dog"},
                                     {},
                                     {"local-vision"},
                                     photos::AnalysisProvenance{"local-ocr"},
                                     photos::AnalysisProvenance{"local-vision"}};
  return photos::PhotoLibrary{
      {a, sample_photo("b"), sample_photo("c")},
      {photos::Album{"photos.album:trip", "Trip", {"photos.photo:c", "photos.photo:a"}}}};
}

// A photos document with an open image, holding `library`.
inline crdt::Document library_document(const char* actor, const photos::PhotoLibrary& library) {
  crdt::Document doc(crdt::ActorId::from_string(actor));
  (void)photos::doc::seed_photos_document(
      doc, photos::OpenImage{"/photos/p1.jpg", "p1.jpg", 640, 480, std::nullopt});
  doc.commit({.time = 1000});
  (void)photos::doc::store_library(doc, library);
  doc.commit({.time = 2000});
  return doc;
}

}  // namespace kelp_fuzz
