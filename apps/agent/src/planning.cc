// Planning an instruction: the model's conversation over the live catalogue, its plan resolved
// step by step, and the keyword planner whenever the model gives no usable plan.
#include <algorithm>

#include "apps/agent/src/keyword_plan.h"
#include "apps/agent/src/session.h"

namespace kelp_agent {

namespace {

// The decision text of a model's plan names the planner, whatever model id is configured.
constexpr const char* kModelDecision = "claude-opus-5";
constexpr std::size_t kStepLimit = 8;

}  // namespace

discovery::PlanningContext Session::planning_context(std::vector<CatalogueEntry> catalogue,
                                                     const Caret& caret) {
  discovery::PlanningContext context;
  context.catalogue = std::move(catalogue);
  context.with_recipes = true;
  for (const auto& app : replicas_.apps()) context.labels[app.ns] = app.noun;
  if (auto* main = replicas_.main()) {
    context.namespaces.push_back(main->app->ns);
    context.resources = discovery::published_resources(
        app_catalogue(*main->app, main->document, caret, options_.record, options_.name));
  }
  for (auto& [kind, replica] : replicas_.others()) {
    context.namespaces.push_back(replica.app->ns);
    auto more = discovery::published_resources(
        app_catalogue(*replica.app, replica.document, Caret{}, options_.record, options_.name));
    std::ranges::move(more, std::back_inserter(context.resources));
  }
  return context;
}

// Whether a conversation may happen at all, so that no planning context is built in vain.
bool Session::model_may_plan() const {
  return model_.use_model && model_.present && model_.enabled;
}

std::variant<std::vector<plan::Step>, std::string> Session::resolve_model_plan(
    const discovery::ModelPlan& plan, const Instruction& instruction,
    const std::vector<CatalogueEntry>& catalogue) {
  std::vector<plan::Step> steps;
  for (const auto& [name, arguments] : plan.steps) {
    auto resolved = plan::resolve({name, arguments, instruction.as_written}, catalogue);
    if (const auto* error = std::get_if<plan::ResolutionError>(&resolved)) {
      return "answered " + error->written() + ", which the app does not export";
    }
    steps.push_back(std::get<plan::Step>(std::move(resolved)));
  }
  if (plan.then) steps.push_back(plan::TextStep{*plan.then});
  return steps;
}

Session::Planned Session::plan_instruction(const Instruction& instruction) {
  const auto caret = agent_caret(instruction.block);
  auto catalogue =
      live_catalogue(broker_entries(broker_catalogue_),
                     local_catalogue(replicas_, options_.permissions, caret, options_.record),
                     options_.permissions);
  Planned planned;
  planned.offers = catalogue.size();
  // The context is built only when a conversation may happen; otherwise it fails at once with
  // its reason and never reads it.
  discovery::PlanningContext context;
  if (model_may_plan()) {
    context = planning_context(catalogue, caret);
    discovery::index_search(context);
  }
  std::vector<conversation::Block> blocks;
  if (auto read = main_blocks()) {
    for (auto& b : *read) blocks.push_back({std::move(b.kind), std::move(b.text)});
  }
  auto outcome = conversation::ask_for_plan(model_, *gateway_, clock_,
                                            {blocks, instruction.as_written, context, kStepLimit},
                                            [this] { broker_.pump(); });
  if (const auto* failure = std::get_if<conversation::Failure>(&outcome)) {
    planned.decision = failure->text();
  } else {
    const auto& plan = std::get<discovery::ModelPlan>(outcome);
    auto resolved = resolve_model_plan(plan, instruction, catalogue);
    if (auto* steps = std::get_if<std::vector<plan::Step>>(&resolved)) {
      planned.steps = std::move(*steps);
      planned.decision = std::string(kModelDecision) + ": " + plan.why;
      planned.by_model = true;
    } else {
      planned.decision = std::get<std::string>(resolved);
    }
  }
  if (!planned.by_model) {
    planned.steps = plan::plan_by_keywords(instruction.as_written, catalogue, true);
  }
  last_decision_ = planned.decision;
  return planned;
}

}  // namespace kelp_agent
