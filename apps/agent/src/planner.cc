/*
 * Plans an instruction, asking the model first and falling back to the keyword planner. `plan`
 * builds the live catalogue from broker and local entries, builds a search-indexed context only
 * when a conversation may happen, and asks the model. It then resolves every answered step against
 * that same catalogue. A failed ask or any unresolvable step leaves `by_model` false, so keyword
 * planning replaces the steps while the decision keeps the reason. The gateway and model settings
 * are fixed at construction; the options and clock are held by reference.
 */
#include "apps/agent/src/planner.h"

#include <algorithm>

#include "apps/agent/src/keyword_plan.h"

namespace kelp_agent {

namespace {

// Passed to every ask as the most steps a model plan may have.
constexpr std::size_t kStepLimit = 8;

std::chrono::milliseconds timeout_of(const SessionOptions& options) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(options.model_timeout.to_chrono());
}

// Prepared settings win over the provider configuration. Either way `use_model` is overwritten
// from the options, so the command line decides. `road.settings` is moved out here.
conversation::ModelSettings settings_of(const SessionOptions& options, ModelRoad& road) {
  auto settings = road.settings
                      ? std::move(*road.settings)
                      : conversation::settings_from(kelp::model::ProviderConfig::load(),
                                                    options.use_model, timeout_of(options));
  settings.use_model = options.use_model;
  return settings;
}

}  // namespace

// Members initialise in declaration order, so the gateway is taken from `road` before
// `settings_of` consumes its settings; an empty gateway slot opens the HTTP gateway.
Planner::Planner(const SessionOptions& options, kelp::Clock& clock, ModelRoad road)
    : options_(options),
      clock_(clock),
      gateway_(road.gateway ? std::move(road.gateway) : kelp::model::make_http_gateway()),
      model_(settings_of(options, road)) {}

// Needs the settings to allow a conversation and the gateway to report the configured profile as
// available.
bool Planner::live() const { return may_converse() && gateway_->available(model_.profile); }

// Whether a conversation may happen at all, so that no planning context is built in vain.
bool Planner::may_converse() const { return model_.use_model && model_.present && model_.enabled; }

// The catalogue is taken by value, so the caller keeps its own copy for resolving. Every app's
// namespace gets its noun as a label. Only the main replica is read at the room's caret; the
// others use a default caret. Indexing runs after all resources are gathered.
discovery::PlanningContext Planner::context_for(std::vector<CatalogueEntry> catalogue,
                                                const PlanningRoom& room) const {
  discovery::PlanningContext context;
  context.catalogue = std::move(catalogue);
  context.with_recipes = true;
  const auto& replicas = room.replicas;
  for (const auto& app : replicas.apps()) context.labels[app.ns] = app.noun;
  if (const auto* main = replicas.main()) {
    context.namespaces.push_back(main->app->ns);
    context.resources = discovery::published_resources(
        app_catalogue(*main->app, main->document, room.caret, options_.record, options_.name));
  }
  for (const auto& [ns, replica] : replicas.others()) {
    context.namespaces.push_back(replica.app->ns);
    auto more = discovery::published_resources(
        app_catalogue(*replica.app, replica.document, Caret{}, options_.record, options_.name));
    std::ranges::move(more, std::back_inserter(context.resources));
  }
  discovery::index_search(context);
  return context;
}

std::variant<std::vector<plan::Step>, std::string> Planner::resolve_model_plan(
    const discovery::ModelPlan& plan, const Instruction& instruction,
    const std::vector<CatalogueEntry>& catalogue) const {
  std::vector<plan::Step> steps;
  // A single unresolvable step discards the whole plan, so a partial model plan is never carried
  // out.
  for (const auto& [name, arguments] : plan.steps) {
    auto resolved = plan::resolve({name, arguments, instruction.as_written}, catalogue);
    if (const auto* error = std::get_if<plan::ResolutionError>(&resolved)) {
      return "answered " + error->written() + ", which the app does not export";
    }
    steps.push_back(std::get<plan::Step>(std::move(resolved)));
  }
  // The model's closing remark becomes a final text step after the operations.
  if (plan.then) steps.push_back(plan::TextStep{*plan.then});
  return steps;
}

conversation::Outcome Planner::ask_model(std::string_view text,
                                         const discovery::PlanningContext& context,
                                         const std::vector<conversation::Block>& blocks,
                                         const kelp::model::Pump& pump) {
  return conversation::ask_for_plan(model_, *gateway_, clock_, {blocks, text, context, kStepLimit},
                                    pump);
}

Planned Planner::plan(const Instruction& instruction, const PlanningRoom& room,
                      const kelp::model::Pump& pump) {
  auto catalogue =
      live_catalogue(broker_entries(room.broker_catalogue),
                     local_catalogue(room.replicas, room.permissions, room.caret, options_.record),
                     room.permissions);
  Planned planned;
  planned.offers = catalogue.size();
  // Without a conversation the context is never read: the ask fails at once with its reason.
  const auto context = may_converse() ? context_for(catalogue, room) : discovery::PlanningContext{};
  // With a default-constructed context, the ask is expected to fail straight away with its reason.
  auto outcome = ask_model(instruction.as_written, context, room.blocks, pump);
  if (const auto* failure = std::get_if<conversation::Failure>(&outcome)) {
    planned.decision = failure->text();
  } else {
    const auto& plan = std::get<discovery::ModelPlan>(outcome);
    auto resolved = resolve_model_plan(plan, instruction, catalogue);
    if (auto* steps = std::get_if<std::vector<plan::Step>>(&resolved)) {
      planned.steps = std::move(*steps);
      // Decision reads "<model>: <why>".
      planned.decision = plan.model + ": " + plan.why;
      planned.by_model = true;
    } else {
      // The resolution error becomes the decision, and `by_model` stays false, so the keyword plan
      // below replaces it.
      planned.decision = std::get<std::string>(resolved);
    }
  }
  if (!planned.by_model) {
    planned.steps = plan::plan_by_keywords(instruction.as_written, catalogue, true);
  }
  // Moved only at the end, because resolving and keyword planning both read it above.
  planned.catalogue = std::move(catalogue);
  return planned;
}

}  // namespace kelp_agent
