// The room's photo library: what it prints, the document it hands an agent, and the agent's
// changes taken in.
#include "tools/photos_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "apps/photos/src/application.h"
#include "apps/photos/src/apply.h"
#include "apps/photos/src/library.h"

namespace kelp_room {
namespace {

namespace collab = kelp::collab;

constexpr std::uint64_t kAgentRoute = 4;

std::vector<photos::LibraryPhoto> sample_photos() {
  const char* root = std::getenv("KELP_SOURCE_DIR");
  auto folder = import_photo_folder(std::filesystem::path(root != nullptr ? root : ".") /
                                    "tools/sample/photos");
  EXPECT_TRUE(folder.has_value()) << folder.error().report();
  return folder ? folder->photos : std::vector<photos::LibraryPhoto>{};
}

// A peer printing into a temporary file, and what it sends.
struct Library {
  std::FILE* out = std::tmpfile();
  std::vector<photos::LibraryPhoto> imported = sample_photos();
  PhotosPeer::Seeded seeded;
  std::vector<collab::Message> sent;
  HostedPeer::Send send = [this](const collab::Body& body, std::uint64_t to) {
    sent.push_back({body, to});
  };

  explicit Library(std::vector<photos::LibraryPhoto> photos, BrokerOptions options = {}) {
    auto made = PhotosPeer::seeded("room", photos, std::move(options), out);
    if (!made) {
      ADD_FAILURE() << made.error().report();
      return;
    }
    seeded = std::move(*made);
  }
  Library() : Library(sample_photos()) {}
  explicit Library(BrokerOptions options) : Library(sample_photos(), std::move(options)) {}
  ~Library() { std::fclose(out); }

  std::string printed() {
    std::string text;
    std::rewind(out);
    char buf[4096];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, got);
    return text;
  }
  const std::string& id_of(const std::string& name) const {
    for (const auto& photo : imported) {
      if (photo.image.name == name) return photo.id;
    }
    static const std::string none;
    return none;
  }
};

const char* const kSampleLibrary =
    "--- photos ---\n"
    "[photo] damaged_exif.jpg 8x8\n"
    "[photo] f1.jpg 40x80\n"
    "[photo] f6.jpg 80x40\n"
    "[photo] f8.jpg 80x40\n"
    "[photo] geo_as_text.jpg 205x102\n"
    "[photo] sample1.jpg 500x375\n"
    "[photo] stockholm.jpg 205x102\n";

TEST(PhotosPeer, PrintsTheImportedLibraryInFileNameOrder) {
  Library library;
  ASSERT_TRUE(library.seeded.peer);
  EXPECT_TRUE(library.seeded.refused.empty());
  library.seeded.peer->print();
  EXPECT_EQ(library.printed(), kSampleLibrary);
}

// The agent gets the whole document, a photo library the photos application claims, holding
// every photograph with its metadata and no image bytes; an album it adds on its replica comes
// back as a change, which the peer takes in and prints.
TEST(PhotosPeer, AnAgentsReplicaAndItsChangesRoundTrip) {
  Library library;
  ASSERT_TRUE(library.seeded.peer);
  auto& peer = *library.seeded.peer;
  peer.receive(
      {collab::StateRequest{photos::kApplicationId, std::nullopt, kAgentRoute}, kAgentRoute},
      library.send);
  ASSERT_EQ(library.sent.size(), 1u);
  EXPECT_EQ(library.sent[0].route, kAgentRoute);
  const auto& whole = std::get<collab::DocumentBytes>(library.sent[0].body);
  EXPECT_EQ(whole.app_id, "so.kelp.photos");
  EXPECT_EQ(whole.kind, collab::DocumentKind::kWhole);
  auto replica = crdt::Document::load(crdt::ByteView(whole.bytes));
  ASSERT_TRUE(replica.has_value()) << replica.error().report();
  EXPECT_TRUE(photos::application().claims(*replica));
  EXPECT_EQ(photos::doc::load_library(*replica).photos, library.imported);
  std::size_t image_bytes = 0;
  for (const auto& photo : library.imported) {
    image_bytes += std::filesystem::file_size(photo.image.path);
  }
  EXPECT_LT(whole.bytes.size(), image_bytes / 4) << "the document holds hashes, not images";

  (void)replica->save_incremental();
  replica->set_actor(crdt::ActorId::from_string("agent"));
  const std::string album = "photos.album:trip";
  for (const photos::PhotosAction& action : std::vector<photos::PhotosAction>{
           photos::act::CreateAlbum{album, "Trip"},
           photos::act::SetAlbumMembership{
               album, {library.id_of("stockholm.jpg"), library.id_of("f6.jpg")}}}) {
    auto done = photos::apply_action(*replica, action);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }
  replica->commit();
  library.sent.clear();
  peer.receive({collab::DocumentBytes{photos::kApplicationId, collab::DocumentKind::kIncremental,
                                      replica->save_incremental()},
                kAgentRoute},
               library.send);
  EXPECT_EQ(library.printed(),
            std::string(kSampleLibrary) + "[album] Trip: stockholm.jpg, f6.jpg\n");
  EXPECT_TRUE(library.sent.empty()) << "nothing is published unless asked";

  // The same change again, or another application's bytes, change nothing and print nothing.
  const auto before = library.printed();
  peer.receive(
      {collab::DocumentBytes{"so.kelp.chat", collab::DocumentKind::kWhole, replica->save()},
       kAgentRoute},
      library.send);
  peer.receive(
      {collab::DocumentBytes{photos::kApplicationId, collab::DocumentKind::kWhole, replica->save()},
       kAgentRoute},
      library.send);
  EXPECT_EQ(library.printed(), before);
}

// Brokered actions run on the library as the agent asked: an album made, a photograph added to
// it keeping the others, a request the catalogue refuses and an operation that needs a window
// answered failed with nothing changed; each change goes to the room and the catalogue is
// published again.
TEST(PhotosPeer, BrokeredAlbumActionsChangeTheLibrary) {
  Library library(BrokerOptions{.publish_catalogue = true});
  ASSERT_TRUE(library.seeded.peer);
  auto& peer = *library.seeded.peer;
  constexpr std::uint64_t kOwnRoute = 2;
  peer.assigned(kOwnRoute);
  peer.met(kAgentRoute, collab::Hello{collab::kProtocolVersion, "", "room", std::nullopt,
                                      "Claude", "agent"});
  const auto ask = [&](std::uint64_t id, const std::string& resource, const std::string& action,
                       const nlohmann::json& arguments) {
    library.sent.clear();
    peer.receive({collab::ActionRequest{id, kOwnRoute, resource, action, arguments.dump()},
                  kAgentRoute},
                 library.send);
    for (const auto& m : library.sent) {
      if (const auto* answer = std::get_if<collab::ActionAnswer>(&m.body)) {
        return std::get<collab::ActionState>(answer->outcome);
      }
    }
    ADD_FAILURE() << "no answer to " << action;
    return collab::ActionState{};
  };
  const auto stockholm = library.id_of("stockholm.jpg"), f6 = library.id_of("f6.jpg"),
             f1 = library.id_of("f1.jpg");
  auto state = ask(1, "photos.library", "create-album",
                   {{"id", "photos.album:trip"}, {"name", "Trip"}, {"photo_ids", {stockholm, f6}}});
  EXPECT_TRUE(std::holds_alternative<collab::Completed>(state.state)) << state.action_id;
  const auto kinds = [&] {
    std::vector<std::size_t> out;
    for (const auto& m : library.sent) out.push_back(m.body.index());
    return out;
  };
  EXPECT_EQ(kinds().size(), 3u) << "the change, the catalogue, the answer";
  state = ask(2, "photos.album:trip", "add-photos", {{"photo_ids", {f1}}});
  EXPECT_TRUE(std::holds_alternative<collab::Completed>(state.state)) << state.action_id;
  state = ask(3, "photos.album:trip", "add-photos", {{"photo_ids", "not a list"}});
  ASSERT_TRUE(std::holds_alternative<collab::Failed>(state.state));
  EXPECT_EQ(kinds().size(), 1u) << "only the answer";
  // Opening the library steers a window the room does not have: refused, not reported done.
  state = ask(4, "photos.library", "open", nlohmann::json::object());
  ASSERT_TRUE(std::holds_alternative<collab::Failed>(state.state));
  EXPECT_EQ(std::get<collab::Failed>(state.state).code, "kelp.no_window");
  EXPECT_EQ(kinds().size(), 1u) << "only the answer";
  const auto printed = library.printed();
  EXPECT_EQ(printed.substr(printed.rfind("--- photos ---")),
            std::string(kSampleLibrary) + "[album] Trip: stockholm.jpg, f6.jpg, f1.jpg\n");
}

// Photographs the library's checks refuse are listed with the refusal and left out; the rest
// still import.
TEST(PhotosPeer, PhotographsTheLibraryRefusesAreListed) {
  auto photos = sample_photos();
  ASSERT_GE(photos.size(), 2u);
  photos[0].image.name = "  ";
  photos[1].id = "photos.photo:not-its-content";
  Library library(photos);
  ASSERT_TRUE(library.seeded.peer);
  ASSERT_EQ(library.seeded.refused.size(), 2u);
  EXPECT_EQ(library.seeded.refused[0].name, "  ");
  EXPECT_EQ(library.seeded.refused[1].name, "f1.jpg");
  for (const auto& refused : library.seeded.refused) {
    EXPECT_EQ(refused.error.code(), kelp::ErrorCode::kInvalidArgument);
    EXPECT_EQ(refused.error.message(), "photo metadata must be canonical, portable, and bounded");
  }
  library.seeded.peer->print();
  const auto printed = library.printed();
  EXPECT_EQ(printed.find("damaged_exif.jpg"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("f1.jpg"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[photo] stockholm.jpg 205x102\n"), std::string::npos) << printed;
}

}  // namespace
}  // namespace kelp_room
