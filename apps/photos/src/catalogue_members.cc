// Albums and labels of the library: the albums list with one resource per album, and one
// resource per folder, person, tag, object and pet label. Albums and people state their
// membership and can gain or lose photographs without the rest of their membership being named.
#include <algorithm>

#include "apps/photos/src/checks.h"
#include "apps/photos/src/internal/catalogue_tree.h"
#include "apps/photos/src/internal/plans.h"
#include "apps/photos/src/membership.h"
#include "apps/photos/src/metadata_index.h"

namespace photos::internal {

namespace {

// The album list shows at most this many albums, in stored order, after its count child.
constexpr std::size_t kListedAlbums = 24;
// At most this many labels of each kind are made into resources, chosen after sorting by label.
constexpr std::size_t kListedLabels = 24;
// The number of photo ids written out as facts; any beyond it are summarised as "and N more".
constexpr std::size_t kListedMembers = 48;

// Photo id parameters for membership are always required; only the allowed list length varies.
ActionParam members_param(const char* description, std::size_t min_items, std::size_t max_items) {
  return photo_ids_param(description, true, min_items, max_items);
}

// Each rename-style action takes one required "name" text, trims it, and passes it to `build`. It
// is always reversible.
ActionSpec name_action(const char* id, const char* label, const char* param_description,
                       std::function<PhotosAction(std::string)> build) {
  return building(
      id, label, {ActionParam::text("name", param_description, true)},
      [build = std::move(build)](const ActionArgs& args) {
        return build(trimmed_text(args, "name"));
      },
      Undo::kReversible);
}

// What a membership change builds: the action, or a refusal.
using Built = std::expected<PhotosAction, kelp_actions::ActionFailure>;

// "add-photos" and "remove-photos": the named photographs added or taken away, keeping the other
// members, from the library as read for this catalogue.
ActionSpec membership_change(
    const char* id, const char* label, const char* description, std::size_t max_items,
    std::function<Built(std::vector<std::string>)> build) {
  // Requires at least one id, up to max_items; `build` either returns the action or a refusal.
  auto offer = building_or_refusing(
      id, label, {members_param("JSON array of stable photo ids", 1, max_items)},
      [build = std::move(build)](const ActionArgs& args) { return build(photo_ids(args)); },
      Undo::kReversible);
  offer.with_input_description("JSON array of photos.photo:… ids").with_description(description);
  return offer;
}

// The album resource's facts list its members in album order, and its actions act on the album's
// id.
Resource album_resource(const Album& album, const SharedLibrary& library) {
  auto r = Resource::make(album.id, "photos.album", album.name);
  r.with_child(count_child(album.id, photographs(album.photo_ids.size())));
  add_member_facts(r, album.photo_ids);
  // A copy, captured by value in every action below, so the actions do not depend on `album`
  // staying alive.
  const auto id = album.id;
  r.with_action(operation("open", "Open album", op::ViewAlbum{id})
                    .with_description("Show this album's photographs without changing membership"));
  // Marked destructive, yet still declared reversible.
  r.with_action(ready("remove", "Remove album", act::RemoveAlbum{id}, Undo::kReversible)
                    .destructive());
  r.with_action(name_action("rename", "Rename album", "new album name",
                            [id](std::string name) -> PhotosAction {
                              return act::RenameAlbum{id, std::move(name)};
                            })
                    .with_input_description("New album name")
                    .with_description("Change this album's visible name while keeping its stable "
                                      "id"));
  // A minimum of 0 ids lets an empty array clear the album, unlike add-photos and remove-photos,
  // which need at least one id.
  r.with_action(
      building("set-membership", "Set album membership",
               {members_param("JSON array of stable photo ids; an empty array clears the album", 0,
                              kMaxAlbumIds)},
               [id](const ActionArgs& args) -> PhotosAction {
                 return act::SetAlbumMembership{id, photo_ids(args)};
               },
               Undo::kReversible)
          .with_input_description(
              "JSON array of photos.photo:… ids (an empty array clears the album)")
          .with_description("Replace this album's photograph membership atomically"));
  r.with_action(
      building("save", "Save album",
               {ActionParam::text("name", "visible album name", true),
                members_param("JSON array of stable photo ids", 0, kMaxAlbumIds)},
               [id](const ActionArgs& args) -> PhotosAction {
                 return act::SaveAlbum{id, trimmed_text(args, "name"), photo_ids(args), false};
               },
               Undo::kReversible)
          .with_input_description("Name and complete membership")
          .with_description("Atomically rename this album and replace its membership"));
  // The library captured here is the one read for this catalogue, so the resulting whole
  // membership is computed from that state, not from the state at the time the action runs.
  r.with_action(membership_change(
      "add-photos", "Add photographs to album",
      "Add photographs to this album, keeping its other photographs and their order",
      kMaxAlbumIds, [library, id](std::vector<std::string> ids) -> Built {
        // When add_album_photos yields nothing, the album is treated as gone and the action is
        // refused with kAlbumGone.
        if (auto change = add_album_photos(*library, id, ids)) return *change;
        return refuse(kAlbumGone);
      }));
  r.with_action(membership_change(
      "remove-photos", "Remove photographs from album",
      "Take photographs out of this album, keeping its other photographs", kMaxAlbumIds,
      [library, id](std::vector<std::string> ids) -> Built {
        if (auto change = remove_album_photos(*library, id, ids)) return *change;
        return refuse(kAlbumGone);
      }));
  return r;
}

// Exact string comparison in library order; a photograph is listed once even if the name appears
// on it twice.
std::vector<std::string> photos_with_person(const PhotoLibrary& library,
                                            const std::string& person) {
  std::vector<std::string> out;
  for (const auto& photo : library.photos) {
    if (std::ranges::find(photo.people, person) != photo.people.end()) out.push_back(photo.id);
  }
  return out;
}

// A batch that changes only the people of `ids`.
act::SetMetadataBatch people_batch(std::vector<std::string> ids, LabelUpdate people) {
  // Only the people field gets `people`; the other four fields are update::Keep so they stay
  // unchanged.
  return act::SetMetadataBatch{std::move(ids), update::Keep{}, std::move(people), update::Keep{},
                               update::Keep{}, update::Keep{}};
}

// Person actions name the label exactly as stored, so that a label written with blanks or
// other characters a person could not type is still found; a new name is trimmed.
void add_person_actions(Resource& r, const std::string& person, const SharedLibrary& library) {
  // The member facts come from scanning every photograph for the exact stored label, not from the
  // index entry's count.
  add_member_facts(r, photos_with_person(*library, person));
  r.with_action(operation("open", "View person", op::ViewPerson{person})
                    .with_description("Show photographs tagged with this person"));
  // Uses the stored label untrimmed; an empty array removes the label from every photograph.
  r.with_action(
      building("set-membership", "Set person membership",
               {members_param("JSON array of stable photo ids; an empty array removes this "
                              "person label",
                              0, kMaxBatchIds)},
               [person](const ActionArgs& args) -> PhotosAction {
                 return act::SetPersonMembership{person, photo_ids(args)};
               },
               Undo::kReversible)
          .with_input_description(
              "JSON array of approved photos.photo:… ids (an empty array removes the label)")
          .with_description(
              "Replace this approved person's shared photograph membership atomically"));
  // The new name is trimmed by name_action, while the old label is passed exactly as stored.
  r.with_action(name_action("rename", "Rename or merge person", "new approved person label",
                            [person](std::string name) -> PhotosAction {
                              return act::RenamePerson{person, std::move(name)};
                            })
                    .with_input_description("New approved person label; an existing label "
                                            "merges shared memberships")
                    .with_description("Rename this approved person label, or merge it into an "
                                      "existing label"));
  r.with_action(ready("remove-person", "Remove person label", act::RemovePerson{person},
                      Undo::kReversible)
                    .destructive()
                    .with_description("Remove this approved person label from every shared "
                                      "photograph"));
  // A metadata batch names only the given photographs, so a person on more photographs than a
  // whole membership may list still gains and loses them; a label stored in a form a batch may
  // not name (blanks around it) goes through the whole membership instead.
  const bool batch_names_it = valid_label_list({person});
  r.with_action(membership_change(
      "add-photos", "Add photographs to person",
      "Tag photographs with this person, keeping the person's other photographs", kMaxBatchIds,
      [library, person, batch_names_it](std::vector<std::string> ids) -> Built {
        // The batch path reads nothing from the library; it tags just the given ids.
        if (batch_names_it) return people_batch(std::move(ids), update::AddLabels{{person}});
        // The fallback computes the new whole membership from the captured library, and its result
        // already has the Built type.
        return add_person_photos(*library, person, ids);
      }));
  r.with_action(membership_change(
      "remove-photos", "Remove photographs from person",
      "Untag photographs from this person, keeping the person's other photographs", kMaxBatchIds,
      [library, person, batch_names_it](std::vector<std::string> ids) -> Built {
        if (batch_names_it) return people_batch(std::move(ids), update::RemoveLabels{{person}});
        return remove_person_photos(*library, person, ids);
      }));
}

// One row per label kind. A null `view` marks the person kind, whose actions come from
// add_person_actions; its label and description are null too.
struct LabelKind {
  const char* kind;
  const char* open_label;
  const char* open_description;
  PhotosOperation (*view)(std::string);
};

// In the order of `doc::kMetadataIndexes`.
const LabelKind kLabelKinds[] = {
    {"photos.folder", "Open folder", "Show photographs in this shared folder",
     [](std::string l) -> PhotosOperation { return op::ViewFolder{std::move(l)}; }},
    {"photos.person", nullptr, nullptr, nullptr},
    {"photos.tag", "View tag", "Show photographs carrying this shared tag",
     [](std::string l) -> PhotosOperation { return op::ViewTag{std::move(l)}; }},
    {"photos.object", "View object", "Show photographs with this explicitly shared object label",
     [](std::string l) -> PhotosOperation { return op::ViewObject{std::move(l)}; }},
    {"photos.pet", "View pet", "Show photographs with this explicitly shared pet label",
     [](std::string l) -> PhotosOperation { return op::ViewPet{std::move(l)}; }},
};

}  // namespace

// For 50 ids this writes "holds 50 photographs, in this order:", then 48 id facts, then "and 2
// more". With no ids there is no ", in this order:" suffix and no further facts.
void add_member_facts(Resource& resource, const std::vector<std::string>& photo_ids) {
  resource.with_fact("holds " + photographs(photo_ids.size()) +
                     (photo_ids.empty() ? "" : ", in this order:"));
  const auto listed = std::min(photo_ids.size(), kListedMembers);
  for (std::size_t i = 0; i < listed; ++i) resource.with_fact(photo_ids[i]);
  if (photo_ids.size() > listed) {
    resource.with_fact("and " + std::to_string(photo_ids.size() - listed) + " more");
  }
}

Resource albums_resource(const SharedLibrary& library) {
  // Counts every album, though only the first kListedAlbums in stored order get their own
  // resource.
  const auto n = library->albums.size();
  auto r = Resource::make("photos.albums", "photos.albums", "Albums");
  // Only a count of exactly 1 takes the singular form.
  r.with_child(count_child(r.id, n == 1 ? std::string("1 album") : std::to_string(n) + " albums"));
  r.with_action(operation("open", "View albums", op::ViewAlbums{})
                    .with_description("Browse and manage the shared library's durable albums"));
  const auto listed = std::min(n, kListedAlbums);
  for (std::size_t i = 0; i < listed; ++i) {
    r.with_child(album_resource(library->albums[i], library));
  }
  return r;
}

// Group k of the counts is paired with kLabelKinds[k], so count_metadata must return no more
// groups than kLabelKinds has rows, in the same order.
std::vector<Resource> label_resources(const SharedLibrary& library) {
  std::vector<Resource> out;
  const auto counts = doc::count_metadata(*library);
  for (std::size_t k = 0; k < counts.size(); ++k) {
    // Ascending byte order of the label, not of the key.
    std::vector<std::pair<std::string, const MetadataIndexEntry*>> entries;
    // Holds pointers into `counts`, which lives until the function returns, so they remain valid
    // while the resources are built.
    for (const auto& [key, entry] : counts[k]) entries.emplace_back(key, &entry);
    // std::ranges::sort is not stable, so entries whose labels compare equal have no defined
    // order.
    std::ranges::sort(entries, {}, [](const auto& e) -> const std::string& {
      return e.second->label;
    });
    // Truncated after sorting, so the kept labels are the first ones in byte order.
    if (entries.size() > kListedLabels) entries.resize(kListedLabels);
    const auto& kind = kLabelKinds[k];
    for (const auto& [key, entry] : entries) {
      // The index key becomes the resource id; the label is only the title.
      auto r = Resource::make(key, kind.kind, entry->label);
      r.with_child(count_child(key, photographs(entry->count)));
      if (kind.view == nullptr) {
        // Person resources get the full membership and edit actions for the exact label instead of
        // a single open action.
        add_person_actions(r, entry->label, library);
      } else {
        r.with_action(operation("open", kind.open_label, kind.view(entry->label))
                          .with_description(kind.open_description));
      }
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace photos::internal
