/*
 * Decides, for each pending change of one run, whether it is settled as the person asked or the
 * other way. block_change finds block-scoped changes whose settling would remove their block. Only
 * when there are such changes are the run's effects grouped into undo units and compared with the
 * current body. A unit that touches a removed block and has a member edited since keeps all its
 * members. Changes on those blocks are flipped, and each kept unit is reported as a described
 * block or as table cell text.
 */
#include "apps/agent/src/settlement.h"

#include <algorithm>
#include <map>
#include <set>

#include "apps/agent/src/undo.h"

namespace kelp_agent::suggest {

using folio::model::BlockView;
using folio::model::read_obj;
using folio::model::read_str;
using kelp::Result;

namespace {

// The block a change of block scope acts on, and whether settling it as asked removes it.
struct Removing {
  std::string block;
  bool removes = false;
};

// removes is accept != insertion. Accepting a deletion removes (true != false), rejecting an
// insertion removes (false != true), and the other two cases keep the block. A change with no
// record, a non-block scope or no block returns nullopt and is settled as asked.
std::optional<Removing> block_change(const crdt::Document& doc, const folio::model::Handles& h,
                                     const std::string& id, bool accept) {
  const auto change = read_obj(doc, h.changes, id, crdt::ObjType::kMap);
  if (!change || read_str(doc, *change, "scope") != "block") return std::nullopt;
  const auto block = read_str(doc, *change, "block");
  if (!block) return std::nullopt;
  const bool insertion = read_str(doc, *change, "kind") == "insertion";
  return Removing{*block, accept != insertion};
}

// The first member of `unit` that is live and no longer as the run left it.
std::optional<BlockView> edited_member(const undo::Unit& unit, const undo::BodyNow& now) {
  for (const auto& member : unit.members) {
    const auto it = now.find(member.block);
    if (it == now.end()) continue;  // removed since: settling keeps it removed either way
    if (undo::fate_of(member, it->second) == undo::Fate::kEditedSince) return it->second;
  }
  return std::nullopt;
}

}  // namespace

Result<Settlement> settlement(const crdt::Document& doc, const folio::model::Handles& h,
                              const RecordedRun& run, const std::vector<std::string>& changes,
                              bool accept, std::string_view agent_name) {
  std::map<std::string, Removing> removing;  // change id -> what it would remove
  std::set<std::string> removed_blocks;
  for (const auto& id : changes) {
    const auto found = block_change(doc, h, id, accept);
    if (!found || !found->removes) continue;
    removing.emplace(id, *found);
    removed_blocks.insert(found->block);
  }
  std::set<std::string> kept;  // blocks that stay
  Settlement out;
  // The run's effects and a materialized body are read only when at least one change would remove
  // a block.
  if (!removing.empty()) {
    KELP_ASSIGN_OR_RETURN(auto effects, undo::run_effects(doc, run, agent_name));
    KELP_ASSIGN_OR_RETURN(auto blocks, folio::model::materialize(doc, h));
    undo::BodyNow now;
    for (auto& b : blocks) now.emplace(b.id, std::move(b));
    for (const auto& unit : undo::units_of(std::move(effects))) {
      const bool touched = std::ranges::any_of(unit.members, [&](const undo::BlockEffect& m) {
        return removed_blocks.contains(m.block);
      });
      // Units that touch none of the blocks to be removed are skipped without checking for edits.
      const auto edited = touched ? edited_member(unit, now) : std::nullopt;
      if (!edited) continue;
      // Every member of the unit stays, so one edited cell keeps the whole table.
      for (const auto& m : unit.members) kept.insert(m.block);
      if (unit.table) {
        out.kept_tables.push_back(edited->text);
      } else {
        out.kept_blocks.push_back(undo::describe(*edited));
      }
    }
  }
  for (const auto& id : changes) {
    const auto it = removing.find(id);
    // A change is flipped only when it would remove a block that a kept unit holds. For example,
    // with three changes and one flipped, as_asked is 2.
    const bool keep = it != removing.end() && kept.contains(it->second.block);
    out.changes.push_back({id, keep ? !accept : accept});
    if (!keep) ++out.as_asked;
  }
  return out;
}

}  // namespace kelp_agent::suggest
