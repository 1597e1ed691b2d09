/*
 * Builds the catalogue for one photos document: the open image's resource, when there is one,
 * followed by the library resource tree with its actions and child resources. catalogue() reads
 * the open image, its edits and the shared library from the document. When the document has no
 * pending operations, the library tree comes from a small process-wide cache, BuiltResources,
 * keyed on the library object and the view. Otherwise the tree is built afresh. The action
 * builders turn caller arguments into photo operations or actions through the shared helpers, and
 * refuse when a path check fails.
 */
#include "apps/photos/src/catalogue.h"

#include <algorithm>
#include <list>
#include <mutex>

#include "apps/photos/src/checks.h"
#include "apps/photos/src/editor.h"
#include "apps/photos/src/internal/catalogue_tree.h"
#include "apps/photos/src/library.h"

namespace photos {

namespace {

using namespace internal;

// Caps how many photographs get their own child resource: a library of 100 photographs lists only
// the first 48, while one of 10 lists all 10.
constexpr std::size_t kListedPhotos = 48;
constexpr const char* kFolderPrompt = "A local folder and EXIF-location choice";
constexpr const char* kFolderDescription =
    "Recursively index a selected folder with bounded real-file reads; paths never enter "
    "collaboration and EXIF GPS is never uploaded";

// Declared as not required; both folder handlers turn an absent value into true, which matches the
// description text.
ActionParam retain_exif_param() {
  return ActionParam::of("retain_exif_location", ParamKind::kBoolean,
                         "retain GPS read from imported files; defaults to true", false);
}

// The record is copied into the handler by the init-capture, so the handler does not depend on the
// view outliving this call.
ActionSpec import_directory(const CatalogueView& view) {
  auto offer = building_operation(
      "import-directory", "Import photo folder",
      {path_param("authorised local folder path; omit to use the system folder picker"),
       retain_exif_param()},
      [record = view.record](const ActionArgs& args)
          -> std::expected<PhotosOperation, kelp_actions::ActionFailure> {
        // Any refusal from checked_path is passed on unchanged, and no operation is built.
        auto path = checked_path(args, record);
        if (!path) return std::unexpected(path.error());
        return op::ImportDirectory{*path, args.boolean("retain_exif_location").value_or(true)};
      },
      op::ImportDirectory{});
  offer.with_input_description(kFolderPrompt).with_description(kFolderDescription);
  return offer;
}

ActionSpec reindex_directory(const CatalogueView& view) {
  auto offer = building_operation(
      "reindex-directory", "Reindex photo folder",
      {path_param("explicit authorised local folder path", true), retain_exif_param()},
      [record = view.record](const ActionArgs& args)
          -> std::expected<PhotosOperation, kelp_actions::ActionFailure> {
        // The path parameter is required here, so the trimmed text goes straight to path_allowed
        // instead of through checked_path.
        auto path = trimmed_text(args, "path");
        if (auto allowed = path_allowed(path, record); !allowed) {
          return std::unexpected(allowed.error());
        }
        return op::ReindexDirectory{path, args.boolean("retain_exif_location").value_or(true)};
      },
      op::ReindexDirectory{});
  offer.with_input_description(kFolderPrompt).with_description(kFolderDescription);
  return offer;
}

// The id list may be empty (minimum 0), so an album can be created with no members, and it is
// bounded by kMaxAlbumIds.
ActionSpec create_album() {
  auto offer = building(
      "create-album", "Create album",
      {ActionParam::text("id", "stable album id, for example photos.album:holiday", true),
       ActionParam::text("name", "visible album name", true),
       photo_ids_param("JSON array of stable photo ids", false, 0, kMaxAlbumIds)},
      [](const ActionArgs& args) -> PhotosAction {
        return act::SaveAlbum{trimmed_text(args, "id"), trimmed_text(args, "name"),
                              photo_ids(args), true};
      },
      Undo::kReversible);
  offer.with_input_description("Stable album id and visible name")
      .with_description("Create an album and its initial photograph membership atomically");
  return offer;
}

ActionSpec set_favorites() {
  auto offer = building(
      "set-favorites", "Set favorites",
      {photo_ids_param("non-empty JSON array of stable photograph resource ids", true, 1,
                       kMaxBatchIds),
       ActionParam::of("favorite", ParamKind::kBoolean, "whether to mark favorite", true)},
      [](const ActionArgs& args) -> PhotosAction {
        // The flag is declared required; the false fallback only applies if the value is still
        // absent.
        return act::SetFavorites{photo_ids(args), args.boolean("favorite").value_or(false)};
      },
      Undo::kReversible);
  offer.with_input_description("Photograph ids and desired favorite state")
      .with_description("Set the favorite marker for a bounded batch of selected photographs");
  return offer;
}

// Children are added in a fixed order: analysis, favorites, albums, places, people, timeline, up
// to kListedPhotos photographs, then labels. Albums and labels receive the shared library itself,
// while the other helpers receive the dereferenced library.
Resource library_resource(const SharedLibrary& library, const CatalogueView& view) {
  auto r = Resource::make("photos.library", "photos.library", "Photo library");
  r.with_action(operation("open", "View photo library", op::ViewLibrary{})
                    .with_description("Browse and manage photographs in Photos"));
  r.with_action(file_action("import", "Import photograph", FileWork::kOpen, view));
  r.with_action(import_directory(view));
  r.with_action(reindex_directory(view));
  r.with_action(create_album());
  r.with_action(set_favorites());
  r.with_action(set_metadata_batch());

  r.with_child(library_analysis_resource());
  r.with_child(favorites_resource(*library));
  r.with_child(albums_resource(library));
  r.with_child(places_resource(*library));
  r.with_child(people_resource(*library));
  r.with_child(timeline_resource(*library));
  const auto listed = std::min(library->photos.size(), kListedPhotos);
  for (std::size_t i = 0; i < listed; ++i) r.with_child(photo_resource(library->photos[i], view));
  for (auto& label : label_resources(library)) r.with_child(std::move(label));
  return r;
}

// The library resources last built. A library read from a committed document is the same shared
// object for as long as the document is unchanged, so an entry whose library is that object and
// whose view is equal holds exactly what building again would give. The resources' handlers hold
// their library, so each entry keeps one library alive until it is pushed out.
class BuiltResources {
 public:
  // A hit is looked up and promoted under the lock. A miss is built outside the lock so that
  // building does not block other callers, and the lock is then taken again to insert the result.
  // For example, with entries A then B, a miss for C gives C, A, B, and B is then dropped.
  Resource get(const SharedLibrary& library, const CatalogueView& view) {
    {
      std::lock_guard lock(mutex_);
      for (auto it = built_.begin(); it != built_.end(); ++it) {
        if (it->library == library && it->view == view) {
          // splice moves the node without invalidating it, so the iterator still refers to the
          // promoted entry and its resource is returned by value.
          built_.splice(built_.begin(), built_, it);
          return it->resource;
        }
      }
    }
    auto resource = library_resource(library, view);
    std::lock_guard lock(mutex_);
    built_.push_front(Built{library, view, resource});
    if (built_.size() > kKept) built_.pop_back();
    return resource;
  }

 private:
  // Only the two most recently used library and view pairs are kept.
  static constexpr std::size_t kKept = 2;
  struct Built {
    SharedLibrary library;
    CatalogueView view;
    Resource resource;
  };
  std::mutex mutex_;
  std::list<Built> built_;  // most recently used first
};

}  // namespace

std::vector<kelp_actions::resource::Resource> catalogue(const crdt::Document& doc,
                                                        const CatalogueView& view) {
  std::vector<Resource> out;
  // The image resource is pushed first, so when it exists it comes before the library.
  if (auto image = doc::read_open_image(doc)) {
    out.push_back(image_resource(*image, doc::read_edits(doc), view));
  }
  auto library = doc::shared_library(doc);
  if (doc.pending_ops() != 0) {
    // Read afresh, so never built before: nothing to keep.
    out.push_back(library_resource(library, view));
  } else {
    // A function-local static is initialised once, in a thread-safe way, and is shared by every
    // call in the process.
    static BuiltResources built;
    out.push_back(built.get(library, view));
  }
  return out;
}

}  // namespace photos
