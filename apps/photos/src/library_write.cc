// Writing the library: the difference between two libraries, the schema upgrade that makes sure
// there is one complete root to write into, and the two together.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "apps/photos/src/internal/library_root.h"
#include "apps/photos/src/library.h"
#include "apps/photos/src/metadata_index.h"

namespace photos::doc {

namespace {

// The maps and lists of one root, as written to.
struct Target {
  std::map<std::string, crdt::ObjId, std::less<>> maps;
  crdt::ObjId photo_order, album_order;

  crdt::ObjId operator[](std::string_view key) const { return maps.find(key)->second; }
};

// Step 1 of a write: every map and list of the root, created when missing. Nothing when one of
// them cannot be had.
std::optional<Target> target_of(crdt::Document& doc, crdt::ObjId root, WriteLog& log) {
  Target target;
  for (const char* key : kRootMaps) {
    auto map = log.take(doc.ensure_object(root, key, crdt::ObjType::kMap));
    if (!map) return std::nullopt;
    target.maps[key] = *map;
  }
  auto photo_order = log.take(doc.ensure_object(root, kPhotoOrder, crdt::ObjType::kList));
  auto album_order = log.take(doc.ensure_object(root, kAlbumOrder, crdt::ObjType::kList));
  if (!photo_order || !album_order) return std::nullopt;
  target.photo_order = *photo_order;
  target.album_order = *album_order;
  return target;
}

// The order list's items, kept up to date as ids are appended.
class Order {
 public:
  Order(const crdt::Document& doc, crdt::ObjId list) : list_(list) {
    for (auto& id : order_items(doc, {list})) ids_.insert(std::move(id));
  }
  void append(crdt::Document& doc, const std::string& id, WriteLog& log) {
    if (!ids_.insert(id).second) return;
    auto length = doc.length(list_);
    if (!length) return log.note(std::unexpected(std::move(length.error())));
    log.note(doc.insert(list_, *length, crdt::ScalarValue(id)));
  }

 private:
  crdt::ObjId list_;
  std::set<std::string> ids_;
};

template <typename T>
void put_json(crdt::Document& doc, crdt::ObjId map, const std::string& id, const T& value,
              WriteLog& log) {
  log.note(put_text(doc, map, id, to_json_text(value)));
}

template <typename T>
std::string json_or_null(const std::optional<T>& value) {
  return value ? to_json_text(*value) : "null";
}

// Writes a label set from the old labels to the new ones: into every nested map the key holds,
// false for each label dropped and true for each label added; without a nested map, a new one
// holding the new labels replaces what the key held.
void write_labels(crdt::Document& doc, crdt::ObjId map, const std::string& id,
                  const std::vector<std::string>& old_labels,
                  const std::vector<std::string>& new_labels, WriteLog& log) {
  const auto sets = objects_at(doc, map, id, crdt::ObjType::kMap);
  const auto lacks = [](const std::vector<std::string>& list, const std::string& label) {
    return std::ranges::find(list, label) == list.end();
  };
  if (sets.empty()) {
    if (new_labels.empty() && !has_key(doc, {map}, id)) return;
    const auto set = log.take(doc.put_object(map, id, crdt::ObjType::kMap));
    if (!set) return;
    for (const auto& label : new_labels) log.note(doc.put(*set, label, crdt::ScalarValue(true)));
    return;
  }
  for (const auto set : sets) {
    for (const auto& label : old_labels) {
      if (lacks(new_labels, label)) log.note(doc.put(set, label, crdt::ScalarValue(false)));
    }
    for (const auto& label : new_labels) {
      if (lacks(old_labels, label)) log.note(doc.put(set, label, crdt::ScalarValue(true)));
    }
  }
}

bool has_stored_entry(const crdt::Document& doc, const Target& target, const std::string& id) {
  if (has_key(doc, {target[kPhotos]}, id)) return true;
  return std::ranges::any_of(kPhotoMaps,
                             [&](const char* key) { return has_key(doc, {target[key]}, id); });
}

// Writes an analysis and its two components where they differ from the old ones. When `fresh`
// (a new or re-imported photograph with an analysis, or one whose every field is written), all
// three are written, null for a component it lacks, so that no component of an earlier analysis
// survives.
void write_analysis(crdt::Document& doc, const Target& target, const std::string& id,
                    const std::optional<ImageAnalysis>& analysis,
                    const std::optional<ImageAnalysis>& old, bool fresh, WriteLog& log) {
  const auto derived = [](const std::optional<ImageAnalysis>& a, auto component) {
    return a ? component(*a) : std::nullopt;
  };
  const auto new_ocr = derived(analysis, ocr_component);
  const auto new_vision = derived(analysis, vision_component);
  if (fresh || analysis != old) {
    log.note(put_text(doc, target[kPhotoAnalysis], id, json_or_null(analysis)));
  }
  if (fresh || new_ocr != derived(old, ocr_component)) {
    log.note(put_text(doc, target[kPhotoAnalysisOcr], id, json_or_null(new_ocr)));
  }
  if (fresh || new_vision != derived(old, vision_component)) {
    log.note(put_text(doc, target[kPhotoAnalysisVision], id, json_or_null(new_vision)));
  }
}

// Writes the fields of `photo`. Against an old photograph, what differs from it; without one,
// what differs from the defaults, plus the image. Every field is written when the id has stored
// entries but no old photograph (a removed photograph imported again must not show its old
// favorite, labels, location or analysis), and when the old photograph was read from its earlier
// nested map: once its image is in the core map, only the per-field maps are read for it.
void write_photo(crdt::Document& doc, const Target& target, const LibraryPhoto& photo,
                 const LibraryPhoto* old, WriteLog& log) {
  const bool from_nested =
      old != nullptr && !first_json<OpenImage>(doc, {target[kPhotoCore]}, photo.id);
  const bool everything =
      from_nested || (old == nullptr && has_stored_entry(doc, target, photo.id));
  const LibraryPhoto blank;
  const LibraryPhoto& base = old != nullptr ? *old : blank;
  const auto& id = photo.id;
  const auto differs = [&](const auto& a, const auto& b) { return everything || !(a == b); };

  if (everything || old == nullptr || photo.image != old->image)
    put_json(doc, target[kPhotoCore], id, photo.image, log);
  if (differs(photo.favorite, base.favorite))
    put_json(doc, target[kPhotoFavorite], id, photo.favorite, log);
  if (differs(photo.folder, base.folder))
    put_json(doc, target[kPhotoFolder], id, photo.folder, log);
  if (differs(photo.captured_at, base.captured_at)) {
    put_json(doc, target[kPhotoCapturedAt], id, photo.captured_at, log);
  }
  if (differs(photo.location, base.location)) {
    log.note(put_text(doc, target[kPhotoLocation], id, json_or_null(photo.location)));
  }
  const auto stored_labels = [&](const char* key, const std::vector<std::string>& from_old) {
    return everything ? read_label_set(doc, {target[key]}, id) : from_old;
  };
  if (differs(photo.people, base.people)) {
    write_labels(doc, target[kPhotoPeople], id, stored_labels(kPhotoPeople, base.people),
                 photo.people, log);
  }
  if (differs(photo.tags, base.tags)) {
    write_labels(doc, target[kPhotoTags], id, stored_labels(kPhotoTags, base.tags), photo.tags,
                 log);
  }
  write_analysis(doc, target, id, photo.analysis, base.analysis,
                 everything || (old == nullptr && photo.analysis), log);
}

// Writes an album into every nested map its key holds (peers may have created it at once, and
// readers take the first name they find), or into a new one. The members are compared with what
// is stored rather than with the old album, whose members were reduced to the photographs present:
// an id left there by a concurrent edit would otherwise come back with its photograph.
void write_album(crdt::Document& doc, const Target& target, const Album& album, const Album* old,
                 WriteLog& log) {
  auto maps = objects_at(doc, target[kAlbums], album.id, crdt::ObjType::kMap);
  // An album read from elsewhere (the earlier library text) has no map yet: it is written whole.
  if (maps.empty()) old = nullptr;
  const bool members_differ =
      old == nullptr || internal::stored_members(doc, maps) != album.photo_ids;
  if (maps.empty()) {
    auto map = log.take(doc.put_object(target[kAlbums], album.id, crdt::ObjType::kMap));
    if (!map) return;
    maps.push_back(*map);
  }
  for (const auto map : maps) {
    if (old == nullptr || old->name != album.name) log.note(put_text(doc, map, "name", album.name));
    if (members_differ) log.note(put_text(doc, map, "photo_ids", to_json_text(album.photo_ids)));
  }
}

// The items of a list by id, so that libraries of many photographs compare in linear time. The
// items are borrowed from the list, which must outlive the index.
template <typename T>
class ById {
 public:
  explicit ById(const std::vector<T>& items) {
    for (const auto& item : items) items_.try_emplace(item.id, &item);
  }
  const T* find(const std::string& id) const {
    const auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string, const T*> items_;
};

// Writes each item of `now` (with `write_one`, given its earlier version or none) and appends it
// to `order`; an item that was removed earlier loses its tombstone, and one that is gone from
// `now` gets one, keeping its entries.
template <typename T, typename WriteOne>
void write_items(crdt::Document& doc, crdt::ObjId removed, crdt::ObjId order_list,
                 const std::vector<T>& before, const std::vector<T>& now, WriteLog& log,
                 const WriteOne& write_one) {
  Order order(doc, order_list);
  const ById<T> old_items(before), new_items(now);
  for (const auto& item : now) {
    const auto* earlier = old_items.find(item.id);
    if (earlier == nullptr) log.note(delete_if_present(doc, removed, item.id));
    write_one(item, earlier);
    order.append(doc, item.id, log);
  }
  for (const auto& item : before) {
    if (new_items.find(item.id) == nullptr) {
      log.note(doc.put(removed, item.id, crdt::ScalarValue(true)));
    }
  }
}

void write_photos(crdt::Document& doc, const Target& target, const PhotoLibrary& old,
                  const PhotoLibrary& new_library, WriteLog& log) {
  write_items(doc, target[kRemovedPhotos], target.photo_order, old.photos, new_library.photos, log,
              [&](const LibraryPhoto& photo, const LibraryPhoto* before) {
                write_photo(doc, target, photo, before, log);
              });
}

void write_albums(crdt::Document& doc, const Target& target, const PhotoLibrary& old,
                  const PhotoLibrary& new_library, WriteLog& log) {
  write_items(doc, target[kRemovedAlbums], target.album_order, old.albums, new_library.albums, log,
              [&](const Album& album, const Album* before) {
                write_album(doc, target, album, before, log);
              });
}

// A fresh root under "photos_library" (replacing every concurrent root) holding `library`.
kelp::Result<crdt::ObjId> consolidate(crdt::Document& doc, const PhotoLibrary& library,
                                      bool had_root) {
  if (had_root) KELP_TRY(doc.delete_key(crdt::kRoot, kLibraryRoot));
  KELP_ASSIGN_OR_RETURN(const auto root,
                        doc.put_object(crdt::kRoot, kLibraryRoot, crdt::ObjType::kMap));
  WriteLog log;
  for (const char* key : kRootMaps) (void)log.take(doc.put_object(root, key, crdt::ObjType::kMap));
  for (const auto& index : kMetadataIndexes) {
    (void)log.take(doc.put_object(root, index.map, crdt::ObjType::kMap));
  }
  for (const char* key : kRootLists)
    (void)log.take(doc.put_object(root, key, crdt::ObjType::kList));
  // Failures here leave maps missing; the write below creates them again or reports its own.
  if (!library.photos.empty() || !library.albums.empty()) {
    (void)write_library(doc, root, PhotoLibrary{}, library);
  }
  return root;
}

}  // namespace

kelp::Result<void> write_library(crdt::Document& doc, crdt::ObjId root, const PhotoLibrary& old,
                                 const PhotoLibrary& new_library) {
  WriteLog log;
  const auto target = target_of(doc, root, log);
  if (target) {
    write_photos(doc, *target, old, new_library, log);
    write_albums(doc, *target, old, new_library, log);
  }
  log.note(rebuild_metadata_indexes(doc, root, new_library));
  return std::move(log).result("write the photo library");
}

kelp::Result<crdt::ObjId> ensure_library_schema(crdt::Document& doc) {
  const auto objects = objects_at(doc, crdt::kRoot, kLibraryRoot, crdt::ObjType::kMap);
  std::vector<internal::RootView> roots;
  for (const auto object : objects) roots.emplace_back(doc, object);
  const auto readable = std::ranges::count_if(roots, &internal::RootView::readable);
  // The one readable root is kept as it is; without any, the first root is repaired in place (the
  // write creates the maps it lacks), so that nothing it holds is deleted unread.
  const auto kept =
      readable > 0 ? std::ranges::find_if(roots, &internal::RootView::readable) : roots.begin();
  crdt::ObjId root;
  if (readable <= 1 && kept != roots.end() && !kept->split()) {
    root = kept->root();
    if (!kept->has_metadata_maps()) {
      const auto library =
          kept->readable() ? internal::read_root(doc, *kept).library : PhotoLibrary{};
      (void)rebuild_metadata_indexes(doc, root, library);
    }
    for (const char* key : {kPhotoAnalysisOcr, kPhotoAnalysisVision}) {
      (void)doc.ensure_object(root, key, crdt::ObjType::kMap);
    }
  } else {
    // No root, several, or one whose maps peers created twice: their merged library (never the
    // earlier text while any root can be read) goes into a fresh root.
    auto library = internal::merge_roots(doc, roots);
    auto had_root = doc.get(crdt::kRoot, kLibraryRoot);
    KELP_ASSIGN_OR_RETURN_CTX(
        root,
        consolidate(doc, library ? std::move(*library) : internal::earlier_library(doc),
                    had_root && had_root->has_value()),
        "create the photo library root");
  }
  KELP_TRY_CTX(delete_if_present(doc, crdt::kRoot, kEarlierLibrary),
               "delete the earlier library text");
  return root;
}

kelp::Result<void> store_library(crdt::Document& doc, const PhotoLibrary& new_library) {
  const auto old = shared_library(doc);
  KELP_ASSIGN_OR_RETURN(const auto root, ensure_library_schema(doc));
  return write_library(doc, root, *old, new_library);
}

}  // namespace photos::doc
