/*
 * Write-side counterpart of the typed reads: thin wrappers over the document's ensure_object, put
 * and delete_key that effects call inside their transaction, each returning the document's Result
 * so a failure propagates through KELP_TRY. ensure_participant calls ensure_call, which calls
 * ensure_map on the root voice map, so one call creates every missing level of
 * voice[channel][user]. stored_int prepares unsigned counts for put_int.
 */
#include "apps/chat/src/doc_write.h"

#include <limits>
#include <string>

#include "apps/chat/src/doc_values.h"

namespace chat::doc {

kelp::Result<crdt::ObjId> ensure_map(crdt::Document& doc, crdt::ObjId parent,
                                     std::string_view key) {
  return doc.ensure_object(parent, key, crdt::ObjType::kMap);
}

kelp::Result<crdt::ObjId> ensure_list(crdt::Document& doc, crdt::ObjId parent,
                                      std::string_view key) {
  return doc.ensure_object(parent, key, crdt::ObjType::kList);
}

kelp::Result<crdt::ObjId> ensure_text(crdt::Document& doc, crdt::ObjId parent,
                                      std::string_view key) {
  return doc.ensure_object(parent, key, crdt::ObjType::kText);
}

kelp::Result<crdt::ObjId> ensure_call(crdt::Document& doc, std::string_view channel) {
  // The root voice map is ensured on every call, so the first call on a fresh document creates it.
  KELP_ASSIGN_OR_RETURN(auto voice, ensure_map(doc, crdt::kRoot, kVoice));
  return ensure_map(doc, voice, channel);
}

kelp::Result<crdt::ObjId> ensure_participant(crdt::Document& doc, std::string_view channel,
                                             std::string_view user) {
  KELP_ASSIGN_OR_RETURN(auto call, ensure_call(doc, channel));
  return ensure_map(doc, call, user);
}

std::int64_t stored_int(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Values up to 2^63-1 pass unchanged and larger ones clamp: 2^64-1 is stored as 2^63-1 and never
  // wraps negative.
  return static_cast<std::int64_t>(value > kMax ? kMax : value);
}

kelp::Result<void> put_str(crdt::Document& doc, crdt::ObjId map, std::string_view key,
                           std::string_view value) {
  return doc.put(map, key, crdt::ScalarValue(std::string(value)));
}

kelp::Result<void> put_int(crdt::Document& doc, crdt::ObjId map, std::string_view key,
                           std::int64_t value) {
  return doc.put(map, key, crdt::ScalarValue(value));
}

kelp::Result<void> put_bool(crdt::Document& doc, crdt::ObjId map, std::string_view key,
                            bool value) {
  return doc.put(map, key, crdt::ScalarValue(value));
}

kelp::Result<void> delete_if_present(crdt::Document& doc, crdt::ObjId map, std::string_view key) {
  auto value = doc.get(map, key);
  // A failed lookup and a missing key both return success without writing, so deleting twice
  // succeeds.
  if (!value || !*value) return {};
  return doc.delete_key(map, key);
}

}  // namespace chat::doc
