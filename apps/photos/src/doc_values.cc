/*
 * Reads and writes values in a CRDT document where one key may hold several concurrent values.
 * Readers gather every value or object under a key across a set of maps, keeping only objects of
 * the asked type or valid UTF-8 text. Label and id sets are maps whose keys count as members when
 * any value under them is true. Writers put text and delete keys, and WriteLog::result turns a
 * recorded error into a failure with context.
 */
#include "apps/photos/src/doc_values.h"

#include <algorithm>

#include "runtime/base/unicode.h"

namespace photos::doc {

namespace {

const crdt::ScalarValue* scalar_of(const crdt::Value& value) {
  return std::get_if<crdt::ScalarValue>(&value);
}

bool is_true(const crdt::Value& value) {
  const auto* scalar = scalar_of(value);
  const auto* flag = scalar ? std::get_if<bool>(scalar) : nullptr;
  return flag != nullptr && *flag;
}

}  // namespace

// get_all yields every concurrent value. Scalars and objects of another type are skipped, and a
// missing key or failed read gives an empty result.
Maps objects_at(const crdt::Document& doc, crdt::ObjId parent, std::string_view key,
                crdt::ObjType type) {
  Maps out;
  auto values = doc.get_all(parent, key);
  if (!values) return out;
  for (const auto& value : *values) {
    const auto* ref = std::get_if<crdt::ObjectRef>(&value);
    if (ref != nullptr && ref->type == type) out.push_back(ref->id);
  }
  return out;
}

// Results are concatenated in the parents' order with no deduplication.
Maps objects_at(const crdt::Document& doc, const Maps& parents, std::string_view key,
                crdt::ObjType type) {
  Maps out;
  for (const auto parent : parents) {
    auto some = objects_at(doc, parent, key, type);
    out.insert(out.end(), some.begin(), some.end());
  }
  return out;
}

std::vector<crdt::Value> values_at(const crdt::Document& doc, const Maps& maps,
                                   std::string_view key) {
  std::vector<crdt::Value> out;
  for (const auto map : maps) {
    auto values = doc.get_all(map, key);
    if (!values) continue;
    std::move(values->begin(), values->end(), std::back_inserter(out));
  }
  return out;
}

// A failed get counts as absent. The key counts as present if any one map holds a value there.
bool has_key(const crdt::Document& doc, const Maps& maps, std::string_view key) {
  return std::ranges::any_of(maps, [&](crdt::ObjId map) {
    auto value = doc.get(map, key);
    return value && value->has_value();
  });
}

// The std::set merges keys from all maps and sorts them in byte order. Keys that are not valid
// UTF-8 are dropped.
std::vector<std::string> keys_of(const crdt::Document& doc, const Maps& maps) {
  std::set<std::string> all;
  for (const auto map : maps) {
    auto keys = doc.keys(map);
    if (!keys) continue;
    for (auto& key : *keys) {
      if (kelp::unicode::valid_utf8(key)) all.insert(std::move(key));
    }
  }
  return {all.begin(), all.end()};
}

std::optional<std::string> text_of(const crdt::Value& value) {
  const auto* scalar = scalar_of(value);
  const auto* s = scalar ? std::get_if<std::string>(scalar) : nullptr;
  if (s == nullptr || !kelp::unicode::valid_utf8(*s)) return std::nullopt;
  return *s;
}

// Null is either a CRDT Null scalar or text that parses as an absent optional string, such as the
// text null.
bool is_null(const crdt::Value& value) {
  const auto* scalar = scalar_of(value);
  if (scalar == nullptr) return false;
  if (std::holds_alternative<crdt::Null>(*scalar)) return true;
  const auto text = text_of(value);
  if (!text) return false;
  const auto parsed = parse_json_text<std::optional<std::string>>(*text);
  return parsed && !parsed->has_value();
}

std::vector<std::string> read_label_set(const crdt::Document& doc, const Maps& maps,
                                        std::string_view key) {
  // A label set is stored as map objects whose keys are the labels. Only when no such map exists
  // is the key read as a JSON text list. When maps exist, any JSON text under the key is ignored.
  const auto sets = objects_at(doc, maps, key, crdt::ObjType::kMap);
  if (sets.empty()) {
    auto labels = first_json<std::vector<std::string>>(doc, maps, key);
    return labels ? std::move(*labels) : std::vector<std::string>{};
  }
  std::vector<std::string> out;
  for (auto& label : keys_of(doc, sets)) {
    if (is_marked(doc, sets, label)) out.push_back(std::move(label));
  }
  return out;
}

// Any one true value among concurrent values marks the key; false, non-boolean and object values
// do not.
bool is_marked(const crdt::Document& doc, const Maps& maps, std::string_view key) {
  return std::ranges::any_of(values_at(doc, maps, key), is_true);
}

std::set<std::string> marked_ids(const crdt::Document& doc, const Maps& maps) {
  std::set<std::string> out;
  for (auto& id : keys_of(doc, maps)) {
    if (is_marked(doc, maps, id)) out.insert(std::move(id));
  }
  return out;
}

// Items of every list are concatenated. Non-text and invalid UTF-8 items are skipped, and
// duplicates are kept.
std::vector<std::string> order_items(const crdt::Document& doc, const Maps& lists) {
  std::vector<std::string> out;
  for (const auto list : lists) {
    auto items = doc.list_items(list);
    if (!items) continue;
    for (const auto& item : *items) {
      if (auto text = text_of(item)) out.push_back(std::move(*text));
    }
  }
  return out;
}

// Keys missing from the order are appended in the keys' own order. For example, order {b} with
// keys {a, b, c} gives {b, a, c}. Duplicates already in the order stay.
std::vector<std::string> ordered_ids(std::vector<std::string> order,
                                     const std::vector<std::string>& keys) {
  const std::set<std::string> listed(order.begin(), order.end());
  for (const auto& key : keys) {
    if (!listed.contains(key)) order.push_back(key);
  }
  return order;
}

kelp::Result<void> put_text(crdt::Document& doc, crdt::ObjId map, std::string_view key,
                            std::string_view text) {
  return doc.put(map, key, crdt::ScalarValue(std::string(text)));
}

// A missing key or a failed get returns success without calling delete_key.
kelp::Result<void> delete_if_present(crdt::Document& doc, crdt::ObjId map, std::string_view key) {
  auto value = doc.get(map, key);
  if (!value || !*value) return {};
  return doc.delete_key(map, key);
}

// Called on an rvalue, it moves the stored error out. With no error recorded it returns success.
kelp::Result<void> WriteLog::result(std::string_view context) && {
  if (!first_) return {};
  return std::unexpected(std::move(*first_).context(std::string(context)));
}

}  // namespace photos::doc
