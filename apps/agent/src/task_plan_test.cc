/*
 * Tests the task planning rules against one fixed set of published routes: a files route numbered
 * 4 with four operations on a report, and a launcher route numbered 6 that opens Photos. Each test
 * builds its entries from routes() through task_catalogue or broker_entries, so the expected ids
 * carry those route numbers. The tests cover catalogue filtering, model plan resolution and its
 * first failure, the check of a single entry, how match failures are written, the keyword planner,
 * and the recheck of publication.
 */
#include "apps/agent/src/task_plan.h"

#include <gtest/gtest.h>

namespace kelp_agent::task_plan {
namespace {

using nlohmann::json;
namespace collab = kelp::collab;

// Every operation built here acts on the same report entry. Only the action name and label differ,
// so their ids differ only after the hash.
collab::PublishedOperation operation(std::string action, std::string label) {
  collab::PublishedOperation op;
  op.resource_id = "files.entry:report";
  op.resource_kind = "files.entry";
  op.resource_label = "Report";
  op.action_name = std::move(action);
  op.action_label = std::move(label);
  return op;
}

// A files route with a copy, a rename taking a name, an operation that asks for a confirmation
// and one that is unavailable now.
std::vector<collab::PublishedRoute> routes() {
  auto copy = operation("copy", "Copy the report");
  auto rename = operation("rename", "Rename the report");
  // rename takes a text parameter called name, which the check test shows to be required.
  rename.params = {kelp_actions::params::ActionParam::text("name", "The new name", true)};
  auto erase = operation("delete", "Delete the report");
  // erase asks for a confirmation and archive is unavailable, so the task catalogue must leave
  // both out.
  erase.contract.confirmation = kelp_actions::Confirm{};
  auto archive = operation("archive", "Archive the report");
  archive.availability = kelp_actions::Unavailable{"busy", "a copy is running"};
  collab::PublishedOperation open;
  open.resource_id = "photos.app";
  open.resource_kind = "applications.app";
  open.resource_label = "Photos";
  open.action_name = "open";
  open.action_label = "Open Photos";
  // Route numbers 4 and 6 are the numbers that appear in kCopy, kRename and kOpen.
  return {{"files", 4, true, {copy, rename, erase, archive}}, {"launcher", 6, true, {open}}};
}

// Each step name goes into both operations and steps. plan.why is a fixed text that no test
// checks.
discovery::ModelPlan plan_of(std::vector<std::pair<std::string, json>> steps,
                             std::optional<std::string> then = std::nullopt) {
  discovery::ModelPlan plan;
  for (auto& [name, args] : steps) {
    plan.operations.push_back(name);
    plan.steps.emplace_back(name, args);
  }
  plan.why = "because";
  plan.then = std::move(then);
  return plan;
}

const std::string kCopy = "broker:4:files.entry:report#copy";
const std::string kRename = "broker:4:files.entry:report#rename";
const std::string kOpen = "broker:6:photos.app#open";

// The expected order follows routes(): the files route's copy and rename, then the launcher's
// open.
TEST(TaskPlan, TheTaskCatalogueHoldsOnlyWhatRunsUnattended) {
  std::vector<std::string> ids;
  for (const auto& e : task_catalogue(routes())) ids.push_back(e.id());
  EXPECT_EQ(ids, (std::vector<std::string>{kCopy, kRename, kOpen}));
}

TEST(TaskPlan, AModelPlanResolvesToTaskActionsOrItsFirstFailure) {
  const auto catalogue = task_catalogue(routes());
  struct Case {
    const char* name;
    discovery::ModelPlan plan;
    std::string failure;  // empty: resolves
    std::optional<std::string> then = std::nullopt;
  };
  // After the first two cases, each case fails at a different point. none and a recipe end in
  // kNotBrokered, a bare then lacks an opening action, delete is missing from the task catalogue,
  // and a number for name fails in resolution before check is reached.
  const Case cases[] = {
      {"two actions", plan_of({{kCopy, json::object()}, {kRename, {{"name", "Q3"}}}}), ""},
      {"the rest after opening an application",
       plan_of({{kCopy, json::object()}, {kOpen, json::object()}}, "add the report to an album"),
       "", "add the report to an album"},
      {"a step named none", plan_of({{"none", json::object()}, {kCopy, json::object()}}),
       kNotBrokered},
      {"a recipe", plan_of({{"table", json::object()}}), kNotBrokered},
      {"something left for later", plan_of({{kCopy, json::object()}}, "then share it"),
       kNotBrokered},
      {"an operation that asks for a confirmation",
       plan_of({{"broker:4:files.entry:report#delete", {{"confirm", true}}}}),
       "Model selected an unavailable action: NotExported(\"broker:4:files.entry:report#delete\")"},
      {"arguments of the wrong type", plan_of({{kRename, {{"name", 3}}}}),
       "Model selected an unavailable action: Unusable(\"the argument `name` must be text\")"},
  };
  for (const auto& c : cases) {
    // Every case uses the same title; only the plan varies.
    auto resolved = resolve_plan(c.plan, "copy the report", catalogue);
    if (c.failure.empty()) {
      ASSERT_TRUE(std::holds_alternative<TaskPlan>(resolved)) << c.name;
      const auto& planned = std::get<TaskPlan>(resolved);
      // Both resolving cases have two steps starting with copy on route 4, so the same size and
      // first-action checks fit each of them.
      ASSERT_EQ(planned.actions.size(), 2u);
      EXPECT_EQ(planned.actions[0].action_name, "copy");
      EXPECT_EQ(planned.actions[0].route, 4u);
      EXPECT_EQ(planned.then, c.then) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(resolved)) << c.name;
      EXPECT_EQ(std::get<std::string>(resolved), c.failure) << c.name;
    }
  }
}

TEST(TaskPlan, TheTaskActionCheckRefusesWhatNeedsAPersonOrBadArguments) {
  // A default-built entry is not of broker origin, so check refuses it before looking at its
  // arguments.
  CatalogueEntry local;
  local.resource_id = "word-processor.document";
  local.action_name = "insert";
  EXPECT_EQ(std::get<std::string>(check(local, json::object())),
            "Tasks cannot invoke a local-only action");
  // broker_entries is unfiltered and keeps route order (copy, rename, delete, archive, open), so
  // index 2 is delete and index 1 is rename.
  auto entries = broker_entries(routes());
  const auto& erase = entries[2];
  EXPECT_EQ(std::get<std::string>(check(erase, json::object())),
            "Tasks cannot invoke an action requiring human confirmation");
  const auto& rename = entries[1];
  EXPECT_EQ(std::get<std::string>(check(rename, json::object())),
            "The planned action arguments are invalid: the argument `name` is required");
  // With the required name given, check passes the arguments through unchanged.
  EXPECT_EQ(std::get<TaskAction>(check(rename, {{"name", "Q3"}})).arguments,
            (json{{"name", "Q3"}}));
}

TEST(TaskPlan, MatchFailuresAreWrittenAsTheTaskCenterReadsThem) {
  using Kind = keywords::MatchFailure::Kind;
  EXPECT_EQ(written({Kind::kNothing, {}}), "Nothing");
  // Labels are escaped inside the list: the quotes embedded in Say "hi" come out with backslashes.
  EXPECT_EQ(written({Kind::kAmbiguous, {"Copy", "Say \"hi\""}}),
            "Ambiguous([\"Copy\", \"Say \\\"hi\\\"\"])");
  EXPECT_EQ(written({Kind::kNeedsText, {"Rename the report"}}), "NeedsText(\"Rename the report\")");
}

TEST(TaskPlan, TheKeywordPlannerMatchesTheWholeTitle) {
  const auto catalogue = task_catalogue(routes());
  const std::string failed = "Rules-only planner could not choose an action: ";
  // The title equals the copy label, so the keyword planner picks copy as the single action.
  auto copy = match_title("Copy the report", catalogue, failed);
  ASSERT_TRUE(std::holds_alternative<TaskPlan>(copy));
  EXPECT_EQ(std::get<TaskPlan>(copy).actions.at(0).id, kCopy);
  // A title that matches nothing and an empty catalogue both give the prefix followed by Nothing.
  EXPECT_EQ(std::get<std::string>(match_title("water the plants", catalogue, failed)),
            failed + "Nothing");
  EXPECT_EQ(std::get<std::string>(match_title("copy the report", {}, failed)), failed + "Nothing");
}

TEST(TaskPlan, AnActionIsStillPublishedOnlyWhileItsRouteListsIt) {
  const auto action = std::get<TaskAction>(check(broker_entries(routes())[0], json::object()));
  EXPECT_TRUE(still_published(action, routes()));
  auto moved = routes();
  // Renumbering the files route to 5 changes the id of every action on it, so the action built
  // against route 4 is no longer published.
  moved[0].route = 5;
  EXPECT_FALSE(still_published(action, moved));
  EXPECT_FALSE(still_published(action, {}));
}

}  // namespace
}  // namespace kelp_agent::task_plan
