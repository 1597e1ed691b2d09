// The operations of a change in the compact form that increments carry between peers: the
// canonical operation encoding, except that references may count back from the operation that
// holds them (see `write_ref` in change.cc). The actor table and header travel separately.
#pragma once

#include "runtime/base/error.h"
#include "runtime/crdt/change.h"
#include "runtime/crdt/encoding.h"

namespace crdt::internal {

// `uleb nops` and the operations, each relative to its own counter (start_op + index).
void write_compact_ops(Writer& w, const Change& change);
// Reads them into `into`, whose start_op (at least 1) and actor table are set. Errors and
// allocation as `decode_change`.
kelp::Result<void> read_compact_ops(Reader& r, Change& into);
// What decoding the canonical bytes of a change rebuilt from parts would check beyond its
// operations: a sequence number, dependencies ascending without repeats, and an actor table
// of distinct actors in order of first use.
kelp::Result<void> check_rebuilt(const Change& change);

}  // namespace crdt::internal
