// The keyword planner's plan of a whole instruction: each ask matched against the catalogue (see
// keywords.h) and resolved as a planned step, refusals kept as text steps.
#pragma once

#include <string_view>
#include <vector>

#include "apps/agent/src/catalogue.h"
#include "apps/agent/src/plan.h"

namespace kelp_agent::plan {

// The keyword planner's plan of an instruction: one step per ask, refusals as text steps. The
// document session matches the recipes too (`with_recipes`); task runs do not.
std::vector<Step> plan_by_keywords(std::string_view instruction,
                                   const std::vector<CatalogueEntry>& catalogue, bool with_recipes);

}  // namespace kelp_agent::plan
