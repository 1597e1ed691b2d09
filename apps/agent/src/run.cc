#include "apps/agent/src/run.h"

namespace kelp_agent {

kelp::Result<void> run(const SessionOptions&, bool) {
  // This build has no broker link yet: say so plainly rather than pretend to have joined.
  return std::unexpected(kelp::Error(kelp::ErrorCode::kUnavailable,
                                     "this build of kelp-agent cannot reach a broker yet")
                             .context("open the session"));
}

}  // namespace kelp_agent
