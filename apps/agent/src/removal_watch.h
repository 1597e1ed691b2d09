// No word a person writes is lost to a removal. In a shared document an edit can land in a block
// that someone else removed meanwhile (a person whose copy lagged behind typed into a bullet the
// agent's run had just turned into a table): the words are then kept only under the removal,
// where no reader shows them. The session watches the body blocks that go away, and a watched
// block that someone writes into after its removal is brought back where it stood, with what it
// holds now.
//
// What is watched: every body block that goes away while the session runs, whoever removes it
// (this agent's runs, their undo, settled suggestions, people), as it held at its removal; at most
// `kMostWatched` of the latest, for the rest of the session. A block is due to come back when its
// text, marks or attributes differ from what it held at its removal, unless the only ones who
// wrote into it since are those who removed it (a person's edits to a block they removed
// themselves are theirs). A cell comes back with the rest of its table's removed cells: a table
// is one unit.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/crdt/document.h"
#include "runtime/folio/model.h"

namespace kelp_agent {

// A block due to come back, as it holds now.
struct Revival {
  folio::model::BlockView block;
  bool removed_by_agent = false;       // an agent of this name removed it
  std::vector<crdt::ActorId> writers;  // who wrote into it since its removal, when known
  std::vector<std::string> with;       // the removed cells of its table that come back with it
};

class RemovalWatch {
 public:
  static constexpr std::size_t kMostWatched = 256;

  explicit RemovalWatch(std::string agent_name) : agent_name_(std::move(agent_name)) {}

  // Starts watching `blocks`, removed from the body just now (as they hold now).
  void removed(const crdt::Document& doc, const folio::model::Handles& h,
               const std::vector<std::string>& blocks);
  // The body's live blocks as the session sees them now: blocks live at the last look and gone
  // now start to be watched; watched blocks that are live again are no longer.
  void saw(const crdt::Document& doc, const folio::model::Handles& h,
           const std::vector<std::string>& live);
  // The watched blocks that are due to come back; each is then watched no more. Blocks whose
  // removers wrote into them take what they hold now as their new state.
  std::vector<Revival> due(const crdt::Document& doc, const folio::model::Handles& h);

  std::size_t watched() const { return watched_.size(); }

 private:
  struct Watched {
    folio::model::BlockView held;  // as it held at its removal
  };
  void watch(const crdt::Document& doc, const folio::model::Handles& h, const std::string& block);
  std::vector<crdt::ActorId> writers_since(const crdt::Document& doc, const Watched& w,
                                           const folio::model::RemovedBlock& now) const;
  std::vector<std::string> removed_cells_of(const folio::model::BlockView& cell) const;

  std::string agent_name_;
  std::map<std::string, Watched> watched_;
  std::deque<std::string> order_;  // oldest first, for the bound
  std::set<std::string> live_;
  bool looked_ = false;
};

}  // namespace kelp_agent
