// Runs the agent in its chosen mode on an opened session.
#pragma once

#include "apps/agent/src/replicas.h"
#include "apps/agent/src/session_options.h"
#include "runtime/base/error.h"

namespace kelp_agent {

// Opens the session (broker link and room join) with the applications `apps`, and runs the
// document loop, or the task-run loop when `task_runs` is set. Returns the loop's result.
kelp::Result<void> run(const SessionOptions& options, const Applications& apps, bool task_runs);

}  // namespace kelp_agent
