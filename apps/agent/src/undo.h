// Taking back a run the agent recorded: which run is the latest one not yet taken back, what it
// did to each body block (from the document as it was before and after each of its steps), and,
// for each block, whether a person has changed it since and how to restore it.
//
// The paragraph that asked for the run, and every other paragraph addressed to the agent, is
// never part of what a run did: taking back a run does not bring its instruction back.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/src/recorded_runs.h"
#include "runtime/base/error.h"
#include "runtime/crdt/document.h"
#include "runtime/folio/model.h"

namespace kelp_agent::undo {

// What a run did to one body block: the block before the first step that changed it, and after
// the last (none: the run inserted it, or removed it).
struct BlockEffect {
  std::string block;
  std::optional<folio::model::BlockView> before;
  std::optional<folio::model::BlockView> after;
  // Someone else changed the block between two of the run's steps that changed it: restoring
  // `before` would lose their words.
  bool edited_between = false;
  // The block as the run removed it (none when the run did not remove it): a removed block that
  // no longer reads so was written into after its removal, and comes back as it is now.
  std::optional<folio::model::BlockView> removed_as;
};

// The blocks the run changed, each once, in the order the run first changed them. Blocks that
// ended as they began (inserted and removed again) are left out.
kelp::Result<std::vector<BlockEffect>> run_effects(const crdt::Document& doc,
                                                   const RecordedRun& run,
                                                   std::string_view agent_name);

// The run "undo" takes back, and what it did.
struct Target {
  RecordedRun run;
  std::vector<BlockEffect> effects;
};

// The newest run of an agent called `agent_name` (by the last version its steps made) that is
// neither an undo itself nor already undone, and that did something besides answering in place
// of its instruction. At most `kMostRunsBack` runs are looked at. Its effects are empty when it
// did its work through an application (it removed its instruction and changed nothing else
// here): nothing of it is the agent's to take back.
//
// `words` a person wrote after "undo" choose among those runs: the newest of those whose
// instruction and changed blocks (kind or text, before or after) hold the most of the words
// that matching counts (`keywords::content_words`). Without such words, or when no run holds
// any of them, the newest.
inline constexpr std::size_t kMostRunsBack = 32;
kelp::Result<std::optional<Target>> undo_target(const crdt::Document& doc,
                                                const folio::model::Handles& h,
                                                std::string_view agent_name,
                                                std::string_view words = {});

enum class Fate {
  kTakeBack,     // the block is as the run left it
  kEditedSince,  // a person changed it after the run: it stays as it is
  kAlreadyGone,  // what the run did is no longer there (a person removed what it inserted)
};

// What to do with an effect, given the block as it is now (none: removed or unknown).
Fate fate_of(const BlockEffect& effect, const std::optional<folio::model::BlockView>& now);

// Takes one effect back in the document's open transaction: an inserted block is removed, a
// removed one comes back where it was with its text and marks (or, when someone wrote into it
// after the run removed it, with what it holds now), and a changed one gets back its kind,
// attributes, text and marks.
kelp::Result<void> take_back(crdt::Document& doc, const folio::model::Handles& h,
                             const BlockEffect& effect);

// The effects taken back together, in the order of their first member: the cells of one table
// are one unit, taken back whole or left whole; every other effect is a unit of its own.
struct Unit {
  std::vector<BlockEffect> members;
  std::optional<std::string> table;  // the table's id, for a table's cells
};
std::vector<Unit> units_of(std::vector<BlockEffect> effects);

// The body as it is now, by block id.
using BodyNow = std::map<std::string, folio::model::BlockView>;

// A unit's fate: kEditedSince when any member was changed since (`edited` names that member as
// it is now, or as the run left it), kAlreadyGone when every member is, otherwise kTakeBack.
struct UnitFate {
  Fate fate = Fate::kAlreadyGone;
  std::optional<folio::model::BlockView> edited;
};
UnitFate fate_of(const Unit& unit, const BodyNow& now);

// Takes back, in the open transaction, every member of `unit` that is still as the run left it.
kelp::Result<void> take_back(crdt::Document& doc, const folio::model::Handles& h, const Unit& unit,
                             const BodyNow& now);

// How the agent names a block in a reply: `the cell "Ann"`, `the bullet "milk"`.
std::string describe(const folio::model::BlockView& block);

}  // namespace kelp_agent::undo
