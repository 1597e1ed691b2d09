// The agent's runs as the document's history recorded them ("runs" map), for the commands that
// act on an earlier run: undo, and accepting or rejecting a suggested run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/crdt/document.h"
#include "runtime/folio/model.h"

namespace kelp_agent {

struct RecordedRun {
  std::string id;
  std::string instruction;
  // The versions its steps made in this document, in the order they were made.
  std::vector<crdt::ChangeHash> steps;
  bool is_undo = false;  // it took back another run ("undoes")
  bool undone = false;   // another run took it back ("undone_by")
  // For a run whose edits were suggestions: the origin its tracked changes carry.
  std::optional<std::string> suggested;
  std::optional<std::string> assigner;  // the actor (hexadecimal) whose instruction it carried out
};

// The runs of an agent called `agent_name` whose steps made versions in this document, oldest
// first by the last version each made. Runs whose steps made nothing here (a post in the chat)
// are left out.
kelp::Result<std::vector<RecordedRun>> agent_runs(const crdt::Document& doc,
                                                  const folio::model::Handles& h,
                                                  std::string_view agent_name);

}  // namespace kelp_agent
