// One library root as the readers and the schema upgrade see it: each of its maps and lists as
// the union of the objects that peers created under that key, and its content read back.
#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "apps/photos/src/doc_values.h"
#include "apps/photos/src/records.h"

namespace photos::doc::internal {

class RootView {
 public:
  RootView(const crdt::Document& doc, crdt::ObjId root);

  crdt::ObjId root() const { return root_; }
  // The objects under `key` (a map key or a list key of the root); none when it holds none.
  const Maps& at(std::string_view key) const;
  // A root is readable when it holds the maps "photos" and "albums".
  bool readable() const;
  // Whether peers created one of the root's maps or lists twice at once.
  bool split() const;
  // Whether the root holds every metadata index map.
  bool has_metadata_maps() const;

 private:
  crdt::ObjId root_;
  std::map<std::string, Maps, std::less<>> objects_;
};

// What one readable root holds: its photographs and albums (tombstoned ones left out, duplicates
// merged, album members reduced to the photographs read) and its tombstones.
struct RootContent {
  PhotoLibrary library;
  std::set<std::string> removed_photos, removed_albums;
};
RootContent read_root(const crdt::Document& doc, const RootView& view);

// An album's members as stored in its nested maps, before any reduction: the first value that
// parses as a JSON array of text, else the earlier list of texts, else none.
std::vector<std::string> stored_members(const crdt::Document& doc, const Maps& album_maps);

// Merges photographs and albums into one library, matching them by id: a new id is appended;
// for a photograph seen before, favorite when either is, absent fields taken from the later one,
// and labels the earlier lacks appended; for an album seen before, the earlier name and the
// members the earlier lacks appended.
class LibraryMerger {
 public:
  void add(LibraryPhoto photo);
  void add(Album album);
  PhotoLibrary take() && { return std::move(library_); }

 private:
  PhotoLibrary library_;
  std::unordered_map<std::string, std::size_t> photo_at_, album_at_;
};

// Keeps in each album only the members that are photographs of `library`, each once, where it
// first appears.
void reduce_members(PhotoLibrary& library);

// The library of `doc` read from its roots, never from the cache.
PhotoLibrary read_library(const crdt::Document& doc);

// The merged library of the readable roots among `roots`; nothing when none is readable.
std::optional<PhotoLibrary> merge_roots(const crdt::Document& doc,
                                        const std::vector<RootView>& roots);
// The library of the earlier "library" text (its albums reduced as a root's are), else an empty
// one.
PhotoLibrary earlier_library(const crdt::Document& doc);

}  // namespace photos::doc::internal
