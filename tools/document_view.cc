/*
 * Turns the word processor's document into the JSON the browser view draws and collects its image
 * bytes. document_json materializes blocks, comments and tracked changes through folio::model,
 * treating each read that fails as empty. block_json keeps a fixed set of attributes, and
 * span_json folds comment and change marks into an id. runs_json lists recorded agent runs in a
 * given order, followed by the rest. document_images reads the bytes of each distinct image hash
 * from the blob store.
 */
#include "tools/document_view.h"

#include <set>

#include "runtime/folio/blobstore.h"
#include "runtime/folio/review.h"

namespace kelp_room {

using nlohmann::json;

namespace {

json scalar_json(const crdt::ScalarValue& value) {
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        // Scalars that JSON holds as they are pass straight through.
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                      std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, double>) {
          // NaN and the infinities have no JSON form, so they become null.
          return std::isfinite(v) ? json(v) : json();
        } else {
          // Every other alternative becomes null.
          return json();
        }
      },
      value);
}

json attr_json(const folio::model::AttrValue& value) {
  return std::visit([](const auto& v) -> json { return v; }, value);
}

json span_json(const crdt::Mark& mark) {
  json marks = json::object();
  // The prefix is stripped by its length: "comment:c1" gives {"comment": "c1"}, and "change:"
  // likewise uses 7.
  if (mark.name.starts_with("comment:")) {
    marks["comment"] = mark.name.substr(8);
  } else if (mark.name.starts_with("change:")) {
    marks["change"] = mark.name.substr(7);
  } else {
    marks[mark.name] = scalar_json(mark.value);
  }
  return {{"start", mark.start}, {"end", mark.end}, {"marks", std::move(marks)}};
}

json block_json(const folio::model::BlockView& block) {
  json spans = json::array();
  for (const auto& mark : block.marks) {
    // Marks whose value is null are left out, so each span carries a value.
    if (!std::holds_alternative<crdt::Null>(mark.value)) spans.push_back(span_json(mark));
  }
  json out = {{"id", block.id}, {"kind", block.kind}, {"text", block.text}, {"spans", spans}};
  // Only these attributes are copied; any other a block holds is not shown.
  for (const char* name : {"level", "table", "row", "col", "src", "blob"}) {
    if (auto it = block.attrs.find(name); it != block.attrs.end()) out[name] = attr_json(it->second);
  }
  // An image block always has a "blob" key, null when it names no blob.
  if (block.kind == "image" && !out.contains("blob")) out["blob"] = nullptr;
  return out;
}

}  // namespace

json document_json(const crdt::Document& doc, const folio::model::Handles& h) {
  json blocks = json::array();
  // When materializing fails, the view gets no blocks rather than an error.
  for (const auto& block : folio::model::materialize(doc, h).value_or(std::vector<folio::model::BlockView>{})) {
    blocks.push_back(block_json(block));
  }
  json comments = json::array();
  for (const auto& c : folio::model::comments(doc, h).value_or(std::vector<folio::model::CommentView>{})) {
    json entry = {{"id", c.id}, {"author", c.author}, {"text", c.text}};
    // A comment without an anchor has no "block", "start" or "end".
    if (c.anchor) {
      entry["block"] = c.anchor->block;
      entry["start"] = c.anchor->start;
      entry["end"] = c.anchor->end;
    }
    comments.push_back(std::move(entry));
  }
  json changes = json::array();
  for (const auto& c : folio::model::changes(doc, h).value_or(std::vector<folio::model::ChangeView>{})) {
    changes.push_back({{"id", c.id}, {"kind", c.kind}, {"author", c.author}});
  }
  return {{"blocks", std::move(blocks)}, {"comments", std::move(comments)}, {"changes", std::move(changes)}};
}

json runs_json(const crdt::Document& doc, const folio::model::Handles& h,
               const std::vector<std::string>& order) {
  json runs = json::array();
  // Ids from `order` come first, then each map key not in it. An id in `order` that the map lacks
  // is dropped by the read below.
  std::vector<std::string> ids = order;
  const std::set<std::string> ordered(order.begin(), order.end());
  for (auto& id : doc.keys(h.runs).value_or(std::vector<std::string>{})) {
    if (!ordered.contains(id)) ids.push_back(std::move(id));
  }
  for (const auto& id : ids) {
    auto run = folio::model::read_obj(doc, h.runs, id, crdt::ObjType::kMap);
    if (!run) continue;
    json steps = json::array();
    if (auto list = folio::model::read_obj(doc, *run, "steps", crdt::ObjType::kList)) {
      for (const auto& item : doc.list_items(*list).value_or(std::vector<crdt::Value>{})) {
        const auto* step = std::get_if<crdt::ObjectRef>(&item);
        // List items that are not maps are skipped; a step without a label shows "".
        if (step == nullptr || step->type != crdt::ObjType::kMap) continue;
        steps.push_back({{"label", folio::model::read_str(doc, step->id, "label").value_or("")}});
      }
    }
    runs.push_back({{"id", id},
                    {"instruction", folio::model::read_str(doc, *run, "instruction").value_or("")},
                    {"decision", folio::model::read_str(doc, *run, "decision").value_or("")},
                    {"steps", std::move(steps)}});
  }
  return runs;
}

std::map<std::string, crdt::Bytes> document_images(const crdt::Document& doc,
                                                   const folio::model::Handles& h) {
  std::map<std::string, crdt::Bytes> out;
  for (const auto& block : folio::model::materialize(doc, h).value_or(std::vector<folio::model::BlockView>{})) {
    auto blob = block.attrs.find("blob");
    if (block.kind != "image" || blob == block.attrs.end()) continue;
    const auto* hash = std::get_if<std::string>(&blob->second);
    // Each hash is read once, even when several image blocks name it.
    if (hash == nullptr || out.contains(*hash)) continue;
    // A blob that cannot be read, or that the store does not hold, is left out of the map.
    if (auto bytes = folio::blobstore::get(doc, h.blobs, *hash); bytes && *bytes) out[*hash] = std::move(**bytes);
  }
  return out;
}

}  // namespace kelp_room
