// The value encodings of the photo library document and the readers that settle concurrent values
// the same way on every replica: JSON values, label sets, tombstone maps and order lists. A key
// of a map may hold several concurrent values; the readers here always look at all of them, in
// the order the CRDT library lists them (ascending operation id, the same on every replica; not
// the single winner that `Document::get` gives). A key may also hold several maps or lists that
// peers created at once: readers take their union, given as a list of objects ("Maps").
// Readers never fail; stored data that cannot be used counts as absent.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apps/photos/src/records.h"
#include "runtime/base/error.h"
#include "runtime/crdt/document.h"

namespace photos::doc {

// Every concurrent object of one type under one key, in listing order.
using Maps = std::vector<crdt::ObjId>;

// The objects of `type` that `key` of `parent` holds (several when peers created them at once).
Maps objects_at(const crdt::Document& doc, crdt::ObjId parent, std::string_view key,
                crdt::ObjType type);
// The same across several parents, in parent order.
Maps objects_at(const crdt::Document& doc, const Maps& parents, std::string_view key,
                crdt::ObjType type);

// Every concurrent value of `key` across `maps`, in map order and then listing order.
std::vector<crdt::Value> values_at(const crdt::Document& doc, const Maps& maps,
                                   std::string_view key);
// Whether any of `maps` holds `key`.
bool has_key(const crdt::Document& doc, const Maps& maps, std::string_view key);
// The union of the keys of `maps` that are valid UTF-8, ascending.
std::vector<std::string> keys_of(const crdt::Document& doc, const Maps& maps);

// The text of a text scalar that is valid UTF-8.
std::optional<std::string> text_of(const crdt::Value& value);
// Whether the value is the JSON null: the text "null" or a null scalar.
bool is_null(const crdt::Value& value);

// A JSON value key: the first of its values that is a text scalar and parses as `T`.
template <typename T>
std::optional<T> first_json(const crdt::Document& doc, const Maps& maps, std::string_view key) {
  for (const auto& value : values_at(doc, maps, key)) {
    const auto text = text_of(value);
    if (!text) continue;
    if (auto parsed = parse_json_text<T>(*text)) return parsed;
  }
  return std::nullopt;
}

// A JSON value key whose winner is the parsed value with the greatest JSON text (as written back)
// in byte order, so that the choice does not depend on arrival order.
template <typename T>
std::optional<T> greatest_json(const crdt::Document& doc, const Maps& maps, std::string_view key) {
  std::vector<T> parsed;
  for (const auto& value : values_at(doc, maps, key)) {
    const auto text = text_of(value);
    if (!text) continue;
    if (auto one = parse_json_text<T>(*text)) parsed.push_back(std::move(*one));
  }
  // A single readable value (the usual case) wins without being written out.
  if (parsed.size() < 2) {
    return parsed.empty() ? std::nullopt : std::optional<T>(std::move(parsed.front()));
  }
  std::size_t best = 0;
  std::string best_text = to_json_text(parsed[0]);
  for (std::size_t i = 1; i < parsed.size(); ++i) {
    if (auto written = to_json_text(parsed[i]); written > best_text) {
      best = i;
      best_text = std::move(written);
    }
  }
  return std::move(parsed[best]);
}

// A label set: the labels that any concurrent value of any nested map under `key` marks true
// (an addition wins over a removal), ascending in byte order. Without a nested map, the first
// value that parses as a JSON array of text (the earlier layout); otherwise empty.
std::vector<std::string> read_label_set(const crdt::Document& doc, const Maps& maps,
                                        std::string_view key);
// A tombstone: whether any concurrent value of `key` is the boolean true.
bool is_marked(const crdt::Document& doc, const Maps& maps, std::string_view key);
// The ids a tombstone map marks.
std::set<std::string> marked_ids(const crdt::Document& doc, const Maps& maps);
// The text items of the order lists, one list after another, as they stand (duplicates kept).
std::vector<std::string> order_items(const crdt::Document& doc, const Maps& lists);
// The ids of a map in display order: the order items first, as they stand, then every key the
// order lacks, ascending.
std::vector<std::string> ordered_ids(std::vector<std::string> order,
                                     const std::vector<std::string>& keys);

// --- Writing, inside the caller's open transaction ---

// Puts `text` as a text scalar.
[[nodiscard]] kelp::Result<void> put_text(crdt::Document& doc, crdt::ObjId map,
                                          std::string_view key, std::string_view text);
// Deletes `key` when it holds a value.
[[nodiscard]] kelp::Result<void> delete_if_present(crdt::Document& doc, crdt::ObjId map,
                                                   std::string_view key);

// Collects the first failure of a run of writes that goes on past failures.
class WriteLog {
 public:
  void note(kelp::Result<void> result) {
    if (!result && !first_) first_ = std::move(result.error());
  }
  template <typename T>
  std::optional<T> take(kelp::Result<T> result) {
    if (result) return std::move(*result);
    note(std::unexpected(std::move(result.error())));
    return std::nullopt;
  }
  [[nodiscard]] kelp::Result<void> result(std::string_view context) &&;

 private:
  std::optional<kelp::Error> first_;
};

}  // namespace photos::doc
