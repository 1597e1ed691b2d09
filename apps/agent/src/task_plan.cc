/*
 * Builds the set of operations an unattended task may use, and turns either a model's plan or a
 * keyword match of the task title into an ordered list of task actions. task_catalogue filters the
 * broker's entries. resolve_plan and match_title look each chosen entry up in that catalogue by id
 * and pass it through check, which repeats the broker-origin and no-confirmation rules and
 * validates the arguments. Every failure comes back as text in the variant rather than as an
 * error. still_published rechecks an action against a later route list.
 */
#include "apps/agent/src/task_plan.h"

#include <algorithm>

#include "apps/agent/src/plan.h"
#include "runtime/base/text.h"
#include "runtime/base/unicode.h"

namespace kelp_agent::task_plan {

using nlohmann::json;

namespace {

// Linear search by id. It returns a pointer into the catalogue, which stays valid only while that
// vector is neither changed nor destroyed.
const CatalogueEntry* find_entry(const std::vector<CatalogueEntry>& catalogue,
                                 const std::string& id) {
  auto it = std::ranges::find_if(catalogue, [&](const CatalogueEntry& e) { return e.id() == id; });
  return it == catalogue.end() ? nullptr : &*it;
}

// Copies the entry's routing and labelling fields and stores the arguments as given.
// takes_bound_content is recorded so the runner can bind the previous action's output later.
TaskAction action_of(const CatalogueEntry& entry, const json& arguments) {
  return TaskAction{entry.id(),           entry.ns,
                    entry.resource_id,    entry.resource_kind,
                    entry.resource_label, entry.action_name,
                    entry.action_label,   arguments,
                    entry.route,          entry.takes_bound_content(),
                    entry.contract.retry};
}

}  // namespace

std::vector<CatalogueEntry> task_catalogue(
    const std::vector<kelp::collab::PublishedRoute>& routes) {
  std::vector<CatalogueEntry> out;
  for (auto& entry : broker_entries(routes)) {
    // Drops entries that are unavailable or whose confirmation is anything but ConfirmNone. The
    // order of broker_entries is kept.
    if (!kelp_actions::is_available(entry.availability)) continue;
    if (!std::holds_alternative<kelp_actions::ConfirmNone>(entry.contract.confirmation)) continue;
    out.push_back(std::move(entry));
  }
  return out;
}

// The origin and confirmation rules are checked again here because a caller may pass any entry,
// including a local one.
std::variant<TaskAction, std::string> check(const CatalogueEntry& entry, const json& arguments) {
  if (entry.origin != CatalogueEntry::Origin::kBroker) {
    return std::string("Tasks cannot invoke a local-only action");
  }
  if (!std::holds_alternative<kelp_actions::ConfirmNone>(entry.contract.confirmation)) {
    return std::string("Tasks cannot invoke an action requiring human confirmation");
  }
  // Arguments are bound against the entry's parameters only when the entry takes no bound content.
  // The arguments of entries that do take bound content are not checked here.
  if (!entry.takes_bound_content()) {
    auto bound = kelp_actions::params::ActionArgs::bind_json(entry.params, arguments);
    if (!bound) return "The planned action arguments are invalid: " + bound.error().display();
  }
  return action_of(entry, arguments);
}

std::variant<TaskPlan, std::string> resolve_plan(const discovery::ModelPlan& plan,
                                                 std::string_view title,
                                                 const std::vector<CatalogueEntry>& catalogue) {
  std::vector<TaskAction> actions;
  // Steps are resolved in plan order. The first failing step returns its text, and the actions
  // already resolved are discarded.
  for (const auto& [name, arguments] : plan.steps) {
    auto resolved = plan::resolve({name, arguments, std::string(title)}, catalogue);
    if (const auto* error = std::get_if<plan::ResolutionError>(&resolved)) {
      return "Model selected an unavailable action: " + error->written();
    }
    // A resolved step that is not an operation, such as a recipe, is refused with kNotBrokered.
    const auto* op = std::get_if<plan::OperationStep>(&std::get<plan::Step>(resolved));
    if (op == nullptr) return std::string(kNotBrokered);
    // A step that carries any confirmation of its own is refused, even when its catalogue entry
    // needs none.
    if (op->confirmation.kind != kelp_actions::door::ConfirmationGiven::Kind::kNone) {
      return std::string("An unattended task cannot satisfy an interactive confirmation");
    }
    // The entry is looked up again by id, and a missing one gets its own refusal text.
    const auto* entry = find_entry(catalogue, op->id);
    if (entry == nullptr) return std::string("The planned action is no longer published");
    auto checked = check(*entry, op->arguments);
    if (auto* failure = std::get_if<std::string>(&checked)) return std::move(*failure);
    actions.push_back(std::get<TaskAction>(std::move(checked)));
  }
  // then is kept only when at least one action resolved and the last one opens a namespace. Copy
  // followed by open Photos with a then passes; copy alone with a then is refused.
  if (plan.then && (actions.empty() || !opened_namespace(actions.back().id)))
    return std::string(kNotBrokered);
  return TaskPlan{std::move(actions), plan.then};
}

std::variant<TaskPlan, std::string> match_title(std::string_view title,
                                                const std::vector<CatalogueEntry>& catalogue,
                                                std::string_view failed) {
  // The ask carries the title both as written and in its folded form.
  const keywords::Ask ask{std::string(title), kelp::unicode::folded(title)};
  auto matched = keywords::match_ask(ask, catalogue, false);
  if (const auto* failure = std::get_if<keywords::MatchFailure>(&matched)) {
    return std::string(failed) + written(*failure);
  }
  const auto& match = std::get<keywords::Match>(matched);
  const auto* entry = find_entry(catalogue, match.name);
  // A match whose name is not in the catalogue is reported with the same Nothing text as an empty
  // match.
  if (entry == nullptr) return std::string(failed) + "Nothing";
  auto checked = check(*entry, match.arguments);
  if (auto* failure = std::get_if<std::string>(&checked)) return std::move(*failure);
  return TaskPlan{{std::get<TaskAction>(std::move(checked))}, std::nullopt};
}

std::string written(const keywords::MatchFailure& failure) {
  using Kind = keywords::MatchFailure::Kind;
  if (failure.kind == Kind::kNothing) return "Nothing";
  if (failure.kind == Kind::kNoSuchPlace) {
    return "NoSuchPlace(" + kelp::quote_escaped(failure.noun) + ", " +
           kelp::quote_escaped(failure.place) + ")";
  }
  // NeedsText writes only the first label.
  if (failure.kind == Kind::kNeedsText) {
    return "NeedsText(" + kelp::quote_escaped(failure.labels.empty() ? "" : failure.labels[0]) +
           ")";
  }
  // Every remaining kind, kAmbiguous included, is written as a list of all its labels, each quoted
  // and escaped, separated by a comma and a space.
  std::string out = "Ambiguous([";
  for (std::size_t i = 0; i < failure.labels.size(); ++i) {
    if (i > 0) out += ", ";
    out += kelp::quote_escaped(failure.labels[i]);
  }
  return out + "])";
}

bool still_published(const TaskAction& action,
                     const std::vector<kelp::collab::PublishedRoute>& routes) {
  // Compares full ids, which include the route number, so an action whose route was renumbered no
  // longer counts as published. The broker entry list is rebuilt on each call.
  const auto entries = broker_entries(routes);
  return std::ranges::any_of(entries, [&](const CatalogueEntry& e) { return e.id() == action.id; });
}

}  // namespace kelp_agent::task_plan
