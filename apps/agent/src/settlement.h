// How the suggestions of one run are settled without losing what people wrote since: a change
// that would remove a block (accepting a suggested removal, rejecting a suggested insertion) is
// settled the other way when a person edited that block since the run, so the block stays with
// their words, as the same run made outright and then undone would leave it. A table is one
// unit: when any of its cells was edited since, none of its cells goes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/src/recorded_runs.h"
#include "runtime/base/error.h"
#include "runtime/crdt/document.h"
#include "runtime/folio/model.h"

namespace kelp_agent::suggest {

struct Settlement {
  struct Change {
    std::string id;
    bool accept = false;
  };
  std::vector<Change> changes;  // each pending change, and how it is settled
  std::size_t as_asked = 0;     // how many are settled as the person asked
  // What stays although the person asked otherwise: blocks (described, "the bullet "…"") and
  // tables (the text of the cell a person edited).
  std::vector<std::string> kept_blocks, kept_tables;
};

// How to settle `changes` (pending changes of the suggested `run`), accepting them or not.
kelp::Result<Settlement> settlement(const crdt::Document& doc, const folio::model::Handles& h,
                                    const RecordedRun& run, const std::vector<std::string>& changes,
                                    bool accept, std::string_view agent_name);

}  // namespace kelp_agent::suggest
