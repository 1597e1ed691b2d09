// The agent's work record on a message (its "work" map): reading it, in the current layout of
// JSON texts and in the older layout of plain maps, and writing a new record over it so that
// only what differs is written and steps that leave the trace stay stored, marked not present.
#pragma once

#include <optional>

#include "apps/chat/src/records.h"
#include "runtime/base/error.h"
#include "runtime/crdt/document.h"

namespace chat::doc {

// The work record of the message map `message`; none when it has no "work" map or its state
// cannot be read in either layout. Trace steps come by sequence, then by id; a step key of
// exactly 8 hexadecimal characters (an older writer's) reads as "legacy_step_" and the key.
std::optional<AgentWork> read_work(const crdt::Document& doc, crdt::ObjId message);

// Writes `work` as the message's record, given `before`, the record `read_work` gave before.
// Works in the caller's open transaction; kInternal-coded errors of the document are passed on.
[[nodiscard]] kelp::Result<void> write_work(crdt::Document& doc, crdt::ObjId message,
                                            const std::optional<AgentWork>& before,
                                            const AgentWork& work);

}  // namespace chat::doc
