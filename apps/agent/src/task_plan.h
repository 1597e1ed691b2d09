// Planning a task run: the task catalogue (broker-published, available operations that ask no
// person to confirm), the check that turns a catalogue entry into a task action, the resolution
// of a model's plan for a task, and the keyword match of a task's title. Nobody is present to
// confirm anything in a task run, so these rules are stricter than the document session's.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/agent/src/catalogue.h"
#include "apps/agent/src/discovery.h"
#include "apps/agent/src/keywords.h"
#include "runtime/collab/messages.h"

namespace kelp_agent::task_plan {

// One action of a task, as the broker is asked to run it.
struct TaskAction {
  std::string id;  // the catalogue entry's operation id
  std::string ns, resource_id, resource_kind, resource_label, action_name, action_label;
  nlohmann::json arguments = nlohmann::json::object();
  std::uint64_t route = 0;
  bool takes_content = false;
  kelp_actions::Retry retry = kelp_actions::Retry::kAtMostOnce;
};

// Why a plan that names anything but broker-published actions is refused.
inline constexpr const char* kNotBrokered = "Model task plans must name broker-published actions";

// A task's plan: its actions in order and, when the last one opens an application, what the
// task still asks for once that application publishes its operations.
struct TaskPlan {
  std::vector<TaskAction> actions;
  std::optional<std::string> then;
};

// What a task is planned with: the broker's entries that are available and need no confirmation.
std::vector<CatalogueEntry> task_catalogue(const std::vector<kelp::collab::PublishedRoute>& routes);

// The task action `entry` makes with `arguments`, or the text that says why it cannot.
std::variant<TaskAction, std::string> check(const CatalogueEntry& entry,
                                            const nlohmann::json& arguments);

// A model's plan for the task titled `title`, resolved against `catalogue` in plan order; the
// first failure's text ends it. A plan may leave something for later (`then`) only when its last
// action opens the application that can do it; any other is refused, since a task reports
// completion only when everything it asked for was done.
std::variant<TaskPlan, std::string> resolve_plan(const discovery::ModelPlan& plan,
                                                 std::string_view title,
                                                 const std::vector<CatalogueEntry>& catalogue);

// The keyword planner's single action for the whole title, or the failure's text: `failed`
// followed by the written match failure.
std::variant<TaskPlan, std::string> match_title(std::string_view title,
                                                const std::vector<CatalogueEntry>& catalogue,
                                                std::string_view failed);

// A match failure as it is reported: `Nothing`, `Ambiguous(["a", "b"])` or `NeedsText("a")`.
std::string written(const keywords::MatchFailure& failure);

// Whether `action` is still among the broker's published operations.
bool still_published(const TaskAction& action,
                     const std::vector<kelp::collab::PublishedRoute>& routes);

}  // namespace kelp_agent::task_plan
