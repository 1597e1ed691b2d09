// The agent's edits as suggestions: what an edit did to the body is turned, in the same open
// transaction, into tracked changes a person accepts or rejects as they would a colleague's, and
// the suggestions of one run are later settled together.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/crdt/document.h"
#include "runtime/folio/model.h"

namespace kelp_agent::suggest {

// The document before an edit: its body, and a reading of everything outside it (header,
// footer, named styles, page settings), which a suggested edit may not change.
struct Before {
  std::vector<folio::model::BlockView> body;
  std::string outside;
};
kelp::Result<Before> before_edit(const crdt::Document& doc, const folio::model::Handles& h);

// Turns what was edited since the body read `before` into tracked changes by `author`, each
// noting `origin`:
// - a block the edit inserted is a tracked insertion, and one it removed is back, as a tracked
//   removal;
// - text it replaced is back beside the new text: the new text a tracked insertion, the old a
//   tracked deletion;
// - a changed kind or attributes (or marks, where the text is unchanged) is a tracked format
//   change that holds what the block had.
// What is written into a block that is itself a pending insertion of `author` is part of that
// insertion. Paragraphs addressed to `agent_name` (instructions, answers) are edited outright.
// Tracked changes live in the body: an edit that changed anything outside it is kInvalidArgument,
// for the caller to drop.
kelp::Result<void> as_suggestions(crdt::Document& doc, const folio::model::Handles& h,
                                  const Before& before, std::string_view author,
                                  std::string_view origin, std::string_view agent_name);

// The ids of the tracked changes still pending that note `origin` and were written by an agent
// called `agent_name` (the records are document content: any peer can write one).
kelp::Result<std::vector<std::string>> pending(const crdt::Document& doc,
                                               const folio::model::Handles& h,
                                               std::string_view origin,
                                               std::string_view agent_name);

}  // namespace kelp_agent::suggest
