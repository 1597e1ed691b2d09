/*
 * Writes agent-run records into a document's runs map, edits them afterwards, and turns a change
 * hash into a history entry id. record_run_with_details opens the rich-text handles, mints a run
 * id from the document-seeded generator, and writes the run with its steps. set_run_field and
 * link_undo later find a run by that id in the same runs map. These functions write but never
 * commit; committing is left to the caller.
 */
#include "runtime/kelp_ui/history_source.h"

#include "runtime/folio/ids.h"
#include "runtime/folio/model.h"

namespace kelp_ui::history_source {

std::string entry_id_from_hash(const crdt::ChangeHash& hash) { return hash.to_hex(); }

namespace runs {
namespace {

// Each step becomes a fresh map inserted at its own position in the steps list.
kelp::Result<void> write_step(crdt::Document& doc, crdt::ObjId steps, std::size_t index,
                              const RunStep& step) {
  KELP_ASSIGN_OR_RETURN(auto map, doc.insert_object(steps, index, crdt::ObjType::kMap));
  KELP_TRY(doc.put(map, "app", step.app_id));
  KELP_TRY(doc.put(map, "document", step.document));
  KELP_TRY(doc.put(map, "label", step.label));
  // The history view reads both names.
  KELP_TRY(doc.put(map, "entry", step.entry_id));
  KELP_TRY(doc.put(map, "entry_id", step.entry_id));
  return {};
}

kelp::Result<std::string> write_run(crdt::Document& doc, crdt::ObjId runs,
                                    const std::string& instruction, const std::string& agent,
                                    const std::optional<std::string>& assigner,
                                    const std::string& request, const std::string& decision,
                                    const std::vector<RunStep>& steps) {
  // The minted id is both the key the run is stored under and the value handed back to the caller.
  auto id = folio::seeded_id_gen(doc).mint("run");
  KELP_ASSIGN_OR_RETURN(auto run, doc.put_object(runs, id, crdt::ObjType::kMap));
  KELP_TRY(doc.put(run, "instruction", instruction));
  KELP_TRY(doc.put(run, "agent", agent));
  // When no assigner is known the key is left absent, not written as an empty string.
  if (assigner) KELP_TRY(doc.put(run, "assigner", *assigner));
  KELP_TRY(doc.put(run, "request", request));
  KELP_TRY(doc.put(run, "decision", decision));
  KELP_ASSIGN_OR_RETURN(auto list, doc.put_object(run, "steps", crdt::ObjType::kList));
  // Steps are written in input order at indexes 0 to n-1, and the first failing write stops the
  // loop and is returned.
  for (std::size_t i = 0; i < steps.size(); ++i) KELP_TRY(write_step(doc, list, i, steps[i]));
  return id;
}

}  // namespace

std::optional<std::string> record_run_with_details(crdt::Document& doc,
                                                   const std::string& instruction,
                                                   const std::string& agent_actor,
                                                   const std::optional<std::string>& assigner,
                                                   const std::string& request,
                                                   const std::string& decision,
                                                   const std::vector<RunStep>& steps) {
  // An empty step list returns before anything is written, so the document gains no pending
  // operations.
  if (steps.empty()) return std::nullopt;
  auto handles = folio::model::open(doc);
  // A document without the rich-text schema cannot be opened, so it gets no record.
  if (!handles) return std::nullopt;
  auto id = write_run(doc, handles->runs, instruction, agent_actor, assigner, request, decision, steps);
  // A write error becomes nullopt here, and its detail is not passed on.
  if (!id) return std::nullopt;
  return *id;
}

kelp::Result<void> set_run_field(crdt::Document& doc, const std::string& run,
                                 const std::string& key, const std::string& value) {
  KELP_ASSIGN_OR_RETURN(auto handles, folio::model::open(doc));
  // Only a map stored under the run's id counts as a recorded run.
  const auto map = folio::model::read_obj(doc, handles.runs, run, crdt::ObjType::kMap);
  if (!map) return kelp::fail(kelp::ErrorCode::kNotFound, "no recorded run " + run);
  // Any key may be written, including one write_run already set, which is then overwritten.
  return doc.put(*map, key, value);
}

kelp::Result<void> link_undo(crdt::Document& doc, const std::string& undone_run,
                             const std::string& by) {
  KELP_ASSIGN_OR_RETURN(auto handles, folio::model::open(doc));
  const auto undone = folio::model::read_obj(doc, handles.runs, undone_run, crdt::ObjType::kMap);
  if (!undone) return kelp::fail(kelp::ErrorCode::kNotFound, "no recorded run " + undone_run);
  KELP_TRY(doc.put(*undone, "undone_by", by));
  // `by` need not be a recorded run; when it is not, only the undone run is marked.
  if (const auto undo = folio::model::read_obj(doc, handles.runs, by, crdt::ObjType::kMap)) {
    KELP_TRY(doc.put(*undo, "undoes", undone_run));
  }
  return {};
}

}  // namespace runs
}  // namespace kelp_ui::history_source
