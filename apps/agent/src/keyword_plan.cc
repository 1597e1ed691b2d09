/*
 * Plans an instruction ask by ask, in order, with one step for each ask. A failed match becomes a
 * refusal text step. A match is resolved into a step, and a resolution error is also written as a
 * text step.
 */
#include "apps/agent/src/keyword_plan.h"

#include "apps/agent/src/keywords.h"

namespace kelp_agent::plan {

std::vector<Step> plan_by_keywords(std::string_view instruction,
                                   const std::vector<CatalogueEntry>& catalogue,
                                   bool with_recipes) {
  std::vector<Step> out;
  for (const auto& ask : keywords::split_asks(instruction)) {
    auto matched = keywords::match_ask(ask, catalogue, with_recipes);
    if (const auto* failure = std::get_if<keywords::MatchFailure>(&matched)) {
      out.push_back(TextStep{keywords::refusal_text(ask, *failure)});
      continue;
    }
    const auto& match = std::get<keywords::Match>(matched);
    // The ask's written text goes with the matched name and arguments.
    auto resolved = resolve(PlannedStep{match.name, match.arguments, ask.text}, catalogue);
    if (const auto* error = std::get_if<ResolutionError>(&resolved)) {
      out.push_back(TextStep{error->written()});
    } else {
      out.push_back(std::get<Step>(std::move(resolved)));
    }
  }
  return out;
}

}  // namespace kelp_agent::plan
