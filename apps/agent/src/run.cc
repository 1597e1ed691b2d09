#include "apps/agent/src/run.h"

#include "apps/agent/src/session.h"
#include "runtime/base/clock.h"

namespace kelp_agent {

kelp::Result<void> run(const SessionOptions& options, const Applications& apps, bool task_runs) {
  kelp::SystemClock clock;
  KELP_ASSIGN_OR_RETURN(auto session, Session::open(options, clock, apps));
  if (task_runs) {
    // The task-run loop is not part of this build: say so rather than idle.
    return kelp::fail(kelp::ErrorCode::kUnavailable, "task runs are not available in this build");
  }
  return session->run_document();
}

}  // namespace kelp_agent
