/*
 * Reads typed values out of a CRDT document without ever failing: each reader fetches a key
 * through value_at, narrows it to a scalar or an object reference, and falls back to "", 0, false
 * or nullopt when the key is missing, the lookup fails or the type differs. Every integer read
 * goes through int_of, so signed, unsigned, counter, timestamp and floating values convert the
 * same way, and read_u32 and read_u64 are built on read_int. String, text and key reads drop
 * anything that is not valid UTF-8. The helpers keep no state and can be called in any order.
 */
#include "apps/chat/src/doc_values.h"

#include <cmath>
#include <limits>

#include "apps/chat/src/internal/text.h"

namespace chat::doc {

namespace {

// Saturation bounds shared by int_of and from_double.
constexpr auto kMaxInt = std::numeric_limits<std::int64_t>::max();
constexpr auto kMinInt = std::numeric_limits<std::int64_t>::min();

// Borrows from `value`, which must outlive the result.
const crdt::ScalarValue* scalar_of(const std::optional<crdt::Value>& value) {
  // Null both when there is no value and when the value is an object reference, so callers test
  // one pointer.
  return value ? std::get_if<crdt::ScalarValue>(&*value) : nullptr;
}

// Turns a failed lookup and a missing key into the same nullopt, which is why every reader below
// treats an error as absence.
std::optional<crdt::Value> value_at(const crdt::Document& doc, crdt::ObjId map,
                                    std::string_view key) {
  auto value = doc.get(map, key);
  return value ? *value : std::nullopt;
}

std::optional<crdt::ObjId> object_of(const std::optional<crdt::Value>& value, crdt::ObjType type) {
  // A reference of another type reads as absent: a list asked for as a map gives nullopt, not the
  // list's id.
  const auto* ref = value ? std::get_if<crdt::ObjectRef>(&*value) : nullptr;
  if (ref == nullptr || ref->type != type) return std::nullopt;
  return ref->id;
}

// Truncation toward zero, saturated at both ends; the casts below stay inside the range.
std::int64_t from_double(double v) {
  // NaN fails both comparisons below, so it has to be caught here before it reaches the cast.
  if (std::isnan(v)) return 0;
  // This is 2^63, the first double past the int64 range; it, anything larger and +infinity give
  // kMaxInt, e.g. 1e19 reads as kMaxInt.
  if (v >= 9223372036854775808.0) return kMaxInt;
  // -2^63 is exactly kMinInt, so it maps to itself; -infinity and anything lower saturate.
  if (v <= -9223372036854775808.0) return kMinInt;
  // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
  return static_cast<std::int64_t>(v);
}

}  // namespace

bool claims(const crdt::Document& doc) {
  // Uses the same value_at path, so a root lookup that fails also reads as unclaimed.
  const auto value = value_at(doc, crdt::kRoot, kSeeded);
  const auto* scalar = scalar_of(value);
  const auto* flag = scalar ? std::get_if<bool>(scalar) : nullptr;
  return flag != nullptr && *flag;
}

std::int64_t int_of(const crdt::ScalarValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&value)) {
    // Unsigned values above 2^63-1 clamp instead of wrapping negative: 2^64-1 reads as kMaxInt.
    return *u > static_cast<std::uint64_t>(kMaxInt) ? kMaxInt : static_cast<std::int64_t>(*u);
  }
  if (const auto* c = std::get_if<crdt::Counter>(&value)) return c->value;
  if (const auto* t = std::get_if<crdt::Timestamp>(&value)) return t->millis;
  if (const auto* d = std::get_if<double>(&value)) return from_double(*d);
  // Strings, booleans and any other alternative fall through to 0.
  return 0;
}

std::string read_str(const crdt::Document& doc, crdt::ObjId map, std::string_view key) {
  const auto value = value_at(doc, map, key);
  const auto* scalar = scalar_of(value);
  const auto* s = scalar ? std::get_if<std::string>(scalar) : nullptr;
  // A string that is not UTF-8 is not repaired; it reads as "", the same as a missing key.
  if (s == nullptr || !internal::valid_utf8(*s)) return {};
  return *s;
}

std::int64_t read_int(const crdt::Document& doc, crdt::ObjId map, std::string_view key) {
  const auto value = value_at(doc, map, key);
  const auto* scalar = scalar_of(value);
  return scalar ? int_of(*scalar) : 0;
}

std::uint32_t read_u32(const crdt::Document& doc, crdt::ObjId map, std::string_view key) {
  // Going through uint64 keeps the low 32 bits of the two's-complement value: -1 reads as
  // 4294967295 and 2^32+5 reads as 5.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(read_int(doc, map, key)));
}

std::uint64_t read_u64(const crdt::Document& doc, crdt::ObjId map, std::string_view key) {
  const auto v = read_int(doc, map, key);
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

bool read_bool(const crdt::Document& doc, crdt::ObjId map, std::string_view key) {
  const auto value = value_at(doc, map, key);
  const auto* scalar = scalar_of(value);
  const auto* b = scalar ? std::get_if<bool>(scalar) : nullptr;
  return b != nullptr && *b;
}

std::optional<crdt::ObjId> read_map(const crdt::Document& doc, crdt::ObjId map,
                                    std::string_view key) {
  return object_of(value_at(doc, map, key), crdt::ObjType::kMap);
}

std::optional<crdt::ObjId> read_list(const crdt::Document& doc, crdt::ObjId map,
                                     std::string_view key) {
  return object_of(value_at(doc, map, key), crdt::ObjType::kList);
}

std::optional<crdt::ObjId> read_text_obj(const crdt::Document& doc, crdt::ObjId map,
                                         std::string_view key) {
  return object_of(value_at(doc, map, key), crdt::ObjType::kText);
}

std::string read_text(const crdt::Document& doc, crdt::ObjId map, std::string_view key) {
  auto obj = read_text_obj(doc, map, key);
  if (!obj) return {};
  auto text = doc.text(*obj);
  // A failed text read and invalid UTF-8 both give "", so callers cannot tell them apart from an
  // empty text.
  if (!text || !internal::valid_utf8(*text)) return {};
  return std::move(*text);
}

std::optional<crdt::ObjId> map_of(const std::optional<crdt::Value>& value) {
  return object_of(value, crdt::ObjType::kMap);
}

std::vector<std::string> keys_of(const crdt::Document& doc, crdt::ObjId map) {
  auto keys = doc.keys(map);
  if (!keys) return {};
  // Invalid keys are dropped, not replaced, so the result can be shorter than the map.
  std::erase_if(*keys, [](const std::string& k) { return !internal::valid_utf8(k); });
  return std::move(*keys);
}

std::vector<ListedMap> maps_in(const crdt::Document& doc, crdt::ObjId list) {
  auto items = doc.list_items(list);
  if (!items) return {};
  std::vector<ListedMap> out;
  out.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    // Non-map items are skipped, but index stays the item's position in the whole list, so indices
    // can have gaps: [map, string, map] gives 0 and 2.
    if (auto obj = object_of((*items)[i], crdt::ObjType::kMap)) out.push_back({i, *obj});
  }
  return out;
}

}  // namespace chat::doc
