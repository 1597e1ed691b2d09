/*
 * Lists the runs that the named agent recorded in the document's "runs" map, oldest first, for the
 * commands that act on an earlier run. Each run's "steps" list becomes change hashes, read from
 * each step's hexadecimal "entry_id". Hashes this document does not hold, and repeats, are
 * dropped. A run left with no hashes is skipped. The sort key is the index of a run's latest
 * version in doc.changes(), and that index comes from a single pass made once for all runs.
 */
#include "apps/agent/src/recorded_runs.h"

#include <algorithm>
#include <map>
#include <set>

#include "apps/agent/src/replicas.h"

namespace kelp_agent {

using folio::model::read_str;

namespace {

// The position of each version in the document's causal order.
std::map<crdt::ChangeHash, std::size_t> version_positions(const crdt::Document& doc) {
  std::map<crdt::ChangeHash, std::size_t> out;
  const auto changes = doc.changes();
  // emplace keeps the first index if a hash were listed twice.
  for (std::size_t i = 0; i < changes.size(); ++i) out.emplace(changes[i].hash, i);
  return out;
}

// Steps that are not objects, lack an "entry_id", or hold text that does not parse as a hash are
// skipped. A run with no "steps" list gives an empty list.
std::vector<crdt::ChangeHash> step_versions(const crdt::Document& doc, crdt::ObjId run) {
  std::vector<crdt::ChangeHash> out;
  const auto steps = folio::model::read_obj(doc, run, "steps", crdt::ObjType::kList);
  if (!steps) return out;
  const auto items = doc.list_items(*steps);
  if (!items) return out;
  for (const auto& item : *items) {
    const auto* step = std::get_if<crdt::ObjectRef>(&item);
    if (step == nullptr) continue;
    const auto entry = read_str(doc, step->id, "entry_id");
    if (!entry) continue;
    if (auto hash = crdt::ChangeHash::from_hex(*entry)) out.push_back(*hash);
  }
  return out;
}

// The "agent" field holds the actor in hexadecimal. actor_named matches it when the name is the
// whole actor or is followed by '#', so "Claude#0001" counts for "Claude".
bool written_by(const crdt::Document& doc, crdt::ObjId run, std::string_view agent_name) {
  const auto agent = read_str(doc, run, "agent");
  if (!agent) return false;
  const auto actor = crdt::ActorId::from_hex(*agent);
  return actor && actor_named(*actor, agent_name);
}

}  // namespace

kelp::Result<std::vector<RecordedRun>> agent_runs(const crdt::Document& doc,
                                                  const folio::model::Handles& h,
                                                  std::string_view agent_name) {
  // Only a failure to list the runs map is an error. Each malformed run below is skipped instead.
  KELP_ASSIGN_OR_RETURN(auto ids, doc.keys(h.runs));
  const auto positions = version_positions(doc);
  std::vector<std::pair<std::size_t, RecordedRun>> found;
  for (const auto& id : ids) {
    const auto run = folio::model::read_obj(doc, h.runs, id, crdt::ObjType::kMap);
    if (!run || !written_by(doc, *run, agent_name)) continue;
    auto steps = step_versions(doc, *run);
    // Each version once: a record is document content, and a listing repeated a million times
    // must not cost a million reads.
    std::set<crdt::ChangeHash> seen;
    // Dropping hashes absent from positions also ensures that positions.at below finds every one
    // of them.
    std::erase_if(steps, [&](const crdt::ChangeHash& s) {
      return !positions.contains(s) || !seen.insert(s).second;
    });
    if (steps.empty()) continue;
    std::size_t last = 0;
    // For steps at positions 4 and 9, last is 9.
    for (const auto& s : steps) last = std::max(last, positions.at(s));
    // A missing "instruction" becomes empty. "undoes" and "undone_by" count only as present or
    // absent.
    found.emplace_back(
        last, RecordedRun{id, read_str(doc, *run, "instruction").value_or(""), std::move(steps),
                          read_str(doc, *run, "undoes").has_value(),
                          read_str(doc, *run, "undone_by").has_value(),
                          read_str(doc, *run, "suggested"), read_str(doc, *run, "assigner")});
  }
  // Only the position is compared; the run itself plays no part in the order.
  std::ranges::sort(found, {}, &std::pair<std::size_t, RecordedRun>::first);
  std::vector<RecordedRun> out;
  for (auto& [at, run] : found) out.push_back(std::move(run));
  return out;
}

}  // namespace kelp_agent
