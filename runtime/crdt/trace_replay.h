// Editing traces replayed through the library, one change per transaction, as the tests and the
// trace benchmark do it: a sequential trace on one document; a concurrent trace on one replica
// per agent, each transaction first taking in the history its parents saw.
#pragma once

#include <vector>

#include "runtime/base/error.h"
#include "runtime/crdt/document.h"
#include "runtime/crdt/editing_trace.h"

namespace crdt {

struct TraceReplay {
  // Every change in an order a peer can apply one by one (each after its dependencies): the
  // genesis that creates the text, then one per transaction, in trace order.
  std::vector<Bytes> increments;
  // The document holding all of them, and its text object.
  Document doc;
  ObjId text;
};

// kInvalidArgument naming the transaction when a patch does not fit the text or a parent index
// is not an earlier transaction; the library's error when a change cannot be taken in.
kelp::Result<TraceReplay> replay_trace(const EditingTrace& trace);

// The text of `doc` at `text`, or the library's error; kInternal (the library replayed the trace
// wrongly) when it differs from the trace's end content, saying where the two first differ.
kelp::Result<std::string> checked_end_text(const Document& doc, ObjId text,
                                           const EditingTrace& trace);

}  // namespace crdt
