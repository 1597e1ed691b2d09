/*
 * Runs the photo library as a room peer. seeded builds a document, writes the photos seed and
 * library schema into it, imports the given photographs one at a time, and then wraps the document
 * in a PhotosPeer whose registry knows the photos kinds. print reads the shared library from the
 * document and writes the full listing only when prints_whole says so, but it always hands a
 * summary line and JSON to show. The two catalogue methods both ask the photos application, either
 * with an empty request or with one naming an agent.
 */
#include "tools/photos_peer.h"

#include <map>

#include "apps/photos/src/application.h"
#include "apps/photos/src/apply.h"
#include "apps/photos/src/editor.h"
#include "apps/photos/src/library.h"
#include "tools/terminal_text.h"

namespace kelp_room {

namespace {

// The album's photographs by file name; an id the library no longer holds shows as the id.
std::string album_line(const photos::Album& album,
                       const std::map<std::string, std::string>& names) {
  std::string line = "[album] " + album.name + ":";
  const char* separator = " ";
  for (const auto& id : album.photo_ids) {
    const auto name = names.find(id);
    // An album member missing from names prints as its raw id instead of being dropped.
    line += separator + (name == names.end() ? id : name->second);
    separator = ", ";
  }
  return line;
}

// Each photograph through the library's import action, committed one by one so that a refused
// one rolls back only its own writes.
std::vector<SkippedFile> import_all(crdt::Document& doc,
                                    const std::vector<photos::LibraryPhoto>& list) {
  std::vector<SkippedFile> refused;
  for (const auto& photo : list) {
    // Each successful import is committed before the next starts, so this rollback discards only
    // the refused photo's writes.
    if (auto done = photos::apply_action(doc, photos::act::ImportPhoto{photo}); !done) {
      doc.rollback();
      // Only the library's internal code maps to kInternal; every other refusal is reported as
      // kInvalidArgument.
      const auto code = done.error().code == photos::kInternalCode
                            ? kelp::ErrorCode::kInternal
                            : kelp::ErrorCode::kInvalidArgument;
      refused.push_back(SkippedFile{photo.image.name, kelp::Error(code, done.error().message)});
      continue;
    }
    doc.commit();
  }
  return refused;
}

}  // namespace

PhotosPeer::PhotosPeer(const std::string& room, crdt::Document doc, BrokerOptions options,
                       std::FILE* out)
    : ApplicationPeer({photos::kApplicationId, "photos", "the photo library"}, room,
                      std::move(doc), std::move(options), out) {
  photos::application().register_kinds(registry_);
}

kelp::Result<PhotosPeer::Seeded> PhotosPeer::seeded(const std::string& room,
                                                    const std::vector<photos::LibraryPhoto>& photos,
                                                    BrokerOptions options, std::FILE* out) {
  crdt::Document doc(crdt::ActorId::from_string("photos"));
  // Either step failing returns its error with the context given, and no peer is built.
  KELP_TRY_CTX(photos::doc::seed_photos_document(doc, std::nullopt), "seed the photos document");
  KELP_TRY_CTX(photos::doc::ensure_library_schema(doc), "seed the photo library");
  // Committing the seed and schema first keeps them out of reach of any rollback in import_all.
  doc.commit();
  auto refused = import_all(doc, photos);
  doc.skip_incremental();
  return Seeded{std::unique_ptr<PhotosPeer>(
                    new PhotosPeer(room, std::move(doc), std::move(options), out)),
                std::move(refused)};
}

void PhotosPeer::print() {
  const auto library = photos::doc::shared_library(doc_);
  std::map<std::string, std::string> names;
  if (prints_whole()) std::fprintf(out_, "--- photos ---\n");
  nlohmann::json shown = nlohmann::json::array();
  for (const auto& photo : library->photos) {
    // names is filled while photos are visited, before albums are read, so album members can
    // resolve to file names.
    names[photo.id] = photo.image.name;
    if (prints_whole()) {
      std::fprintf(out_, "[photo] %s %ux%u\n", printable(photo.image.name).c_str(), photo.image.width,
                   photo.image.height);
    }
    // The JSON is built whatever prints_whole says, so show always gets the full lists.
    shown.push_back({{"id", photo.id}, {"file", photo.image.name}, {"width", photo.image.width},
                     {"height", photo.image.height}, {"favorite", photo.favorite}});
  }
  nlohmann::json albums = nlohmann::json::array();
  for (const auto& album : library->albums) {
    if (prints_whole()) std::fprintf(out_, "%s\n", printable(album_line(album, names)).c_str());
    nlohmann::json members = nlohmann::json::array();
    for (const auto& id : album.photo_ids) {
      auto name = names.find(id);
      members.push_back(name == names.end() ? id : name->second);
    }
    albums.push_back({{"name", album.name}, {"photos", std::move(members)}});
  }
  if (prints_whole()) std::fflush(out_);
  const auto line = "photos: " + std::to_string(shown.size()) + " photographs, " +
                    std::to_string(albums.size()) + " albums";
  show(line, "photos", {{"photos", std::move(shown)}, {"albums", std::move(albums)}});
}

std::vector<kelp_actions::resource::Resource> PhotosPeer::published_catalogue() {
  return photos::application().catalogue(doc_, {});
}

// The same catalogue as published_catalogue, but requested for the named agent.
std::vector<kelp_actions::resource::Resource> PhotosPeer::catalogue_for(const std::string& agent) {
  kelp_actions::application::CatalogueRequest view;
  view.agent_name = agent;
  return photos::application().catalogue(doc_, view);
}

}  // namespace kelp_room
