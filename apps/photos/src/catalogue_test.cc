/*
 * Tests for the photo catalogue: each test stores a PhotoLibrary in a test replica, builds the
 * resource tree with photos::catalogue for a view, finds resources by id, and then binds JSON
 * arguments to the actions those resources offer. A bound action's encoded payload is decoded back
 * into a PhotosAction or a PhotosOperation and compared, or its refusal code and message are
 * checked. Some tests apply the decoded action to the replica's document and commit, then read the
 * document back or rebuild the catalogue to see the change. Library wraps the replica so a test
 * can rebuild the catalogue and fetch one resource by id.
 */
#include "apps/photos/src/catalogue.h"

#include <gtest/gtest.h>

#include <cmath>

#include "apps/photos/src/apply.h"
#include "apps/photos/src/checks.h"
#include "apps/photos/src/codec.h"
#include "apps/photos/src/editor.h"
#include "apps/photos/src/internal/catalogue_tree.h"
#include "apps/photos/src/localisation.h"
#include "apps/photos/src/metadata_index.h"
#include "apps/photos/src/test_document.h"
#include "runtime/actions/file_paths.h"

namespace photos {
namespace {

using kelp_actions::params::ActionArgs;
using kelp_actions::resource::ActionSpec;
using kelp_actions::resource::Resource;
using nlohmann::json;
using testing::shot;

// Depth-first search that checks each resource before its children and a whole subtree before the
// next sibling, returning the first match or null; the pointer stays valid only while `resources`
// lives.
const Resource* find(const std::vector<Resource>& resources, std::string_view id) {
  for (const auto& r : resources) {
    if (r.id == id) return &r;
    if (const auto* child = find(r.children, id)) return child;
  }
  return nullptr;
}

// Looks only at the resource's own actions, not its children's, and returns null when none has the
// id, so tests can check that an action is absent.
const ActionSpec* action_of(const Resource& r, std::string_view id) {
  for (const auto& a : r.actions) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// Keeps catalogue order, which the tests compare against exact vectors.
std::vector<std::string> ids_of(const std::vector<Resource>& resources) {
  std::vector<std::string> out;
  for (const auto& r : resources) out.push_back(r.id);
  return out;
}

// Keeps the order in which the resource offers its actions; several tests pin that order.
std::vector<std::string> action_ids(const Resource& r) {
  std::vector<std::string> out;
  for (const auto& a : r.actions) out.push_back(a.id);
  return out;
}

// Binds `args` to the action's parameters and runs its handler.
std::expected<kelp_actions::action::EncodedAction, kelp_actions::ActionFailure> invoke(
    const ActionSpec& offer, const json& args = json::object()) {
  // A binding failure never reaches the handler; it comes back as an ActionFailure with code
  // "bind", so callers see a refusal whether binding or the handler rejected the arguments.
  auto bound = ActionArgs::bind_json(offer.params, args);
  if (!bound) return std::unexpected(kelp_actions::ActionFailure{"bind", bound.error().display()});
  return offer.handler(*bound);
}

// Records failures with EXPECT instead of ASSERT because it returns a value; on failure it returns
// a default act::SelectPhoto so the caller's comparison still runs and fails.
PhotosAction action_from(const ActionSpec& offer, const json& args = json::object()) {
  auto encoded = invoke(offer, args);
  EXPECT_TRUE(encoded) << encoded.error().message;
  if (!encoded) return act::SelectPhoto{};
  // Actions must encode as kActionKind; a path-based file request such as import encodes as
  // kOperationKind instead and is checked with operation_from_json.
  EXPECT_EQ(encoded->kind, kActionKind);
  auto action = action_from_json(encoded->payload);
  EXPECT_TRUE(action) << action.error().report();
  return action ? *action : PhotosAction{act::SelectPhoto{}};
}

// Stores the library under the replica named "tester" and rebuilds the catalogue on each call, so
// results follow the document's current state.
struct Library {
  testing::Replica replica{"tester"};
  explicit Library(const PhotoLibrary& library) { replica.store(library); }
  std::vector<Resource> catalogue(const CatalogueView& view = {}) const {
    return photos::catalogue(replica.doc, view);
  }
  // Each call rebuilds `built`, so a reference returned earlier is valid only until the next call
  // to `at`; an unknown id adds a test failure and returns a static empty Resource rather than
  // null.
  const Resource& at(std::string_view id) {
    built = catalogue();
    const auto* r = find(built, id);
    if (r == nullptr) ADD_FAILURE() << "no resource " << id;
    static const Resource none;
    return r ? *r : none;
  }
  std::vector<Resource> built;
};

TEST(PhotoCatalogue, TheOpenImageComesFirstUnderItsOwnIdAndTheLibraryFollows) {
  // With no open image the catalogue holds only the library resource.
  Library library(PhotoLibrary{{shot('a')}, {}});
  EXPECT_EQ(ids_of(library.catalogue()), (std::vector<std::string>{"photos.library"}));

  OpenImage image{"/pictures/a.jpg", "a.jpg", 800, 600, std::string(64, 'a')};
  auto& doc = library.replica.doc;
  ASSERT_TRUE(doc::seed_photos_document(doc, image));
  // One quarter turn with the full crop; the size label below shows the turned dimensions.
  ASSERT_TRUE(doc::write_edits(doc, Edits{{0, 0, 1, 1}, 1}));
  doc.commit();
  const auto resources = library.catalogue();
  ASSERT_EQ(ids_of(resources), (std::vector<std::string>{"photos.image", "photos.library"}));
  const auto& img = resources[0];
  EXPECT_EQ(img.label, "a.jpg");
  ASSERT_EQ(img.children.size(), 1u);
  EXPECT_EQ(img.children[0].id, "photos.image#size");
  // The stored image is 800 wide and 600 high; after one quarter turn it is shown 600 by 800.
  EXPECT_EQ(img.children[0].label, "600 x 800 pixels");
  EXPECT_EQ(action_ids(img),
            (std::vector<std::string>{"view", "rotate-right", "rotate-left", "crop", "open", "copy",
                                      "share-reference", "export-edited-content", "save",
                                      "reset"}));
  // The photograph the image shows is listed under the library with its own id.
  EXPECT_NE(find(resources, "photos.photo:" + std::string(64, 'a')), nullptr);
  // Its references still name the photograph.
  auto share = invoke(*action_of(img, "share-reference"));
  ASSERT_TRUE(share);
  // The reference names the photograph id, not "photos.image".
  EXPECT_EQ(share->payload["ShareReference"]["resource_id"], "photos.photo:" + std::string(64, 'a'));
}

TEST(PhotoCatalogue, ImageActionsFollowTheEdits) {
  Library library(PhotoLibrary{});
  auto& doc = library.replica.doc;
  // Seeded without written edits and with empty content, so the edits are the defaults: full crop
  // and no turn.
  ASSERT_TRUE(doc::seed_photos_document(doc, OpenImage{"/p/x.png", "x.png", 800, 600, {}}));
  doc.commit();
  const auto& img = library.at("photos.image");
  // Default edits: nothing to reset; no content: nothing to export.
  EXPECT_EQ(action_of(img, "reset"), nullptr);
  EXPECT_EQ(action_of(img, "export-edited-content"), nullptr);
  // From 0 quarters, rotating left gives 3 quarters, which is the same as three right turns modulo
  // 4.
  EXPECT_EQ(action_from(*action_of(img, "rotate-left")),
            PhotosAction(act::SetEdits{{0, 0, 1, 1}, 3}));
  // With no turn the label keeps the stored 800 by 600.
  EXPECT_EQ(img.children[0].label, "800 x 600 pixels");
}

TEST(PhotoCatalogue, CropRegionsAreTakenInWhatIsShown) {
  struct Case {
    Edits current;
    std::optional<std::string> region;
    Edits expected;
  } cases[] = {
      // One quarter turn: the left half of what is shown is the bottom half of the image.
      {{{0, 0, 1, 1}, 1}, "0, 0, 0.5, 1", {{0, 0.5, 1, 0.5}, 1}},
      // Inside the current crop.
      {{{0.5, 0.5, 0.5, 0.5}, 0}, "0.5,0.5,0.5,0.5", {{0.75, 0.75, 0.25, 0.25}, 0}},
      // The whole region, to the edge.
      {{{0, 0, 1, 1}, 0}, " 0.25 ,0.25, 0.75, 0.75 ", {{0.25, 0.25, 0.75, 0.75}, 0}},
      // Malformed or out of bounds: the current edits again.
      {{{0.1, 0.1, 0.5, 0.5}, 2}, "0.5,0.5,0.6,0.5", {{0.1, 0.1, 0.5, 0.5}, 2}},
      {{{0.1, 0.1, 0.5, 0.5}, 2}, "0,0,0,1", {{0.1, 0.1, 0.5, 0.5}, 2}},
      {{{0.1, 0.1, 0.5, 0.5}, 2}, "0,0,1", {{0.1, 0.1, 0.5, 0.5}, 2}},
      {{{0.1, 0.1, 0.5, 0.5}, 2}, "0,0,1,1,1", {{0.1, 0.1, 0.5, 0.5}, 2}},
      {{{0.1, 0.1, 0.5, 0.5}, 2}, "nan,0,1,1", {{0.1, 0.1, 0.5, 0.5}, 2}},
      {{{0.1, 0.1, 0.5, 0.5}, 2}, std::nullopt, {{0.1, 0.1, 0.5, 0.5}, 2}},
  };
  // Each field is compared with a small tolerance because the crop comes from scaled fractions;
  // the region text is printed to identify the failing case.
  for (const auto& c : cases) {
    const auto got = internal::cropped(c.current, c.region);
    EXPECT_EQ(got.rotate_quarters, c.expected.rotate_quarters);
    EXPECT_NEAR(got.crop.x, c.expected.crop.x, 1e-12) << c.region.value_or("(none)");
    EXPECT_NEAR(got.crop.y, c.expected.crop.y, 1e-12) << c.region.value_or("(none)");
    EXPECT_NEAR(got.crop.w, c.expected.crop.w, 1e-12) << c.region.value_or("(none)");
    EXPECT_NEAR(got.crop.h, c.expected.crop.h, 1e-12) << c.region.value_or("(none)");
  }
}

TEST(PhotoCatalogue, PlaceKeysRoundAndHoldTheirCoordinates) {
  // Every key uses the same user-shared provenance, so only coordinates and the label change the
  // key.
  const auto key = [](double lat, double lon, std::optional<std::string> label) {
    return internal::place_key(PhotoLocation{lat, lon, std::move(label), {"user", "shared"}});
  };
  // Coordinates are scaled by 10000 and rounded away from zero at the half: 0.00005 gives 0.5,
  // then 1, and -0.00005 gives -1; with no label the key ends in a bare colon.
  EXPECT_EQ(key(0.00005, -0.00005, std::nullopt), "1:-1:");
  // 52.52 * 10000 = 525200 and 13.405 * 10000 = 134050; the label follows the second colon.
  EXPECT_EQ(key(52.52, 13.405, "Berlin"), "525200:134050:Berlin");
  // NaN becomes 0 and a value too large for a 32-bit int is held at its maximum.
  EXPECT_EQ(key(NAN, 1e300, std::nullopt), "0:2147483647:");
  // Negative infinity is held at the 32-bit minimum.
  EXPECT_EQ(key(-INFINITY, 0, std::nullopt), "-2147483648:0:");
}

// A catalogue built again for an unchanged document and view is the one built before; another
// view, a change, or a replica with other heads each get their own.
TEST(PhotoCatalogue, EachBuildFollowsTheDocumentAndTheView) {
  Library library(PhotoLibrary{{shot('a')}, {}});
  // Returns true only when the photograph offers analyze-image as Available, which depends on the
  // view's local_vision_ready flag.
  const auto analyse = [&](const CatalogueView& view) {
    const auto resources = library.catalogue(view);
    const auto* photo = find(resources, shot('a').id);
    const auto* offer = photo ? action_of(*photo, "analyze-image") : nullptr;
    return offer != nullptr &&
           std::holds_alternative<kelp_actions::Available>(offer->availability);
  };
  // Alternating views checks that a build for one view is never returned for the other.
  for (const bool ready : {false, true, false, true}) {
    EXPECT_EQ(analyse({.local_vision_ready = ready}), ready);
  }
  const auto albums = [](const std::vector<Resource>& resources) {
    const auto* r = find(resources, "photos.albums");
    return r ? r->children.size() : 0;
  };
  const auto before = albums(library.catalogue());
  // The second replica is made before the album is created, so after the commit the two replicas
  // have different heads.
  testing::Replica other(library.replica, "other");
  ASSERT_TRUE(apply_action(library.replica.doc, act::CreateAlbum{"photos.album:new", "New"}));
  library.replica.doc.commit();
  EXPECT_EQ(albums(library.catalogue()), before + 1);
  // The other replica's build does not show the album committed on the first.
  EXPECT_EQ(albums(photos::catalogue(other.doc)), before);
  // Uncommitted changes are read as they stand.
  ASSERT_TRUE(apply_action(other.doc, act::CreateAlbum{"photos.album:pending", "Pending"}));
  EXPECT_EQ(albums(photos::catalogue(other.doc)), before + 1);
  // Drops the pending album so the other replica returns to its committed state.
  other.doc.rollback();
}

TEST(PhotoCatalogue, ListsCountWhatTheLibraryHolds) {
  auto a = shot('a'), b = shot('b'), c = shot('c');
  a.favorite = true;
  a.captured_at = "2024-05-06T07:08:09";
  b.captured_at = "2024-05-07";
  // The date names 30 February, so c gets no timeline day or month.
  c.captured_at = "2024-02-30";  // no such day: not in the timeline
  a.location = PhotoLocation{52.5, 13.4, "Berlin", {"user", "shared"}};
  b.location = PhotoLocation{52.5, 13.4, "Berlin", {"user", "shared"}};
  // Latitude 95 is out of range, so c is not counted among located photographs.
  c.location = PhotoLocation{95, 0, std::nullopt, {"user", "shared"}};  // fails the check
  a.people = {"Ann", "Ben"};
  b.people = {"Ann"};
  // Only a is in the album, and only a is a favorite.
  Library library(PhotoLibrary{{a, b, c}, {Album{"photos.album:one", "One", {a.id}}}});
  const auto resources = library.catalogue();

  const auto label_of = [&](std::string_view id) {
    const auto* r = find(resources, id);
    return r ? r->label : "(missing " + std::string(id) + ")";
  };
  EXPECT_EQ(label_of("photos.favorites#count"), "1 photographs");
  EXPECT_EQ(label_of("photos.albums#count"), "1 album");
  // a and b share one place; c's invalid location is left out, giving 2.
  EXPECT_EQ(label_of("photos.places#count"), "2 located photographs");
  // The place key is 52.5 * 10000 = 525000 and 13.4 * 10000 = 134000, followed by the label.
  EXPECT_EQ(label_of("photos.place:525000:134000:Berlin"), "Berlin");
  EXPECT_EQ(label_of("photos.place:525000:134000:Berlin#count"), "2 photographs");
  // Ann and Ben appear on several photographs, but each distinct name counts once, giving 2.
  EXPECT_EQ(label_of("photos.people#approved-count"), "2 approved people");
  EXPECT_EQ(label_of("photos.timeline"), "Timeline");
  EXPECT_EQ(label_of("photos.timeline#count"), "3 photographs");
  EXPECT_EQ(label_of("photos.timeline:day:2024-05-07#count"), "1 photographs");

  const auto* timeline = find(resources, "photos.timeline");
  ASSERT_NE(timeline, nullptr);
  // The count comes first, then the one month, then its days, newest first; a's date with a time
  // of day still falls on 2024-05-06.
  EXPECT_EQ(ids_of(timeline->children),
            (std::vector<std::string>{"photos.timeline#count", "photos.timeline:month:2024-05",
                                      "photos.timeline:day:2024-05-07",
                                      "photos.timeline:day:2024-05-06"}));
  EXPECT_EQ(timeline->children[1].actions[0].label, "Open month in timeline");

  // Two albums switch the count label to the plural form.
  Library two(PhotoLibrary{{a}, {Album{"photos.album:one", "One", {}},
                                 Album{"photos.album:two", "Two", {}}}});
  EXPECT_EQ(two.at("photos.albums#count").label, "2 albums");
}

TEST(PhotoCatalogue, LabelResourcesAreSortedByLabelAndCounted) {
  auto a = shot('a'), b = shot('b');
  a.tags = {"sea", "beach"};
  b.tags = {"beach"};
  a.folder = "Holiday";
  Library library(PhotoLibrary{{a, b}, {}});
  const auto resources = library.catalogue();
  // With no open image the library is the last and only top-level resource.
  const auto& lib = resources.back();
  std::vector<std::string> labels;
  for (const auto& child : lib.children) {
    if (child.kind == "photos.tag" || child.kind == "photos.folder") {
      // The first child of a tag or folder resource is its count.
      labels.push_back(child.label + "=" + child.children.at(0).label);
    }
  }
  // Holiday sorts before beach because uppercase letters precede lowercase in byte order.
  EXPECT_EQ(labels, (std::vector<std::string>{"Holiday=1 photographs", "beach=2 photographs",
                                              "sea=1 photographs"}));
}

// Adding a photograph to an album keeps the album's other photographs, and the album says
// which photographs it holds.
TEST(PhotoCatalogue, AlbumsAndPeopleGainPhotographsWithoutLosingOthers) {
  auto a = shot('a'), b = shot('b'), c = shot('c');
  // The name keeps its trailing blank in storage; the person id below is built from the same raw
  // name.
  a.people = {"Ann "};  // stored with a blank: still found by its actions
  Library library(PhotoLibrary{{a, b, c}, {Album{"photos.album:trip", "Trip", {a.id, b.id}}}});
  const auto& album = library.at("photos.album:trip");
  // The facts give the member count and then each member id in stored order.
  EXPECT_EQ(album.facts, (std::vector<std::string>{"holds 2 photographs, in this order:", a.id,
                                                   b.id}));
  EXPECT_EQ(action_ids(album),
            (std::vector<std::string>{"open", "remove", "rename", "set-membership", "save",
                                      "add-photos", "remove-photos"}));
  // "save" needs the complete membership, so a rename through it cannot empty the album.
  EXPECT_FALSE(invoke(*action_of(album, "save"), {{"name", "Trip 2"}}));

  // a is already a member, so it is not added again; c is appended after the existing members,
  // giving a, b, c.
  auto added = action_from(*action_of(album, "add-photos"), {{"photo_ids", {c.id, a.id}}});
  EXPECT_EQ(added, PhotosAction(act::SetAlbumMembership{"photos.album:trip", {a.id, b.id, c.id}}));
  ASSERT_TRUE(apply_action(library.replica.doc, added));
  library.replica.doc.commit();
  EXPECT_EQ(library.replica.load().albums.at(0).photo_ids,
            (std::vector<std::string>{a.id, b.id, c.id}));

  // The person resource id comes from the same index key function the catalogue uses, with the
  // untrimmed name.
  const auto person_id = doc::metadata_index_key("photos.person:", "Ann ");
  const auto& person = library.at(person_id);
  // Adding a person to photographs changes only their people labels through AddLabels; every other
  // field stays Keep, so nobody else's labels change.
  EXPECT_EQ(action_from(*action_of(person, "add-photos"), {{"photo_ids", {b.id}}}),
            PhotosAction(act::SetMetadataBatch{{b.id},
                                               update::Keep{},
                                               update::AddLabels{{"Ann "}},
                                               update::Keep{},
                                               update::Keep{},
                                               update::Keep{}}));
  // The new name is trimmed to "Anna", while the old name is matched exactly as stored, blank
  // included.
  EXPECT_EQ(action_from(*action_of(person, "rename"), {{"name", "  Anna "}}),
            PhotosAction(act::RenamePerson{"Ann ", "Anna"}));
}

// A person on more photographs than a whole membership may list still gains and loses single
// photographs, and nobody else's labels change; an album whose stored membership names a
// photograph twice reads it once and still gains photographs.
TEST(PhotoCatalogue, LargeAndDoubledMembershipsStillChange) {
  PhotoLibrary stored;
  for (int i = 0; i < 300; ++i) {
    auto p = shot('a');
    // Ids stay unique by appending 1000 + i to a fixed prefix; the content is the id without its
    // 13-character "photos.photo:" prefix.
    p.id = "photos.photo:" + std::string(60, 'a') + std::to_string(1000 + i);
    p.image.content = p.id.substr(13);
    p.people = {"Ben"};
    stored.photos.push_back(p);
  }
  auto loner = shot('z');
  loner.people = {"Cy"};
  stored.photos.push_back(loner);
  // The stored membership names photograph 0 twice.
  stored.albums.push_back(Album{"photos.album:twice", "Twice",
                                {stored.photos[0].id, stored.photos[0].id, stored.photos[1].id}});
  testing::Replica replica("tester");
  // Writes the library JSON straight under kEarlierLibrary, so the doubled membership reaches the
  // document as written.
  ASSERT_TRUE(doc::put_text(replica.doc, crdt::kRoot, doc::kEarlierLibrary, to_json_text(stored)));
  replica.doc.commit();
  // Loading reads the doubled member once.
  ASSERT_EQ(replica.load().albums.at(0).photo_ids,
            (std::vector<std::string>{stored.photos[0].id, stored.photos[1].id}));

  const auto with_ben = [&] {
    std::size_t n = 0;
    // Counts every "Ben" label across all loaded photographs.
    for (const auto& p : replica.load().photos) n += std::ranges::count(p.people, "Ben");
    return n;
  };
  // Rebuilds the catalogue before each change so the action is taken from the document's current
  // state; each change is applied and committed before the next.
  const auto run = [&](std::string_view resource, const char* action, const std::string& id) {
    const auto resources = photos::catalogue(replica.doc);
    const auto* r = find(resources, resource);
    ASSERT_NE(r, nullptr) << resource;
    const auto change = action_from(*action_of(*r, action), {{"photo_ids", {id}}});
    auto done = apply_action(replica.doc, change);
    ASSERT_TRUE(done) << done.error().message;
    replica.doc.commit();
  };
  const auto ben = doc::metadata_index_key("photos.person:", "Ben");
  run(ben, "add-photos", loner.id);
  // 300 stored labels plus the loner gives 301; removing one photograph's label then gives 300.
  EXPECT_EQ(with_ben(), 301u);
  run(ben, "remove-photos", stored.photos[5].id);
  EXPECT_EQ(with_ben(), 300u);
  // The loner keeps Cy and gains Ben, listed as Ben then Cy.
  EXPECT_EQ(replica.load().photos.back().people, (std::vector<std::string>{"Ben", "Cy"}));
  // After the doubled member was read once, the album still accepts a new photograph at the end.
  run("photos.album:twice", "add-photos", loner.id);
  EXPECT_EQ(replica.load().albums.at(0).photo_ids,
            (std::vector<std::string>{stored.photos[0].id, stored.photos[1].id, loner.id}));
}

TEST(PhotoCatalogue, MetadataBatchFollowsItsFlagsAndModes) {
  Library library(PhotoLibrary{{shot('a')}, {}});
  const auto& lib = library.at("photos.library");
  const auto& batch = *action_of(lib, "set-metadata-batch");
  // Only apply_people is true, so folder, tags, capture time and location stay Keep in every case.
  const json base = {{"photo_ids", {shot('a').id}}, {"apply_folder", false},
                     {"apply_people", true},       {"apply_tags", false},
                     {"apply_captured_at", false}, {"apply_location", false}};
  struct Case {
    json extra;
    LabelUpdate people;
  } cases[] = {
      {{{"people_mode", "set"}, {"people", " , "}}, update::Clear{}},
      {{{"people", "Ann, Ben"}}, update::SetLabels{{"Ann", "Ben"}}},
      {{{"people_mode", "add"}, {"people", "Ann,,"}}, update::AddLabels{{"Ann"}}},
      {{{"people_mode", "remove"}, {"people", "Ben"}}, update::RemoveLabels{{"Ben"}}},
      {{{"people_mode", "clear"}, {"people", "Ben"}}, update::Clear{}},
  };
  for (const auto& c : cases) {
    auto args = base;
    args.update(c.extra);
    auto action = action_from(batch, args);
    const auto* got = std::get_if<act::SetMetadataBatch>(&action);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->people, c.people) << c.extra.dump();
    EXPECT_EQ(got->folder, TextUpdate(update::Keep{}));
    EXPECT_EQ(got->location, LocationUpdate(update::Keep{}));
  }
  auto args = base;
  // A non-finite longitude is refused even in a batch, with the same message as set-location.
  args.update({{"apply_location", true}, {"latitude", 1}, {"longitude", INFINITY}});
  auto refused = invoke(batch, args);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kInvalidLocation);
}

TEST(PhotoCatalogue, APhotographOffersWhatItsStateAllows) {
  auto bare = shot('a');
  auto rich = shot('b');
  rich.favorite = true;
  rich.folder = "Trips";
  rich.people = {"Ann", "Ben"};
  rich.location = PhotoLocation{1, 2, std::nullopt, {"exif", "shared"}};
  rich.analysis = ImageAnalysis{};
  rich.analysis->ocr_text = std::string(1000, 'x');
  rich.analysis->ocr_provenance =
      AnalysisProvenance{"local-ocr", "tess", "", "", "eng", std::string(64, 'b'), "shared"};
  Library library(PhotoLibrary{{bare, rich}, {}});

  const auto& plain = library.at(bare.id);
  EXPECT_EQ(ids_of(plain.children), (std::vector<std::string>{bare.id + "#size"}));
  // A photograph with no extra state shows only its size and a fixed set of actions; analyze-image
  // is listed even though the default view leaves it unavailable.
  EXPECT_EQ(action_ids(plain),
            (std::vector<std::string>{"open", "favorite", "share-reference", "set-metadata",
                                      "set-location", "recognize-text", "analyze-image",
                                      "remove"}));
  const auto& analyze = *action_of(plain, "analyze-image");
  const auto* off = std::get_if<kelp_actions::Unavailable>(&analyze.availability);
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(off->code, kLocalVisionUnavailable);
  // The description is the reason prefixed with "Unavailable: ".
  EXPECT_EQ(analyze.description, std::string("Unavailable: ") + kLocalVisionReason);

  const auto& full = library.at(rich.id);
  // Metadata, analysis and location children appear only when the photograph has that state, in
  // this order after the size.
  EXPECT_EQ(ids_of(full.children),
            (std::vector<std::string>{rich.id + "#size", rich.id + "#metadata",
                                      rich.id + "#analysis", rich.id + "#location"}));
  EXPECT_EQ(full.children[1].label, "Folder: Trips · People: Ann, Ben · Place: Shared location");
  EXPECT_EQ(full.children[3].label, "Shared location · explicitly shared from exif");
  // The favorite action's label and value follow the current state, so a favorite offers to set
  // false.
  EXPECT_EQ(action_of(full, "favorite")->label, "Remove favorite");
  EXPECT_EQ(action_from(*action_of(full, "favorite")),
            PhotosAction(act::SetFavorite{rich.id, false}));
  EXPECT_NE(action_of(full, "view-place"), nullptr);
  EXPECT_TRUE(action_of(full, "clear-location")->is_destructive);
  EXPECT_NE(action_of(full, "remove-analysis"), nullptr);

  const auto resources = library.catalogue();
  const auto* text = find(resources, rich.id + "#analysis/ocr/text");
  ASSERT_NE(text, nullptr);
  // 1000 characters are split into parts of at most 480: 480 + 480 + 40, giving 3 parts.
  EXPECT_EQ(text->label, "Recognized text · 1000 characters · 3 parts");
  ASSERT_EQ(text->children.size(), 3u);
  EXPECT_EQ(text->children[0].label.size(), 480u);
  EXPECT_EQ(text->children[2].label.size(), 40u);
  const auto* source = find(resources, rich.id + "#analysis/ocr/provenance/model");
  ASSERT_NE(source, nullptr);
  // The empty model field in the provenance is shown as "Not recorded".
  EXPECT_EQ(source->label, "Model: Not recorded");

  // A ready model makes image analysis available.
  const auto ready = library.catalogue(CatalogueView{true, std::nullopt});
  EXPECT_TRUE(kelp_actions::is_available(action_of(*find(ready, bare.id), "analyze-image")->availability));
}

TEST(PhotoCatalogue, LocationsThatCannotBeCarriedAreRefusedWithTheLocationMessage) {
  Library library(PhotoLibrary{{shot('a')}, {}});
  const auto& set = *action_of(library.at(shot('a').id), "set-location");
  // Infinite latitude, negative infinite longitude and NaN latitude each pass binding and are
  // refused by the handler.
  for (const auto& args : {json{{"latitude", INFINITY}, {"longitude", 0}},
                           json{{"latitude", 0}, {"longitude", -INFINITY}},
                           json{{"latitude", NAN}, {"longitude", 0}}}) {
    auto refused = invoke(set, args);
    ASSERT_FALSE(refused) << args.dump();
    EXPECT_EQ(refused.error().code, kelp_actions::kInvalidArguments);
    EXPECT_EQ(refused.error().message, kInvalidLocation);
  }
  // The label is trimmed and a location set by hand is marked as user-provided and shared.
  EXPECT_EQ(action_from(set, {{"latitude", 1}, {"longitude", 2}, {"label", " Home "}}),
            PhotosAction(act::SetPhotoLocation{
                shot('a').id, PhotoLocation{1, 2, "Home", {"user", "shared"}}}));
}

TEST(PhotoCatalogue, FileWorkIsBoundedByThePathRuleAndNeverRepeatedOnItsOwn) {
  Library library(PhotoLibrary{});
  const auto& lib = library.at("photos.library");
  const auto& import = *action_of(lib, "import");
  // Import runs at most once and is never retried on its own.
  EXPECT_EQ(import.contract.retry, kelp_actions::Retry::kAtMostOnce);
  // The default view has no record folder, so neither a path with ".." nor a relative path is
  // taken.
  EXPECT_FALSE(invoke(import, {{"path", "/var/workspace/../etc/passwd"}}));
  EXPECT_FALSE(invoke(import, {{"path", "pictures/a.jpg"}}));
  // With no path, import still encodes, as an operation rather than an action.
  auto picker = invoke(import);
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->kind, kOperationKind);

  const auto& reindex = *action_of(lib, "reindex-directory");
  // A blank path is refused with the invalid-arguments code.
  auto refused = invoke(reindex, {{"path", "  "}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, kelp_actions::kInvalidArguments);
  // A folder inside the document's own folder is taken.
  const auto announced = library.catalogue(CatalogueView{false, "file:/var/workspace/lib.photos"});
  const auto* import_directory = action_of(*find(announced, "photos.library"), "import-directory");
  ASSERT_NE(import_directory, nullptr);
  auto dir = invoke(*import_directory, {{"path", "/var/workspace/photos"}});
  ASSERT_TRUE(dir) << dir.error().message;
  // Importing a folder keeps EXIF locations.
  EXPECT_EQ(dir->payload["ImportDirectory"]["retain_exif_location"], true);
}

// Every action that takes a path (the library's import, folder import and reindex, the open
// image's open and save) applies the path rule for the view's record: without a `file:` record
// no path is taken, and with one only a normalised path inside its folder.
TEST(PhotoCatalogue, EveryPathIsConfinedToTheRecordsFolder) {
  Library library(PhotoLibrary{{shot('a')}, {}});
  auto& doc = library.replica.doc;
  ASSERT_TRUE(doc::seed_photos_document(
      doc, OpenImage{"/pictures/a.jpg", "a.jpg", 8, 6, std::string(64, 'a')}));
  doc.commit();
  const std::pair<const char*, const char*> actions[] = {{"photos.library", "import"},
                                                         {"photos.library", "import-directory"},
                                                         {"photos.library", "reindex-directory"},
                                                         {"photos.image", "open"},
                                                         {"photos.image", "save"}};
  // The operation each action builds for a path it takes.
  const auto expected = [](std::string_view action, const std::string& path) -> PhotosOperation {
    if (action == "import-directory") return op::ImportDirectory{path, true};
    if (action == "reindex-directory") return op::ReindexDirectory{path, true};
    if (action == "save") return op::Save{path};
    return op::Open{path};
  };
  struct Case {
    std::optional<std::string> record;
    std::string path;
    // When not null, this is both the expected refusal message and a sign that every listed action
    // must refuse the path.
    const char* refusal;  // null when the path is taken
  };
  const std::optional<std::string> none;
  const std::optional<std::string> room = "file:/var/workspace/Room/library.photos";
  const Case cases[] = {
      {none, "/etc/shadow", kelp_actions::kPathWithoutFolder},
      {none, "/var/workspace/Room/a.jpg", kelp_actions::kPathWithoutFolder},
      {"cloud:4f2a", "/var/workspace/Room/a.jpg", kelp_actions::kPathWithoutFolder},
      {room, "/etc/shadow", kelp_actions::kPathOutsideFolder},
      {room, "/var/workspace/Roomy/a.jpg", kelp_actions::kPathOutsideFolder},
      {room, "/var/workspace/Room/../../etc/shadow", kelp_actions::kPathNotNormalised},
      {room, "/var/workspace/Room/./a.jpg", kelp_actions::kPathNotNormalised},
      {room, "/var/workspace/Room//a.jpg", kelp_actions::kPathNotNormalised},
      {room, "/var/workspace/Room/pictures/", kelp_actions::kPathNotNormalised},
      {room, "/var/workspace/Room/pictures", nullptr},
      {room, "/var/workspace/Room/a.jpg", nullptr},
  };
  for (const auto& c : cases) {
    // Each record gets its own build, and every listed action is tried with the same path.
    const auto resources = library.catalogue(CatalogueView{false, c.record});
    for (const auto& [resource_id, action] : actions) {
      const auto label = c.record.value_or("(no record)") + " " + action + " " + c.path;
      const auto* resource = find(resources, resource_id);
      ASSERT_NE(resource, nullptr) << label;
      const auto* offer = action_of(*resource, action);
      ASSERT_NE(offer, nullptr) << label;
      // Only the path is bound, so a refusal here comes from the path rule.
      auto built = invoke(*offer, {{"path", c.path}});
      if (c.refusal != nullptr) {
        ASSERT_FALSE(built) << label;
        EXPECT_EQ(built.error().code, kelp_actions::kInvalidArguments) << label;
        EXPECT_EQ(built.error().message, c.refusal) << label;
        // A refused path yields no operation to decode, so the loop moves on to the next action.
        continue;
      }
      ASSERT_TRUE(built) << label << ": " << built.error().message;
      auto operation = operation_from_json(built->payload);
      ASSERT_TRUE(operation) << label;
      EXPECT_EQ(*operation, expected(action, c.path)) << label;
    }
  }
}

TEST(PhotoLocalisation, EveryMessageOfTheResourceLoads) {
  auto manager = kelp_ui::i18n::I18nManager::init("en-US");
  ASSERT_TRUE(manager.add_resource(en_us_resource()));
  std::size_t messages = 0;
  // Counts the '=' characters in the resource, one per message line, so a message text that itself
  // contains '=' would raise the count.
  for (char c : en_us_resource()) messages += c == '=';
  EXPECT_EQ(messages, 49u);
  // Lookups go through the photos localisation table, which holds the full message text.
  EXPECT_EQ(localisation().lookup("photos-crop-noop"),
            "Zoom in first — cropping to the whole photograph would change nothing");
  EXPECT_EQ(localisation().lookup("photos-timeline-day-description"),
            "Jump to this recorded capture day in the timeline.");
}

}  // namespace
}  // namespace photos
