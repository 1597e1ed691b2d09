/*
 * Opens the session on the system clock, then runs either a task-run loop built from the session's
 * options, broker, replicas and planner, or the document loop.
 */
#include "apps/agent/src/run.h"

#include "apps/agent/src/session.h"
#include "apps/agent/src/task_runs.h"
#include "runtime/base/clock.h"

namespace kelp_agent {

kelp::Result<void> run(const SessionOptions& options, const Applications& apps, bool task_runs) {
  kelp::SystemClock clock;
  KELP_ASSIGN_OR_RETURN(auto session, Session::open(options, clock, apps));
  if (task_runs) {
    TaskRuns mode(session->options(), clock, session->broker(), session->replicas(),
                  session->planner());
    return mode.run();
  }
  return session->run_document();
}

}  // namespace kelp_agent
