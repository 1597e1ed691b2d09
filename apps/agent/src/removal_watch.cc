/*
 * Keeps a snapshot of each removed body block and reports the ones written into since their
 * removal. watch takes the block as removed_block gives it now and records its id in order_,
 * evicting the oldest once kMostWatched is passed. removed() feeds it directly, and saw() feeds it
 * the blocks that were live at the last look but are gone now. due() compares each snapshot with
 * the block's current removed state and asks writers_since who inserted the new text. It then
 * either takes the new state as the snapshot or emits a Revival; revived ids leave both watched_
 * and order_.
 */
#include "apps/agent/src/removal_watch.h"

#include <algorithm>

#include "apps/agent/src/block_diff.h"
#include "apps/agent/src/replicas.h"
#include "runtime/base/text.h"

namespace kelp_agent {

using folio::model::BlockView;
using folio::model::Region;
using folio::model::table_of;

void RemovalWatch::watch(const crdt::Document& doc, const folio::model::Handles& h,
                         const std::string& block) {
  auto removed = folio::model::removed_block(doc, h, Region::kBody, block);
  if (!removed) return;  // live, or never a block
  // Watching an id again refreshes its snapshot without adding a second entry to order_, so order_
  // and watched_ hold the same ids.
  if (!watched_.contains(block)) order_.push_back(block);
  watched_[block] = Watched{std::move(removed->block)};
  // After 266 removals under a bound of 256, the 10 oldest ids are dropped.
  while (watched_.size() > kMostWatched && !order_.empty()) {
    watched_.erase(order_.front());
    order_.pop_front();
  }
}

void RemovalWatch::removed(const crdt::Document& doc, const folio::model::Handles& h,
                           const std::vector<std::string>& blocks) {
  for (const auto& block : blocks) {
    // Without this, the next saw would find the block missing from the live list and call watch
    // again, overwriting the snapshot with a later state and hiding what was written in between.
    live_.erase(block);
    watch(doc, h, block);
  }
}

void RemovalWatch::saw(const crdt::Document& doc, const folio::model::Handles& h,
                       const std::vector<std::string>& live) {
  std::set<std::string> now(live.begin(), live.end());
  // The first look has no earlier live set, so nothing counts as gone.
  if (looked_) {
    for (const auto& block : live_) {
      if (!now.contains(block)) watch(doc, h, block);
    }
  }
  for (const auto& block : live) {
    if (watched_.erase(block) > 0) std::erase(order_, block);
  }
  live_ = std::move(now);
  looked_ = true;
}

// Who inserted the characters the block gained since its removal (none known when it only lost
// some, or changed marks or attributes).
std::vector<crdt::ActorId> RemovalWatch::writers_since(
    const crdt::Document& doc, const Watched& w, const folio::model::RemovedBlock& now) const {
  // Held "Notes", now "Notes and more": the splice is at 5 and gains 9 scalars, and the text
  // object is asked who wrote positions 5 to 14.
  const auto splice = text_splice(w.held.text, now.block.text);
  const auto gained = kelp::scalar_count(splice.ins);
  if (gained == 0) return {};
  auto actors = doc.attribution(now.text, splice.at, splice.at + gained);
  if (!actors) return {};
  // The agent's own insertions do not count as writing into the block.
  std::erase_if(*actors, [&](const crdt::ActorId& a) { return actor_named(a, agent_name_); });
  return *actors;
}

std::vector<std::string> RemovalWatch::removed_cells_of(const BlockView& cell) const {
  std::vector<std::string> out;
  const auto table = table_of(cell);
  if (!table) return out;
  for (const auto& [id, w] : watched_) {
    // Only cells of the same table count; the cell itself is left out.
    if (id != cell.id && table_of(w.held) == table) out.push_back(id);
  }
  return out;
}

std::vector<Revival> RemovalWatch::due(const crdt::Document& doc, const folio::model::Handles& h) {
  std::vector<Revival> out;
  std::set<std::string> done;
  for (auto& [id, w] : watched_) {
    // A cell already revived with its table is not handled again.
    if (done.contains(id)) continue;
    auto now = folio::model::removed_block(doc, h, Region::kBody, id);
    if (!now) {
      done.insert(id);  // live again (an undo, a person), or no block at all
      continue;
    }
    // Unchanged since its removal: it stays watched.
    if (same_block(now->block, w.held)) continue;
    auto writers = writers_since(doc, w, *now);
    const auto named = [&](const crdt::ActorId& a) { return actor_named(a, agent_name_); };
    const bool by_agent = std::ranges::any_of(now->removed_by, named);
    // all_of is true on an empty list, so the non-empty test stops a change with no known writers
    // (only deletions, marks or attributes) from counting as the removers' own.
    const bool by_removers = !writers.empty() && std::ranges::all_of(writers, [&](const auto& a) {
      return std::ranges::find(now->removed_by, a) != now->removed_by.end();
    });
    if (!by_agent && by_removers) {
      w.held = now->block;  // their own block: what they wrote is theirs to keep removed
      continue;
    }
    Revival revival{now->block, by_agent, std::move(writers), removed_cells_of(now->block)};
    done.insert(id);
    done.insert(revival.with.begin(), revival.with.end());
    out.push_back(std::move(revival));
  }
  // Ids are erased after the loop because erasing from watched_ while iterating over it would
  // invalidate the loop.
  for (const auto& id : done) {
    if (watched_.erase(id) > 0) std::erase(order_, id);
  }
  return out;
}

}  // namespace kelp_agent
