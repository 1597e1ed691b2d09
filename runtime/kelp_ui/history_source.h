// History entries as the suite's history view lists them, and the agent runs recorded in a
// document's history.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/crdt/document.h"

namespace kelp_ui::history_source {

// The history entry id of a version: its hash in lower-case hexadecimal.
std::string entry_id_from_hash(const crdt::ChangeHash& hash);

namespace runs {

// One recorded step of an agent run.
struct RunStep {
  std::string app_id;
  std::string document;  // the document's name, empty when untitled
  std::string label;
  std::string entry_id;  // the history entry the step made
};

// Records an agent run in the document's "runs" map (in the open transaction):
//   runs[run id] = {"instruction", "agent" (actor hex), "assigner" (when known), "request",
//                   "decision", "steps": [{"app", "document", "label", "entry", "entry_id"}]}
// Gives the run's id exactly when it wrote something: nothing when there are no steps or the
// document has no rich-text schema.
std::optional<std::string> record_run_with_details(crdt::Document& doc,
                                                   const std::string& instruction,
                                                   const std::string& agent_actor,
                                                   const std::optional<std::string>& assigner,
                                                   const std::string& request,
                                                   const std::string& decision,
                                                   const std::vector<RunStep>& steps);

// Writes one more text field into a recorded run (in the open transaction), such as
// "suggested". kNotFound for a run the document did not record.
kelp::Result<void> set_run_field(crdt::Document& doc, const std::string& run,
                                 const std::string& key, const std::string& value);

// Links an undo to the run it took back (in the open transaction): "undone_by" = `by` on the
// run's record, and "undoes" = the run's id on the undo's own record when it has one (`by`).
// kNotFound for a run the document did not record.
kelp::Result<void> link_undo(crdt::Document& doc, const std::string& undone_run,
                             const std::string& by);

}  // namespace runs
}  // namespace kelp_ui::history_source
