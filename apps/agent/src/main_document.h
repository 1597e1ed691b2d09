// Reading the main replica, the word-processor document the agent watches: its schema objects,
// its blocks, where the agent's caret stands for an instruction, and the newest history entry of
// any replica.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apps/agent/src/catalogue.h"
#include "apps/agent/src/replicas.h"
#include "runtime/base/error.h"
#include "runtime/folio/model.h"

namespace kelp_agent {

// The main replica's schema objects: kNotFound "no document" without one, kMalformed when the
// document has no rich-text schema.
[[nodiscard]] kelp::Result<folio::model::Handles> main_handles(const RoomReplicas& replicas);
// The main replica's blocks in order, with the same errors.
[[nodiscard]] kelp::Result<std::vector<folio::model::BlockView>> main_blocks(
    const RoomReplicas& replicas);

// The end of the block just above the instruction in block `anchor` (the instruction itself when
// it comes first): what the agent inserts lands where the instruction was, and never splits the
// instruction's own text into a new paragraph. Empty when the document does not hold `anchor`.
Caret agent_caret(const RoomReplicas& replicas, const std::string& anchor);

// The newest entry of a replica's history that is not its schema's genesis; nothing before the
// first edit.
std::optional<crdt::ChangeHash> newest_history_entry(const crdt::Document& doc);

}  // namespace kelp_agent
