// Plans and their checking: the steps a run carries out, the resolution of a named step against
// the catalogue (its arguments bound and its confirmation settled), and the binding of produced
// content into a step's arguments.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apps/agent/src/catalogue.h"
#include "apps/agent/src/keywords.h"
#include "runtime/actions/door.h"
#include "runtime/actions/outcome.h"

namespace kelp_agent::plan {

// A text the agent will not act on: a refusal, or what a plan could not express.
struct TextStep {
  std::string text;
};
struct RecipeStep {
  keywords::Recipe recipe;
};
struct OperationStep {
  std::string id;
  nlohmann::json arguments = nlohmann::json::object();
  kelp_actions::door::ConfirmationGiven confirmation;
  bool takes_content = false;
  // Its contract says doing it twice is the same as doing it once: a repeat in one run is
  // skipped. Any other operation asked for twice is carried out twice.
  bool idempotent = false;
};
using Step = std::variant<TextStep, RecipeStep, OperationStep>;

// A step as a planner names it.
struct PlannedStep {
  std::string name;
  std::optional<nlohmann::json> arguments;
  std::string text;  // the ask, instruction or task title it came from
};

struct ResolutionError {
  enum class Kind { kNotExported, kUnusable };
  Kind kind;
  std::string text;
  // `NotExported("…")` or `Unusable("…")`.
  std::string written() const;
};

// Resolves `step` against `catalogue`: "none" is a text step, a recipe's name its recipe, an
// operation id its operation with the confirmation settled and the arguments checked.
std::variant<Step, ResolutionError> resolve(const PlannedStep& step,
                                            const std::vector<CatalogueEntry>& catalogue);

// The arguments to invoke a content-taking step with: `arguments` plus "value" set to the
// content the previous output carries. Unchanged when the step takes no content.
std::variant<nlohmann::json, std::string> bind_content(
    const nlohmann::json& arguments, bool takes_content,
    const std::optional<kelp_actions::outcome::ActionOutput>& previous);

// Whether the confirmation a step carries is the one an operation's contract asks for.
bool confirmation_matches(const kelp_actions::Confirmation& needed,
                          const kelp_actions::door::ConfirmationGiven& given);

}  // namespace kelp_agent::plan
