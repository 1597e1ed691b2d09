/*
 * Tests that `register_kinds` installs both kinds and that their entries behave as the header
 * describes. The action entry decodes, normalises and applies payloads through a replica, and
 * refuses a photo that has left the library. The operation entry has no apply function and
 * refuses, at encode time, paths that are not absolute and normalised. `operation_path_refusal`
 * adds the folder half of the rule against a record. A last test covers the album and person
 * membership helpers, each of which returns a whole new member list.
 */
#include "apps/photos/src/registration.h"

#include <gtest/gtest.h>

#include "apps/photos/src/codec.h"
#include "apps/photos/src/file_paths.h"
#include "apps/photos/src/membership.h"
#include "apps/photos/src/test_document.h"
#include "runtime/actions/file_paths.h"

namespace photos {
namespace {

using nlohmann::json;

TEST(PhotoRegistration, ActionsAreNormalisedAndAppliedThroughTheRegistry) {
  auto registry = kelp_actions::registry::ActionRegistry::new_registry();
  register_kinds(registry);
  const auto* entry = registry.find("photos.action");
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->apply);

  testing::Replica replica("tester");
  replica.store(PhotoLibrary{{testing::photo("a")}, {}});
  // "note" is not a field of SetFavorite, so encoding the decoded value drops it; the normal
  // payload must equal `to_json` of the bare action.
  auto normal = entry->encode(json::parse(
      R"({"SetFavorite":{"photo_id":"photos.photo:a","favorite":true,"note":"ignored"}})"));
  ASSERT_TRUE(normal) << normal.error().message;
  EXPECT_EQ(normal->payload, to_json(PhotosAction{act::SetFavorite{"photos.photo:a", true}}));
  // The entry only applies; committing is left to the caller, as `store` does after writing.
  ASSERT_TRUE(entry->apply(replica.doc, *normal));
  replica.doc.commit();
  EXPECT_TRUE(replica.load().photos[0].favorite);

  // This payload decodes, so the refusal comes from applying it: the photo is absent, which gives
  // the arguments code rather than the action code.
  auto refused = entry->apply(replica.doc, encode(act::SetFavorite{"photos.photo:gone", false}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kelp.invalid_arguments");
  EXPECT_EQ(refused.error().message, "that photograph is no longer in the library");

  // Without `photo_id` the payload does not decode, so `encode` refuses it with the invalid-action
  // code before any document is touched.
  auto undecodable = entry->encode(json::parse(R"({"SetFavorite":{"favorite":true}})"));
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().code, "kelp.invalid_action");
}

TEST(PhotoRegistration, OperationsNamingAPathMustNameAPlainAbsoluteOne) {
  auto registry = kelp_actions::registry::ActionRegistry::new_registry();
  register_kinds(registry);
  const auto* entry = registry.find("photos.operation");
  ASSERT_NE(entry, nullptr);
  // With no apply function, the registry can only check and normalise an operation.
  EXPECT_FALSE(entry->apply) << "operations change no document";
  struct Case {
    PhotosOperation operation;
    bool passes;
  };
  // `encode` sees no record, so only absoluteness and normalisation decide here. "~/…" and
  // "pictures" are relative, and ".." or "." segments are not normalised. A null path names
  // nothing and passes, and a folder label is never read as a path.
  const Case cases[] = {
      {op::Open{"/work/room/a.jpg"}, true},
      {op::Open{std::nullopt}, true},
      {op::Open{"~/.ssh/id_rsa"}, false},
      {op::Save{"/work/room/../../etc/passwd"}, false},
      {op::ImportDirectory{"pictures", true}, false},
      {op::ImportDirectory{std::nullopt, false}, true},
      {op::ReindexDirectory{"/work/room/pictures", false}, true},
      {op::ReindexDirectory{"/work/room/./pictures", false}, false},
      {op::ViewFolder{"../x"}, true},  // a library folder label, not a file path
  };
  // Every refusal shares one code and one message, whichever part of the path failed.
  for (const auto& c : cases) {
    const json payload = to_json(c.operation);
    auto normal = entry->encode(payload);
    EXPECT_EQ(normal.has_value(), c.passes) << payload.dump();
    if (!normal) {
      EXPECT_EQ(normal.error().code, "kelp.invalid_arguments");
      EXPECT_EQ(normal.error().message,
                "file path must be absolute and normalised, without \"..\"");
    }
  }
  // The folder half needs a `file:` record; with "/work/room/lib.photos", a path must lie under
  // "/work/room".
  EXPECT_EQ(operation_path_refusal(op::Open{"/elsewhere/a.jpg"}, "file:/work/room/lib.photos"),
            "file path must lie inside the document's folder");
  EXPECT_EQ(operation_path_refusal(op::Open{"/work/room/a.jpg"}, "file:/work/room/lib.photos"),
            std::nullopt);
}

// Every operation that names a path is confined to the record's folder, and without a `file:`
// record names none that is taken; an operation without a path, or with a folder label, passes.
TEST(PhotoRegistration, OperationPathsAreConfinedToTheRecordsFolder) {
  const std::optional<std::string> none;
  const std::optional<std::string> room = "file:/work/room/lib.photos";
  struct Case {
    PhotosOperation operation;
    std::optional<std::string> record;
    std::optional<std::string_view> refusal;
  };
  // With no record, or a record that is not `file:`, any named path gets `kPathWithoutFolder`.
  // "/work/roomy" is outside "/work/room" despite the shared prefix, and the folder itself does
  // not count as inside it. A trailing or doubled slash counts as not normalised.
  const Case cases[] = {
      {op::Open{"/etc/shadow"}, none, kelp_actions::kPathWithoutFolder},
      {op::Save{"/etc/shadow"}, none, kelp_actions::kPathWithoutFolder},
      {op::ImportDirectory{"/etc", false}, none, kelp_actions::kPathWithoutFolder},
      {op::ReindexDirectory{"/work/room/pictures", false}, none, kelp_actions::kPathWithoutFolder},
      {op::Open{"/work/room/a.jpg"}, "cloud:4f2a", kelp_actions::kPathWithoutFolder},
      {op::Open{"/etc/shadow"}, room, kelp_actions::kPathOutsideFolder},
      {op::Save{"/etc/shadow"}, room, kelp_actions::kPathOutsideFolder},
      {op::ImportDirectory{"/work/roomy/pictures", true}, room, kelp_actions::kPathOutsideFolder},
      {op::ReindexDirectory{"/work/room", true}, room, kelp_actions::kPathOutsideFolder},
      {op::Save{"/work/room/a.jpg/"}, room, kelp_actions::kPathNotNormalised},
      {op::ReindexDirectory{"/work/room//pictures", true}, room, kelp_actions::kPathNotNormalised},
      {op::Open{"/work/room/a.jpg"}, room, std::nullopt},
      {op::Save{"/work/room/edited/a.jpg"}, room, std::nullopt},
      {op::ImportDirectory{"/work/room/pictures", true}, room, std::nullopt},
      {op::ReindexDirectory{"/work/room/pictures", true}, room, std::nullopt},
      {op::Open{std::nullopt}, none, std::nullopt},
      {op::ImportDirectory{std::nullopt, true}, none, std::nullopt},
      {op::ViewFolder{"/etc"}, none, std::nullopt},  // a library folder label, not a file path
  };
  // On failure the message shows the operation's JSON and the record, or "(no record)".
  for (const auto& c : cases) {
    EXPECT_EQ(operation_path_refusal(c.operation, c.record), c.refusal)
        << to_json(c.operation).dump() << " " << c.record.value_or("(no record)");
  }
}

TEST(PhotoMembership, AddingAndRemovingKeepTheOtherMembers) {
  PhotoLibrary library{{testing::photo("a"), testing::photo("b"), testing::photo("c")},
                       {testing::album("trip", {"a", "b"})}};
  library.photos[1].people = {"Ann "};
  library.photos[2].people = {"Ben"};

  // "a" is already in the trip album, so only "c" is added; the result lists a, b and c once each.
  EXPECT_EQ(add_album_photos(library, "photos.album:trip", {"photos.photo:c", "photos.photo:a"}),
            (act::SetAlbumMembership{"photos.album:trip",
                                     {"photos.photo:a", "photos.photo:b", "photos.photo:c"}}));
  EXPECT_EQ(remove_album_photos(library, "photos.album:trip", {"photos.photo:a"}),
            (act::SetAlbumMembership{"photos.album:trip", {"photos.photo:b"}}));
  // An album that is not in the library yields no action at all.
  EXPECT_EQ(add_album_photos(library, "photos.album:gone", {"photos.photo:a"}), std::nullopt);

  // "Ann " matches photo b's person exactly; the result lists the existing member b, then the
  // added a.
  EXPECT_EQ(add_person_photos(library, "Ann ", {"photos.photo:a"}),
            (act::SetPersonMembership{"Ann ", {"photos.photo:b", "photos.photo:a"}}));
  // " Ben" still finds photo c, which is tagged "Ben", so the lookup tolerates the leading blank;
  // the action carries the name as given.
  EXPECT_EQ(add_person_photos(library, " Ben", {"photos.photo:a"}),
            (act::SetPersonMembership{" Ben", {"photos.photo:c", "photos.photo:a"}}));
  // Removing a person's only photo yields an action with an empty list, not `std::nullopt`.
  EXPECT_EQ(remove_person_photos(library, "Ben", {"photos.photo:c"}),
            (act::SetPersonMembership{"Ben", {}}));
}

}  // namespace
}  // namespace photos
