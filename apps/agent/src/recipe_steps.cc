// Carrying out the three recipes on the main replica. The table and the heading pass change or
// remove what the run read earlier; before they do, they take in what peers sent and leave
// alone every block a person edited meanwhile, naming it in the agent's answer.
#include <algorithm>

#include "apps/agent/src/execution.h"
#include "apps/agent/src/log_targets.h"
#include "apps/agent/src/main_document.h"
#include "apps/agent/src/recipes.h"
#include "apps/agent/src/replies.h"
#include "apps/word-processor/src/limits.h"
#include "runtime/base/log.h"

namespace kelp_agent {

using folio::model::BlockView;
using kelp::Result;
namespace act = word_processor::act;
namespace log = kelp::log;

namespace {

// One cap applied to both row count and column count.
constexpr auto kMaxTableSide = static_cast<std::size_t>(word_processor::limits::kMaxTableSide);

std::string noun_of(const BlockView& block) {
  return block.kind == "list_item" ? "bullet" : "paragraph";
}

// Builds the answer sentence: `done`, then ", but kept " and the joined phrases for edited blocks
// followed by added blocks, each naming its noun and quoted text, ending with a full stop.
std::string kept_sentence(const std::string& done, const std::vector<const BlockView*>& edited,
                          const std::vector<const BlockView*>& added) {
  std::vector<std::string> parts;
  for (const auto* b : edited) {
    parts.push_back("the " + noun_of(*b) + " " + in_quotes(b->text) +
                    " because it was edited meanwhile");
  }
  for (const auto* b : added) {
    parts.push_back("the new " + noun_of(*b) + " " + in_quotes(b->text) +
                    " because it was added meanwhile");
  }
  return done + ", but kept " + joined(parts) + ".";
}

// Gives `blocks.size()` when the id is absent, so a missing bullet cannot lower the minimum taken
// in remove_bullets.
std::size_t position_of(const std::vector<BlockView>& blocks, const std::string& id) {
  return static_cast<std::size_t>(std::ranges::find(blocks, id, &BlockView::id) - blocks.begin());
}

}  // namespace

// Any recipe other than table or heading is treated as the caption recipe.
Result<Execution::Flow> Execution::run_recipe(keywords::Recipe recipe, const std::string& anchor) {
  if (recipe == keywords::Recipe::kTable) return run_table(anchor);
  if (recipe == keywords::Recipe::kHeading) return run_heading(anchor);
  KELP_ASSIGN_OR_RETURN(auto blocks, main_blocks(replicas_));
  auto caption = recipes::caption(blocks);
  if (!caption) return fail_step(anchor, "there is no image in this document to caption.");
  KELP_ASSIGN_OR_RETURN(auto applied, apply_action(*caption));
  if (applied.refused()) return could_not(anchor, applied.why);
  return Flow::kContinue;
}

Result<Execution::Flow> Execution::run_heading(const std::string& anchor) {
  KELP_ASSIGN_OR_RETURN(auto blocks, main_blocks(replicas_));
  // A snapshot of the blocks as first read, against which later edits by people are detected.
  const RunSource source(blocks);
  auto heading = recipes::heading(blocks, anchor, options_.name);
  // Checked before anything changes, so that a draft without structure is left as it was.
  if (heading.sections == 0) {
    return fail_step(anchor,
                     "I found no section labels in this draft (short lines each followed by a "
                     "longer paragraph), so I left it as it is.");
  }
  // Copies rather than pointers, because `now` is re-read and destroyed on every iteration.
  std::vector<BlockView> edited;
  expect_steps(heading.actions.size());
  for (auto& action : heading.actions) {
    if (stop_block_) return Flow::kStopped;
    // Takes in pending peer changes without waiting, so the check below sees edits made since the
    // last action.
    KELP_TRY(loop_.take_in(std::chrono::nanoseconds::zero()));
    KELP_ASSIGN_OR_RETURN(auto now, main_blocks(replicas_));
    auto& style = std::get<act::SetParagraphStyle>(action);
    const auto check = check_removal(source, style.blocks, now);
    for (const auto* b : check.edited) edited.push_back(*b);
    // When only some blocks were edited, the action is narrowed to the unchanged ones. When all
    // were edited, it is skipped entirely.
    if (!check.edited.empty()) {
      if (check.unchanged.empty()) continue;
      style.blocks = check.unchanged;
    }
    KELP_ASSIGN_OR_RETURN(auto applied, apply_action(action));
    if (applied.refused()) return could_not(anchor, applied.why);
  }
  kSession.info("made the draft a document", log::field("sections", heading.sections));
  if (!edited.empty()) {
    std::vector<const BlockView*> kept;
    // Pointers into `edited` stay valid because the vector is not changed after this point.
    for (const auto& b : edited) kept.push_back(&b);
    kept_.push_back(kept_sentence("I made the draft a document", kept, {}));
  }
  return Flow::kContinue;
}

Result<Execution::Flow> Execution::run_table(const std::string& anchor) {
  KELP_ASSIGN_OR_RETURN(auto blocks, main_blocks(replicas_));
  auto table = recipes::table(blocks, anchor);
  if (!table) return fail_step(anchor, "I looked for bullets above this line and found none.");
  // Checked before any change, so an oversized table leaves the bullets untouched.
  if (table->rows.size() > kMaxTableSide || table->cols > kMaxTableSide) {
    return fail_step(
        anchor,
        "a table holds at most " + std::to_string(kMaxTableSide) +
            " rows and columns, and these bullets would need more, so I left them as they are.");
  }
  const RunSource source(blocks);
  // The table, each cell with text, and removing the bullets.
  std::size_t filled = 0;
  // Empty cells are never written, so they do not count. For example, 3 rows of 2 with one empty
  // cell give 5 writes, plus insert and removal, so 7.
  for (const auto& row : table->rows) filled += static_cast<std::size_t>(std::ranges::count_if(row, [](const std::string& c) { return !c.empty(); }));
  expect_steps(filled + 2);
  // The table goes relative to the last bullet, with every row already padded to `cols`.
  const act::InsertTable insert{table->bullets.back(), table->rows.size(), table->cols};
  KELP_ASSIGN_OR_RETURN(auto inserted, apply_action(insert, Then::kGoOn));
  if (inserted.refused()) return could_not(anchor, inserted.why);
  // The table's blocks are those that were not there before, read before anyone else's change
  // is taken in; its cells in order.
  KELP_ASSIGN_OR_RETURN(blocks, main_blocks(replicas_));
  std::set<std::string> own;
  std::vector<std::string> cells;
  for (const auto& b : blocks) {
    // Any block the first read knew is pre-existing; everything else is this table's.
    if (source.read(b.id)) continue;
    own.insert(b.id);
    if (b.kind == "cell") cells.push_back(b.id);
  }
  // Fewer cells than rows times columns means the layout cannot be matched, so no cell is written.
  if (cells.size() < table->rows.size() * table->cols) {
    return could_not(anchor, "the inserted table's cells were not found");
  }
  KELP_TRY(pace());
  std::size_t at = 0;
  for (const auto& row : table->rows) {
    for (const auto& cell : row) {
      // The index advances for empty cells too, keeping row-major order aligned with the table's
      // cells.
      const auto& id = cells[at++];
      if (cell.empty()) continue;
      if (stop_block_) return Flow::kStopped;
      KELP_ASSIGN_OR_RETURN(auto written, apply_action(act::SpliceText{
                                              word_processor::Region::kBody, id, 0, 0, cell}));
      if (written.refused()) return could_not(anchor, written.why);
    }
  }
  if (stop_block_) return Flow::kStopped;
  return remove_bullets(*table, source, own, anchor);
}

// Removes the bullets the table was made from, keeping those a person edited while the table
// was being filled, and naming those and any block a person added among them.
Result<Execution::Flow> Execution::remove_bullets(const recipes::Table& table, const RunSource& source,
                                              const std::set<std::string>& own,
                                              const std::string& anchor) {
  // Peer changes are taken in first, so bullets edited while the cells were filled are kept.
  KELP_TRY(loop_.take_in(std::chrono::nanoseconds::zero()));
  KELP_ASSIGN_OR_RETURN(auto now, main_blocks(replicas_));
  const auto check = check_removal(source, table.bullets, now);
  // Starts from the earliest bullet still present; blocks between there and the anchor that
  // neither the first read nor this table knew count as added by a person.
  std::size_t from = now.size();
  for (const auto& id : table.bullets) from = std::min(from, position_of(now, id));
  const auto added = added_among(source, own, now, from, position_of(now, anchor));
  // No removal action is sent when every bullet was edited.
  if (!check.unchanged.empty()) {
    KELP_ASSIGN_OR_RETURN(auto removed, apply_action(act::RemoveBlocks{check.unchanged}));
    if (removed.refused()) return could_not(anchor, removed.why);
  }
  if (!check.edited.empty() || !added.empty()) {
    kSession.warn("kept blocks a person changed while the table was made",
                  log::field("edited", check.edited.size()), log::field("added", added.size()));
    kept_.push_back(kept_sentence("I made the table", check.edited, added));
  }
  return Flow::kContinue;
}

}  // namespace kelp_agent
