// The word processor's document as the room's browser view draws it: blocks with their marks,
// comments and tracked changes, and the agent runs recorded in the document's history.
#pragma once

#include <map>
#include <string>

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

// [{"id", "instruction", "decision", "steps": [{"label"}]}], in the order of the runs map.
nlohmann::json runs_json(const crdt::Document& doc, const folio::model::Handles& h);

// The images the document's image blocks name, by hash.
std::map<std::string, crdt::Bytes> document_images(const crdt::Document& doc,
                                                   const folio::model::Handles& h);

}  // namespace kelp_room
