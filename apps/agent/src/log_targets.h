// The agent's log targets, one per module path, shared by the files of each module.
#pragma once

#include "runtime/base/log.h"

namespace kelp_agent {

inline const kelp::log::Target kSession{"kelp_agent::session"};
inline const kelp::log::Target kApply{"kelp_agent::apply"};
inline const kelp::log::Target kTasks{"kelp_agent::tasks"};

}  // namespace kelp_agent
