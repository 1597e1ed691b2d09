// The session's view of the main document for finding the instruction, kept between passes so
// that a person typing into a long document costs the agent little: the body's blocks in order
// (id, kind, text object, text) and the positions of the paragraphs that carry an instruction.
//
// A change that only wrote into the texts of blocks the view knows (typing, marks) refreshes
// just those blocks. Anything else (blocks added, removed, moved or given another kind, a whole
// document or a merge, the agent's own edits, an open transaction) reads the body again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apps/agent/src/instruction.h"
#include "apps/agent/src/replicas.h"
#include "runtime/base/error.h"
#include "runtime/folio/model.h"

namespace kelp_agent {

class InstructionIndex {
 public:
  explicit InstructionIndex(std::string name) : name_(std::move(name)) {}

  // Brings the view up to `doc` as it is now. `delta` is the last incremental change the
  // replica took: when it leads from the view's heads to the document's, only the objects it
  // wrote to are read. Errors are the document model's (a body that cannot be read).
  kelp::Result<void> refresh(const crdt::Document& doc, const folio::model::Handles& h,
                             const std::optional<MainDelta>& delta);
  // The first paragraph in document order that carries an instruction, as `find_instruction`
  // would find it in the whole body.
  std::optional<Instruction> first() const;
  // The first such paragraph whose block `wanted` accepts: the session passes over paragraphs
  // it has handled (its own answers among them) to reach those after them.
  std::optional<Instruction> first_where(
      const std::function<bool(const std::string&)>& wanted) const;
  // How many times the body has been read whole: it changes whenever blocks were added, removed
  // or moved, or a change wrote outside the texts of live blocks (into a removed block, say).
  std::uint64_t generation() const { return generation_; }
  // The body's live blocks, in order, as last read.
  std::vector<std::string> live_ids() const;

 private:
  struct Entry {
    std::string id;
    std::string kind;
    crdt::ObjId text;
    std::string content;
  };
  using ObjKey = std::pair<std::uint64_t, std::uint32_t>;

  kelp::Result<void> rebuild(const crdt::Document& doc, const folio::model::Handles& h);
  // False when an object is not the text of a block the view knows.
  bool update(const crdt::Document& doc, const std::vector<crdt::ObjId>& objects);
  void classify(std::size_t position);

  std::string name_;
  bool valid_ = false;
  std::uint64_t generation_ = 0;
  std::vector<crdt::ChangeHash> heads_;
  std::vector<Entry> entries_;
  std::map<ObjKey, std::size_t> by_text_;
  std::set<std::size_t> instructions_;
};

}  // namespace kelp_agent
