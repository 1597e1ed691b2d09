// What a run read of the main document before it changed it, so that a step which removes or
// replaces content can tell which blocks a person edited while the agent worked. Content a
// person touched after the run read it is never removed by the run: such blocks are kept and
// named in the agent's answer.
//
// What remains possible: an edit still on its way to the agent when the removal is published.
// The check sees every change that had reached the agent's replica; a person typing into a
// block at the moment the removal goes out keeps their words inside the removed block, since
// a removal in this document model marks the block as removed rather than deleting its text,
// and concurrent edits to it merge into that removed block like any other concurrent edit.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/folio/model.h"

namespace kelp_agent {

class RunSource {
 public:
  RunSource() = default;
  // Remembers every block of `blocks` as it is now: kind and text.
  explicit RunSource(const std::vector<folio::model::BlockView>& blocks);

  // Whether the run read a block of this id.
  bool read(const std::string& id) const { return read_.contains(id); }
  // Whether `now` differs in kind or text from what the run read of it; false for a block the
  // run never read (that one is new, not edited).
  bool edited(const folio::model::BlockView& now) const;

 private:
  struct Seen {
    std::string kind, text;
  };
  std::map<std::string, Seen> read_;
};

// The blocks a removing step names, sorted against the document as it is now: those still as
// the run read them (to remove), and those a person edited meanwhile (to keep), in document
// order. Blocks that are gone are in neither.
struct RemovalCheck {
  std::vector<std::string> unchanged;
  std::vector<const folio::model::BlockView*> edited;
};
RemovalCheck check_removal(const RunSource& source, const std::vector<std::string>& ids,
                           const std::vector<folio::model::BlockView>& now);

// Blocks of `now` from position `from` up to (not including) position `to` that are neither
// read by the run nor in `own` (what the run made itself), and hold some text: what a person
// added among the run's source while it worked.
std::vector<const folio::model::BlockView*> added_among(
    const RunSource& source, const std::set<std::string>& own,
    const std::vector<folio::model::BlockView>& now, std::size_t from, std::size_t to);

}  // namespace kelp_agent
