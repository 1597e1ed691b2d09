// The word processor's document as the room's browser view draws it: blocks with their marks,
// comments and tracked changes, and the agent runs recorded in the document's history.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/crdt/document.h"
#include "runtime/folio/model.h"

namespace kelp_room {

// {"blocks": [{"id", "kind", "text", "spans": [{"start", "end", "marks": {name: value}}], and
// per kind "level" (heading), "table"/"row"/"col" (cell), "src"/"blob" (image)}], "comments":
// [{"id", "author", "text", "block", "start", "end"}], "changes": [{"id", "kind", "author"}]}.
// Offsets count Unicode scalar values. Marks named "comment:ID" and "change:ID" become
// "comment" and "change" with the id as value.
nlohmann::json document_json(const crdt::Document& doc, const folio::model::Handles& h);

// [{"id", "instruction", "decision", "steps": [{"label"}]}]: the runs named in `order` first, in
// that order (run ids are random, so the map's order is not the order they were made in), then
// any others in the map's order.
nlohmann::json runs_json(const crdt::Document& doc, const folio::model::Handles& h,
                         const std::vector<std::string>& order);

// The images the document's image blocks name, by hash.
std::map<std::string, crdt::Bytes> document_images(const crdt::Document& doc,
                                                   const folio::model::Handles& h);

}  // namespace kelp_room
