// Reading the library back: one root at a time, then the roots merged.
#include <algorithm>
#include <cmath>
#include <limits>

#include "apps/photos/src/internal/library_root.h"
#include "apps/photos/src/library.h"
#include "apps/photos/src/metadata_index.h"

namespace photos::doc {

namespace internal {

namespace {

// The empty object list that RootView::at hands back for a key it never gathered, so callers can
// iterate it or test empty() without checking for absence.
const Maps kNone;

// Gives the first of the key's concurrent values, in the order values_at lists them, that is a
// scalar, passing over objects that peers may have put under the same key; nothing when there is
// none.
std::optional<crdt::ScalarValue> first_scalar(const crdt::Document& doc, crdt::ObjId map,
                                              std::string_view key) {
  for (auto& value : values_at(doc, {map}, key)) {
    if (auto* scalar = std::get_if<crdt::ScalarValue>(&value)) return std::move(*scalar);
  }
  return std::nullopt;
}

// Searches every map in turn and gives the first value text_of accepts, so a map without the key,
// or with a non-text value there, does not hide a later map's text.
std::optional<std::string> first_text(const crdt::Document& doc, const Maps& maps,
                                      std::string_view key) {
  for (const auto& value : values_at(doc, maps, key)) {
    if (auto text = text_of(value)) return text;
  }
  return std::nullopt;
}

// An earlier-layout side: integers, unsigned integers or floats (saturated, NaN as 0); negative
// or missing values read as 0, other values modulo 2^32.
std::uint32_t side_of(const std::optional<crdt::ScalarValue>& value) {
  if (!value) return 0;
  // Unsigned values keep their low 32 bits, so 2^32 + 5 reads as 5.
  if (const auto* u = std::get_if<std::uint64_t>(&*value)) return static_cast<std::uint32_t>(*u);
  std::int64_t v = 0;
  if (const auto* i = std::get_if<std::int64_t>(&*value)) {
    v = *i;
  } else if (const auto* d = std::get_if<double>(&*value)) {
    // Checked before any conversion: NaN and everything up to 0.0 read as 0.
    if (std::isnan(*d) || *d <= 0) return 0;
    // 2^63 and above cannot be converted to int64, so they saturate at the int64 maximum, whose
    // low 32 bits give 0xFFFFFFFF; a width of 1e300 reads as 4294967295.
    if (*d >= 9223372036854775808.0)
      return static_cast<std::uint32_t>(std::numeric_limits<std::int64_t>::max());
    // Truncates toward zero, so 3.9 reads as 3 and 0.5 as 0.
    v = static_cast<std::int64_t>(*d);
  }
  // A negative integer reads as 0. Any other value keeps its low 32 bits, so 4294967297 reads as
  // 1; a scalar that is neither a number nor a float leaves v at 0.
  return v < 0 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
}

std::vector<std::string> texts_in_list(const crdt::Document& doc, crdt::ObjId map,
                                       std::string_view key) {
  return order_items(doc, objects_at(doc, map, key, crdt::ObjType::kList));
}

// The JSON is parsed as optional<T> so that a written null is readable; that null and the lack of
// any readable value both come back as nothing.
template <typename T>
std::optional<T> json_or_null(const crdt::Document& doc, const Maps& maps, std::string_view key) {
  auto value = first_json<std::optional<T>>(doc, maps, key);
  return value ? std::move(*value) : std::nullopt;
}

std::optional<LibraryPhoto> read_nested(const crdt::Document& doc, const std::string& id,
                                        crdt::ObjId map) {
  const Maps one{map};
  auto name = first_scalar(doc, map, "name");
  const auto* name_text = name ? std::get_if<std::string>(&*name) : nullptr;
  // The name must be a string scalar that text_of also accepts; otherwise this nested map is no
  // photograph and read_photo tries the next one.
  if (name_text == nullptr || !text_of(*name)) return std::nullopt;
  LibraryPhoto photo;
  photo.id = id;
  photo.image.name = *name_text;
  // A missing or unreadable path falls back to the name.
  photo.image.path = first_text(doc, one, "path").value_or(*name_text);
  photo.image.content = first_text(doc, one, "content");
  photo.image.width = side_of(first_scalar(doc, map, "width"));
  photo.image.height = side_of(first_scalar(doc, map, "height"));
  const auto favorite = first_scalar(doc, map, "favorite");
  // Only the boolean true counts; the string "true" or the number 1 reads as false.
  photo.favorite = favorite && favorite == crdt::ScalarValue(true);
  photo.folder = first_text(doc, one, "folder");
  photo.captured_at = first_text(doc, one, "captured_at");
  photo.people = texts_in_list(doc, map, "people");
  photo.tags = texts_in_list(doc, map, "tags");
  photo.analysis = json_or_null<ImageAnalysis>(doc, one, "analysis");
  photo.location = json_or_null<PhotoLocation>(doc, one, "location");
  return photo;
}

// One analysis component: derived from the whole record when its entry holds no readable value,
// cleared when any concurrent value is null, otherwise the greatest by JSON text.
template <typename T>
std::optional<T> read_component(const crdt::Document& doc, const Maps& maps, const std::string& id,
                                std::optional<T> derived) {
  const auto values = values_at(doc, maps, id);
  // A null among the concurrent values wins over any value written beside it, so a clearing is not
  // undone by a concurrent write.
  if (std::ranges::any_of(values, is_null)) return std::nullopt;
  auto winner = greatest_json<T>(doc, maps, id);
  // The derived component is used only when the entry holds no readable value at all.
  return winner ? winner : derived;
}

std::optional<ImageAnalysis> read_analysis(const crdt::Document& doc, const RootView& view,
                                           const std::string& id) {
  // The whole record supplies every field the components leave alone and, through ocr_component
  // and vision_component, the fallback for each component.
  const auto whole = greatest_json<ImageAnalysis>(doc, view.at(kPhotoAnalysis), id);
  const auto ocr = read_component<OcrAnalysisComponent>(
      doc, view.at(kPhotoAnalysisOcr), id, whole ? ocr_component(*whole) : std::nullopt);
  const auto vision = read_component<VisionAnalysisComponent>(
      doc, view.at(kPhotoAnalysisVision), id, whole ? vision_component(*whole) : std::nullopt);
  if (!whole && !ocr && !vision) return std::nullopt;
  // A present component's fields replace the whole record's; an absent component leaves the whole
  // record's fields as they were.
  ImageAnalysis out = whole.value_or(ImageAnalysis{});
  if (ocr) {
    out.ocr_text = ocr->text;
    out.ocr_provenance = ocr->provenance;
  }
  if (vision) {
    out.description = vision->description;
    out.objects = vision->objects;
    out.pets = vision->pets;
    out.vision_provenance = vision->provenance;
  }
  // The combined provenance follows the vision component when there is one, the OCR component
  // otherwise, and stays the whole record's when neither exists.
  if (vision) {
    out.provenance = vision->provenance;
  } else if (ocr) {
    out.provenance = ocr->provenance;
  }
  return out;
}

std::optional<LibraryPhoto> read_split(const crdt::Document& doc, const RootView& view,
                                       const std::string& id) {
  // The core entry holds the image as JSON; without a readable one this id has no photograph in
  // the split layout, and its entries in the other maps are not read.
  auto image = first_json<OpenImage>(doc, view.at(kPhotoCore), id);
  if (!image) return std::nullopt;
  LibraryPhoto photo;
  photo.id = id;
  photo.image = std::move(*image);
  // Only a readable JSON boolean counts; any other value reads as false.
  photo.favorite = first_json<bool>(doc, view.at(kPhotoFavorite), id).value_or(false);
  photo.folder = json_or_null<std::string>(doc, view.at(kPhotoFolder), id);
  // People and tags are label-set maps, read by read_label_set rather than as JSON.
  photo.people = read_label_set(doc, view.at(kPhotoPeople), id);
  photo.tags = read_label_set(doc, view.at(kPhotoTags), id);
  photo.captured_at = json_or_null<std::string>(doc, view.at(kPhotoCapturedAt), id);
  photo.location = json_or_null<PhotoLocation>(doc, view.at(kPhotoLocation), id);
  photo.analysis = read_analysis(doc, view, id);
  return photo;
}

std::optional<LibraryPhoto> read_photo(const crdt::Document& doc, const RootView& view,
                                       const std::string& id) {
  // The split layout is tried first when a core map exists; failing that, each nested
  // earlier-layout map under the id is tried, and the first readable one wins.
  if (!view.at(kPhotoCore).empty()) {
    if (auto photo = read_split(doc, view, id)) return photo;
  }
  for (const auto nested : objects_at(doc, view.at(kPhotos), id, crdt::ObjType::kMap)) {
    if (auto photo = read_nested(doc, id, nested)) return photo;
  }
  return std::nullopt;
}

std::optional<Album> read_album(const crdt::Document& doc, const RootView& view,
                                const std::string& id) {
  // Peers may have created the album's map twice at once; the name is the first text across them,
  // and an album without one is not read.
  const auto maps = objects_at(doc, view.at(kAlbums), id, crdt::ObjType::kMap);
  auto name = first_text(doc, maps, "name");
  if (!name) return std::nullopt;
  return Album{id, std::move(*name), stored_members(doc, maps)};
}

template <typename T>
void append_missing(std::vector<T>& into, const std::vector<T>& more) {
  // Keeps into's order and adds the unseen items of more in their own order, so {a, b} with {b, c}
  // gives {a, b, c}; duplicates already in into stay.
  for (const auto& item : more) {
    if (std::ranges::find(into, item) == into.end()) into.push_back(item);
  }
}

template <typename T>
void fill_absent(std::optional<T>& earlier, std::optional<T>& later) {
  if (!earlier) earlier = std::move(later);
}

}  // namespace

std::vector<std::string> stored_members(const crdt::Document& doc, const Maps& album_maps) {
  // A membership stored as JSON text under photo_ids is used first; otherwise the items of the
  // list objects under that key are read.
  if (auto ids = first_json<std::vector<std::string>>(doc, album_maps, "photo_ids")) {
    return std::move(*ids);
  }
  return order_items(doc, objects_at(doc, album_maps, "photo_ids", crdt::ObjType::kList));
}

RootView::RootView(const crdt::Document& doc, crdt::ObjId root) : root_(root) {
  // A key may hold several objects when peers created it at once; all of them are kept, so readers
  // see their union and split() can detect them.
  for (const char* key : kRootMaps) objects_[key] = objects_at(doc, root, key, crdt::ObjType::kMap);
  for (const auto& index : kMetadataIndexes) {
    objects_[index.map] = objects_at(doc, root, index.map, crdt::ObjType::kMap);
  }
  for (const char* key : kRootLists) {
    objects_[key] = objects_at(doc, root, key, crdt::ObjType::kList);
  }
}

const Maps& RootView::at(std::string_view key) const {
  const auto it = objects_.find(key);
  return it == objects_.end() ? kNone : it->second;
}

// A root missing either map is skipped by merge_roots.
bool RootView::readable() const { return !at(kPhotos).empty() && !at(kAlbums).empty(); }

bool RootView::split() const {
  // True when any gathered key holds more than one object.
  return std::ranges::any_of(objects_, [](const auto& entry) { return entry.second.size() > 1; });
}

bool RootView::has_metadata_maps() const {
  return std::ranges::all_of(kMetadataIndexes,
                             [&](const MetadataIndex& index) { return !at(index.map).empty(); });
}

RootContent read_root(const crdt::Document& doc, const RootView& view) {
  RootContent out;
  LibraryMerger merger;
  // Tombstones are read first so that removed ids are skipped whatever their entries hold.
  out.removed_photos = marked_ids(doc, view.at(kRemovedPhotos));
  out.removed_albums = marked_ids(doc, view.at(kRemovedAlbums));
  // The keys come from the core map, or from the earlier photos map when no core map exists; ids
  // found only in the order list are read as well.
  const auto& keyed = view.at(kPhotoCore).empty() ? view.at(kPhotos) : view.at(kPhotoCore);
  for (const auto& id : ordered_ids(order_items(doc, view.at(kPhotoOrder)), keys_of(doc, keyed))) {
    if (out.removed_photos.contains(id)) continue;
    // An id with no readable entry is dropped; one given twice is folded into its first copy by
    // the merger.
    if (auto photo = read_photo(doc, view, id)) merger.add(std::move(*photo));
  }
  for (const auto& id :
       ordered_ids(order_items(doc, view.at(kAlbumOrder)), keys_of(doc, view.at(kAlbums)))) {
    if (out.removed_albums.contains(id)) continue;
    if (auto album = read_album(doc, view, id)) merger.add(std::move(*album));
  }
  out.library = std::move(merger).take();
  // Drops album members that are not among the photographs read, tombstoned ones included, and any
  // repeated member.
  reduce_members(out.library);
  return out;
}

void LibraryMerger::add(LibraryPhoto photo) {
  // try_emplace records the position of an id's first copy; that copy keeps its place and its
  // image, and later copies only add to it.
  const auto [at, added] = photo_at_.try_emplace(photo.id, library_.photos.size());
  if (added) {
    library_.photos.push_back(std::move(photo));
    return;
  }
  auto& earlier = library_.photos[at->second];
  // Favorite is true if any copy has it, optional fields keep the first present value, and labels
  // are unioned: a favorite copy and a copy tagged beach give a favorite photograph tagged beach.
  earlier.favorite = earlier.favorite || photo.favorite;
  fill_absent(earlier.folder, photo.folder);
  fill_absent(earlier.captured_at, photo.captured_at);
  fill_absent(earlier.analysis, photo.analysis);
  fill_absent(earlier.location, photo.location);
  append_missing(earlier.people, photo.people);
  append_missing(earlier.tags, photo.tags);
}

void LibraryMerger::add(Album album) {
  const auto [at, added] = album_at_.try_emplace(album.id, library_.albums.size());
  if (added) {
    library_.albums.push_back(std::move(album));
    return;
  }
  // A repeated album keeps its first name and gains the other copy's members.
  append_missing(library_.albums[at->second].photo_ids, album.photo_ids);
}

void reduce_members(PhotoLibrary& library) {
  std::set<std::string> present;
  for (const auto& photo : library.photos) present.insert(photo.id);
  for (auto& album : library.albums) {
    // A membership merged from lists peers made at once may name a photograph twice: the first
    // place counts.
    std::set<std::string> seen;
    // A member stays only if its photograph is present and it has not been seen yet, so {c, a, c,
    // z} with z absent becomes {c, a}.
    std::erase_if(album.photo_ids, [&](const std::string& id) {
      return !present.contains(id) || !seen.insert(id).second;
    });
  }
}

std::optional<PhotoLibrary> merge_roots(const crdt::Document& doc,
                                        const std::vector<RootView>& roots) {
  LibraryMerger merger;
  bool any = false;
  std::set<std::string> removed_photos, removed_albums;
  // Each readable root is read on its own with its own tombstones applied, then merged in the
  // order given.
  for (const auto& view : roots) {
    if (!view.readable()) continue;
    any = true;
    auto content = read_root(doc, view);
    for (auto& photo : content.library.photos) merger.add(std::move(photo));
    for (auto& album : content.library.albums) merger.add(std::move(album));
    removed_photos.merge(content.removed_photos);
    removed_albums.merge(content.removed_albums);
  }
  // With no readable root the result is empty, so read_library falls back to the earlier text.
  if (!any) return std::nullopt;
  auto merged = std::move(merger).take();
  // Every root's tombstones apply to the merged library, so a photograph removed in one root stays
  // hidden even when another root still holds it.
  std::erase_if(merged.photos, [&](const auto& p) { return removed_photos.contains(p.id); });
  std::erase_if(merged.albums, [&](const auto& a) { return removed_albums.contains(a.id); });
  // Membership is reduced again because removals coming from other roots may have taken members
  // away.
  reduce_members(merged);
  return merged;
}

PhotoLibrary earlier_library(const crdt::Document& doc) {
  // The earlier layout is the whole library as JSON text at the document root; text that does not
  // parse gives an empty library.
  auto library =
      first_json<PhotoLibrary>(doc, {crdt::kRoot}, kEarlierLibrary).value_or(PhotoLibrary{});
  reduce_members(library);
  return library;
}

}  // namespace internal

// A copy of the shared library, which may come from the cache.
PhotoLibrary load_library(const crdt::Document& doc) { return *shared_library(doc); }

PhotoLibrary internal::read_library(const crdt::Document& doc) {
  std::vector<internal::RootView> roots;
  // Every map under the root key; there are several when peers created it at once.
  for (const auto root : objects_at(doc, crdt::kRoot, kLibraryRoot, crdt::ObjType::kMap)) {
    roots.emplace_back(doc, root);
  }
  if (auto merged = internal::merge_roots(doc, roots)) return std::move(*merged);
  return internal::earlier_library(doc);
}

}  // namespace photos::doc
