/*
 * Counts how often each folder, person, tag, analysed object and pet label occurs across the
 * library's photographs, then makes the five index maps under the document root match those
 * counts. count_metadata tallies into maps keyed by string_view, and those keys borrow from the
 * library, so the library must outlive the tallies. Each label is copied into its entry and hashed
 * into its key only after all photos are counted. rebuild_metadata_indexes calls it once and, for
 * each index in turn, first deletes keys the counts lack and then writes entries that changed.
 */
#include "apps/photos/src/metadata_index.h"

#include "apps/photos/src/doc_values.h"
#include "runtime/folio/blobstore.h"

namespace photos::doc {

namespace {

// Occurrences by label; each distinct label is hashed once, at the end.
using Tally = std::map<std::string_view, std::uint64_t>;

}  // namespace

std::string metadata_index_key(std::string_view prefix, std::string_view label) {
  return std::string(prefix) + folio::blobstore::hash_bytes(crdt::as_bytes(label));
}

std::array<std::map<std::string, MetadataIndexEntry>, 5> count_metadata(
    const PhotoLibrary& library) {
  std::array<Tally, 5> tallies;
  for (const auto& photo : library.photos) {
    // Slots 0 to 4 must follow kMetadataIndexes order (folders, people, tags, objects, pets),
    // because the second loop pairs tallies[i] with kMetadataIndexes[i].prefix.
    if (photo.folder) ++tallies[0][*photo.folder];
    for (const auto& label : photo.people) ++tallies[1][label];
    for (const auto& label : photo.tags) ++tallies[2][label];
    // Photos without an analysis skip only objects and pets; their folder, people and tags were
    // already counted above.
    if (!photo.analysis) continue;
    for (const auto& label : photo.analysis->objects) ++tallies[3][label];
    for (const auto& label : photo.analysis->pets) ++tallies[4][label];
  }
  std::array<std::map<std::string, MetadataIndexEntry>, 5> out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Example: two photos tagged "beach" give tallies[2]["beach"] == 2, emitted once under
    // "photos.tag:" plus the hash of "beach", with entry {"beach", 2}.
    for (const auto& [label, n] : tallies[i]) {
      out[i].emplace(metadata_index_key(kMetadataIndexes[i].prefix, label),
                     MetadataIndexEntry{std::string(label), n});
    }
  }
  return out;
}

kelp::Result<void> rebuild_metadata_indexes(crdt::Document& doc, crdt::ObjId root,
                                            const PhotoLibrary& library) {
  WriteLog log;
  const auto counts = count_metadata(library);
  for (std::size_t i = 0; i < kMetadataIndexes.size(); ++i) {
    const auto map =
        log.take(doc.ensure_object(root, kMetadataIndexes[i].map, crdt::ObjType::kMap));
    // When no map is obtained for this index, only this index is skipped and the rest still run.
    if (!map) continue;
    for (const auto& key : keys_of(doc, {*map})) {
      if (!counts[i].contains(key)) log.note(doc.delete_key(*map, key));
    }
    for (const auto& [key, entry] : counts[i]) {
      // Equal entries are left alone, so a rebuild over an unchanged library writes nothing.
      if (first_json<MetadataIndexEntry>(doc, {*map}, key) == entry) continue;
      log.note(put_text(doc, *map, key, to_json_text(entry)));
    }
  }
  return std::move(log).result("rebuild the metadata indexes");
}

}  // namespace photos::doc
