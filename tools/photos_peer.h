// The photo library as kelp-room hosts it: one photos document whose library holds the given
// photographs (imported in the given order), printing the library after each change under
// "--- photos ---" as lines "[photo] <file name> <width>x<height>" (library order) and
// "[album] <name>: <file names in album order, separated by ", ">". The image bytes stay with
// the room; the document holds their content hashes. Brokered actions run as the requesting
// agent.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "apps/photos/src/records.h"
#include "tools/application_peer.h"
#include "tools/photo_import.h"

namespace kelp_room {

class PhotosPeer final : public ApplicationPeer {
 public:
  struct Seeded;
  // A peer whose library holds `photos`, each imported through the library's own import action.
  // A photograph the library refuses is left out and listed in `refused` with the refusal
  // (kInvalidArgument, or kInternal when a write failed after the checks). The CRDT library's
  // error when the document cannot be prepared.
  static kelp::Result<Seeded> seeded(const std::string& room,
                                     const std::vector<photos::LibraryPhoto>& photos,
                                     BrokerOptions options, std::FILE* out);

  // Nothing typed is for the library.
  bool typed(const std::string& /*line*/, const Send& /*send*/) override { return false; }
  void print() override;

 private:
  PhotosPeer(const std::string& room, crdt::Document doc, BrokerOptions options, std::FILE* out);

  std::vector<kelp_actions::resource::Resource> published_catalogue() override;
  std::vector<kelp_actions::resource::Resource> catalogue_for(const std::string& agent) override;
};

struct PhotosPeer::Seeded {
  std::unique_ptr<PhotosPeer> peer;
  std::vector<SkippedFile> refused;
};

}  // namespace kelp_room
