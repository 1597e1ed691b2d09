// The chat document's root keys, its claim test, and the typed reads that every reader of it
// goes through. Reads never fail: a missing or mistyped value reads as its default, and text
// that is not valid UTF-8 (peers' bytes are not checked when a document loads) reads as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/crdt/document.h"

namespace chat::doc {

// Root keys of the chat document.
inline constexpr const char* kSeeded = "seeded";
inline constexpr const char* kWorkspaces = "workspaces";
inline constexpr const char* kCategories = "categories";
inline constexpr const char* kChannels = "channels";
inline constexpr const char* kMessages = "messages";
inline constexpr const char* kVoice = "voice";
inline constexpr const char* kRead = "read";
inline constexpr const char* kDrafts = "drafts";
inline constexpr const char* kUsers = "users";

// A chat document is one whose root "seeded" holds the boolean true; a string "true", the
// integer 1, false or a missing key are not.
bool claims(const crdt::Document& doc);

// A string scalar that is valid UTF-8; otherwise (a text object, a number, a missing key) "".
std::string read_str(const crdt::Document& doc, crdt::ObjId map, std::string_view key);
// An integer, unsigned integer (saturated at the largest signed value), counter or timestamp;
// a floating-point value truncated toward zero (NaN as 0, saturated at both ends); otherwise 0.
std::int64_t read_int(const crdt::Document& doc, crdt::ObjId map, std::string_view key);
// The low 32 bits of `read_int`: how orders and image sides are held and compared.
std::uint32_t read_u32(const crdt::Document& doc, crdt::ObjId map, std::string_view key);
// `read_int`, with negative values as 0: for counts, offsets and sizes.
std::uint64_t read_u64(const crdt::Document& doc, crdt::ObjId map, std::string_view key);
// A boolean scalar; otherwise false.
bool read_bool(const crdt::Document& doc, crdt::ObjId map, std::string_view key);
// The object of that type under `key`, if that is what the key holds.
std::optional<crdt::ObjId> read_map(const crdt::Document& doc, crdt::ObjId map,
                                    std::string_view key);
std::optional<crdt::ObjId> read_list(const crdt::Document& doc, crdt::ObjId map,
                                     std::string_view key);
std::optional<crdt::ObjId> read_text_obj(const crdt::Document& doc, crdt::ObjId map,
                                         std::string_view key);
// The whole content of the text object under `key`; "" when there is none or it is not UTF-8.
std::string read_text(const crdt::Document& doc, crdt::ObjId map, std::string_view key);

// The same conversions for one value already read (a list item, a scalar).
std::int64_t int_of(const crdt::ScalarValue& value);
std::optional<crdt::ObjId> map_of(const std::optional<crdt::Value>& value);

// The keys of `map` that are valid UTF-8, in ascending order; none when it is not a map.
std::vector<std::string> keys_of(const crdt::Document& doc, crdt::ObjId map);
// The map objects held in `list`, with their list positions, in list order.
struct ListedMap {
  std::size_t index = 0;
  crdt::ObjId obj;
};
std::vector<ListedMap> maps_in(const crdt::Document& doc, crdt::ObjId list);

}  // namespace chat::doc
