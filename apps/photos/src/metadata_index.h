// The library root's metadata indexes: for folders, people, tags, analysed objects and pets, how
// often each label occurs in the library. An index key is the index's prefix followed by the
// content hash of the label's UTF-8 bytes; it is also the resource id of that label. Labels are
// counted exactly as written, so two spellings are two entries.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "apps/photos/src/records.h"
#include "runtime/base/error.h"
#include "runtime/crdt/document.h"

namespace photos::doc {

struct MetadataIndex {
  const char* map;     // key of the library root
  const char* prefix;  // of its index keys
};
inline constexpr std::array<MetadataIndex, 5> kMetadataIndexes{{
    {"metadata_folders", "photos.folder:"},
    {"metadata_people", "photos.person:"},
    {"metadata_tags", "photos.tag:"},
    {"metadata_objects", "photos.object:"},
    {"metadata_pets", "photos.pet:"},
}};

// `prefix` followed by the hash of `label`.
std::string metadata_index_key(std::string_view prefix, std::string_view label);

// The entries of each index (in `kMetadataIndexes` order) for `library`, by index key: folders of
// photographs that have one, each label of `people` and `tags`, and each label of `objects` and
// `pets` of photographs that have an analysis.
std::array<std::map<std::string, MetadataIndexEntry>, 5> count_metadata(
    const PhotoLibrary& library);

// Makes the five index maps of `root` hold the counts of `library`: keys the counts lack are
// deleted (a count never stays at 0), and an entry is put only when its first readable stored
// value differs. Goes on past failed writes and gives the first failure.
[[nodiscard]] kelp::Result<void> rebuild_metadata_indexes(crdt::Document& doc, crdt::ObjId root,
                                                          const PhotoLibrary& library);

}  // namespace photos::doc
