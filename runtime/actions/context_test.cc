/*
 * Tests that known keys of an action context decode and unknown ones are ignored, that a round
 * trip through change_message gives back an equal context, that each wrong-typed value is refused
 * with kMalformed, and that with_facet chains.
 */
#include "runtime/actions/context.h"

#include <gtest/gtest.h>

namespace kelp_actions::context {
namespace {

using nlohmann::json;

TEST(ActionContext, DecodesKnownKeysAndIgnoresOthers) {
  const auto parsed = ActionContext::from_json(json::parse(R"({
    "action_label": "Insert table", "purpose": "Tidy", "extra": 1,
    "app": {"id": "so.kelp.word-processor", "label": "Agent"},
    "resource": {"id": "active document", "kind": "document", "label": "Agent task"},
    "group": {"id": "agent-run:b-1", "kind": "agent-run", "label": "run"},
    "facets": [{"key": "assigned-by", "value": "616e6e"}]})"));
  ASSERT_TRUE(parsed) << parsed.error().report();
  EXPECT_EQ(parsed->action_label, "Insert table");
  EXPECT_EQ(parsed->purpose, "Tidy");
  EXPECT_EQ(parsed->app, (ActionApp{"so.kelp.word-processor", "Agent"}));
  EXPECT_EQ(parsed->group->kind, "agent-run");
  EXPECT_EQ(parsed->facets, (std::vector<ActionFacet>{{"assigned-by", "616e6e"}}));
  // The compact JSON from change_message decodes to a context equal, member by member through the
  // defaulted ==, to the one parsed.
  EXPECT_EQ(ActionContext::from_json(json::parse(parsed->change_message())).value(), *parsed);

  // An empty object is valid: the label reads as empty, facets as an empty list and the optional
  // members as absent.
  const auto empty = ActionContext::from_json(json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->action_label, "");
  EXPECT_TRUE(empty->facets.empty());
  EXPECT_FALSE(empty->app);
}

TEST(ActionContext, RefusesValuesOfTheWrongType) {
  // Each case trips a different check: a top level that is not an object, a text key holding a
  // number or a boolean, a nested object given as text or as a list, a nested text of the wrong
  // type, facets that are not a list, and a facet value that is not text.
  for (const char* bad : {R"([])", R"({"action_label": 3})", R"({"purpose": true})",
                          R"({"app": "so.kelp.chat"})", R"({"app": {"id": 1}})",
                          R"({"group": {"label": []}})", R"({"facets": {}})",
                          R"({"facets": [{"key": "k", "value": 2}]})", R"({"resource": [1]})"}) {
    auto parsed = ActionContext::from_json(json::parse(bad));
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().code(), kelp::ErrorCode::kMalformed) << bad;
  }
}

TEST(ActionContext, FacetsAndNonempty) {
  ActionContext ctx;
  // with_facet returns the context itself, so calls chain and append facets in call order.
  ctx.with_facet("assigned-by", "ann").with_facet("k", "v");
  EXPECT_EQ(ctx.facets.size(), 2u);
  EXPECT_EQ(nonempty(""), std::nullopt);
  EXPECT_EQ(nonempty("x"), "x");
}

}  // namespace
}  // namespace kelp_actions::context
