// The write helpers of the chat document, each working inside the caller's open transaction.
// The "ensure" helpers use the object a key holds when it has the wanted type and otherwise put
// a new one there, replacing whatever was there. Numbers are written as signed 64-bit integers.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/base/error.h"
#include "runtime/crdt/document.h"

namespace chat::doc {

[[nodiscard]] kelp::Result<crdt::ObjId> ensure_map(crdt::Document& doc, crdt::ObjId parent,
                                                   std::string_view key);
[[nodiscard]] kelp::Result<crdt::ObjId> ensure_list(crdt::Document& doc, crdt::ObjId parent,
                                                    std::string_view key);
[[nodiscard]] kelp::Result<crdt::ObjId> ensure_text(crdt::Document& doc, crdt::ObjId parent,
                                                    std::string_view key);
// voice[channel], after ensuring the root "voice" map.
[[nodiscard]] kelp::Result<crdt::ObjId> ensure_call(crdt::Document& doc, std::string_view channel);
// voice[channel][user]: one call participant's map.
[[nodiscard]] kelp::Result<crdt::ObjId> ensure_participant(crdt::Document& doc,
                                                           std::string_view channel,
                                                           std::string_view user);

// An unsigned value as a signed 64-bit integer, saturated at the largest one.
std::int64_t stored_int(std::uint64_t value);

// Puts, one line each at the call sites.
[[nodiscard]] kelp::Result<void> put_str(crdt::Document& doc, crdt::ObjId map, std::string_view key,
                                         std::string_view value);
[[nodiscard]] kelp::Result<void> put_int(crdt::Document& doc, crdt::ObjId map, std::string_view key,
                                         std::int64_t value);
[[nodiscard]] kelp::Result<void> put_bool(crdt::Document& doc, crdt::ObjId map,
                                          std::string_view key, bool value);
// Deletes `key` from `map` when it is there.
[[nodiscard]] kelp::Result<void> delete_if_present(crdt::Document& doc, crdt::ObjId map,
                                                   std::string_view key);

}  // namespace chat::doc
