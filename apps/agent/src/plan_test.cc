/*
 * Tests plan resolution over a small catalogue of one chat channel. Named steps turn into text,
 * recipe or operation steps, or into written errors. A content-consuming step takes its value from
 * the previous action's output, and a keyword plan turns refusals into text steps. `resolved`
 * flattens each result into one string, so a whole table of cases can be compared with EXPECT_EQ.
 */
#include "apps/agent/src/plan.h"

#include <gtest/gtest.h>

#include "apps/agent/src/keyword_plan.h"

namespace kelp_agent::plan {
namespace {

using kelp_actions::params::ActionParam;
using nlohmann::json;

// Every entry sits on the same resource and differs only in action, confirmation and params, so
// error texts read "Do <action> ...".
CatalogueEntry entry(std::string action, kelp_actions::Confirmation confirmation,
                     std::vector<ActionParam> params = {}) {
  CatalogueEntry e;
  e.ns = "chat";
  e.resource_id = "chat.channel:general";
  e.resource_kind = "chat.channel";
  e.resource_label = "general";
  e.action_name = action;
  e.action_label = "Do " + action;
  e.contract.confirmation = std::move(confirmation);
  e.params = std::move(params);
  return e;
}

// One entry per confirmation kind, one with a required text parameter, and "place", whose content
// input makes it consume content.
std::vector<CatalogueEntry> catalogue() {
  auto content = entry("place", kelp_actions::ConfirmNone{});
  content.content_input = ContentInput{"content", true};
  return {entry("plain", kelp_actions::ConfirmNone{}),
          entry("confirm", kelp_actions::Confirm{}),
          entry("phrase", kelp_actions::ConfirmPhrase{"Delete it"}),
          entry("rename", kelp_actions::ConfirmNone{}, {ActionParam::text("name", "", true)}),
          content};
}

// Produces the error's written form, "text: ...", "recipe: ...", or the operation id, its
// arguments as compact JSON, the confirmation kind as an integer and " content" when it takes
// content; for example "chat.channel:general#plain {} confirmation=0".
std::string resolved(const std::string& name, std::optional<json> args, const std::string& text = "") {
  auto r = resolve(PlannedStep{name, std::move(args), text}, catalogue());
  if (const auto* e = std::get_if<ResolutionError>(&r)) return e->written();
  const auto& step = std::get<Step>(r);
  if (const auto* t = std::get_if<TextStep>(&step)) return "text: " + t->text;
  if (const auto* rc = std::get_if<RecipeStep>(&step)) return std::string("recipe: ") + keywords::recipe_name(rc->recipe);
  const auto& op = std::get<OperationStep>(step);
  return op.id + " " + op.arguments.dump() + " confirmation=" + std::to_string(static_cast<int>(op.confirmation.kind)) +
         (op.takes_content ? " content" : "");
}

TEST(Resolution, StepsByName) {
  struct Case {
    std::string name;
    std::optional<json> args;
    std::string text;
    std::string expected;
  };
  const std::string ch = "chat.channel:general#";
  // Per the expectations, an unknown namespace-less name becomes the text, confirm arguments are
  // dropped from the operation's arguments, `confirm` must be the boolean true, and the phrase
  // must match exactly in the person's text. A missing `name` is taken only from quoted text.
  const Case cases[] = {
      {"none", json{{"x", 1}}, "the rest", "text: the rest"},
      {"caption", std::nullopt, "", "recipe: caption"},
      {"nowhere#x", std::nullopt, "", "NotExported(\"nowhere#x\")"},
      {ch + "plain", json{{"confirm", true}, {"confirmation_phrase", "x"}}, "", ch + "plain {} confirmation=0"},
      {ch + "confirm", json{{"confirm", "true"}}, "", "Unusable(\"Do confirm requires `confirm: true`\")"},
      {ch + "confirm", json{{"confirm", true}}, "", ch + "confirm {} confirmation=1"},
      {ch + "phrase", json{{"confirmation_phrase", "delete it"}}, "", "Unusable(\"Do phrase requires the exact confirmation phrase\")"},
      {ch + "phrase", json{{"confirmation_phrase", "Delete it"}}, "yes, Delete it", ch + "phrase {} confirmation=2"},
      // The phrase confirms only when the person wrote it, not when the planner supplied it.
      {ch + "phrase", json{{"confirmation_phrase", "Delete it"}}, "tidy up the folder",
       "Unusable(\"Do phrase requires the exact confirmation phrase\")"},
      {ch + "phrase", json{{"confirmation_phrase", "Delete it"}}, "delete it",
       "Unusable(\"Do phrase requires the exact confirmation phrase\")"},
      {ch + "rename", std::nullopt, "call it \"Q3\"", ch + "rename {\"name\":\"Q3\"} confirmation=0"},
      {ch + "rename", std::nullopt, "call it Q3",
       "Unusable(\"Do rename requires structured arguments and neither the answer nor the instruction supplied a valid object\")"},
      {ch + "rename", json{{"name", 3}}, "", "Unusable(\"the argument `name` must be text\")"},
      {ch + "place", std::nullopt, "", ch + "place {} confirmation=0 content"},
  };
  // Streaming the name labels which case failed.
  for (const auto& c : cases) EXPECT_EQ(resolved(c.name, c.args, c.text), c.expected) << c.name;
}

TEST(ContentBinding, FromThePreviousOutput) {
  using kelp_actions::outcome::ActionOutput;
  // Reduces the variant to the error string or the bound arguments dumped as JSON.
  const auto bind = [](std::optional<ActionOutput> previous) {
    auto r = bind_content(json{{"a", 1}}, true, previous);
    if (const auto* e = std::get_if<std::string>(&r)) return *e;
    return std::get<json>(r).dump();
  };
  EXPECT_EQ(bind(std::nullopt), "a content-consuming action has no preceding action result");
  // The single kelp.content resource's id, after its kind prefix, is bound as `value` beside the
  // existing arguments.
  EXPECT_EQ(bind(ActionOutput{std::nullopt, {{"kelp.content:abc", "kelp.content"}}}), "{\"a\":1,\"value\":\"abc\"}");
  EXPECT_EQ(bind(ActionOutput{std::nullopt, {{"kelp.content:a", "kelp.content"}, {"kelp.content:b", "kelp.content"}}}),
            "the previous action must produce exactly one content resource");
  EXPECT_EQ(bind(ActionOutput{std::nullopt, {{"chat.channel:x", "chat.channel"}}}),
            "the previous action produced a resource that is not kelp.content");
  // A plain output value is bound the same way when there is no resource.
  EXPECT_EQ(bind(ActionOutput{json("text"), {}}), "{\"a\":1,\"value\":\"text\"}");
  EXPECT_EQ(bind(ActionOutput{}), "the previous action produced no content resource");
  // An action that takes no content gets its arguments back unchanged, even with no previous
  // result.
  EXPECT_EQ(std::get<json>(bind_content(json{{"a", 1}}, false, std::nullopt)), (json{{"a", 1}}));
}

TEST(KeywordPlans, RefusalsCarryTheWrittenError) {
  // The refused action keeps its place in the plan as a text step, and the unmatched remainder
  // follows as text.
  auto steps = plan_by_keywords("do confirm and order lunch", catalogue(), false);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(std::get<TextStep>(steps[0]).text, "Unusable(\"Do confirm requires `confirm: true`\")");
  EXPECT_EQ(std::get<TextStep>(steps[1]).text, "order lunch");
}

}  // namespace
}  // namespace kelp_agent::plan
