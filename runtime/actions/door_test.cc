/*
 * Tests the door against a small registry and catalogue built here. One test checks the order in
 * which `survey` flattens the tree. Another runs a table of invocations, each on a fresh document
 * whose actor is "replica". For each case it checks the returned error kind and code or the change
 * flag, that the document's actor is restored, and that a committed change belongs to the invoking
 * agent. A last test covers schema derivation, operation stamping, content hashes and invocation
 * ids.
 */
#include "runtime/actions/door.h"

#include <gtest/gtest.h>

namespace kelp_actions {
namespace {

using nlohmann::json;
using resource::ActionSpec;
using resource::Resource;

// A test application: "test.action" payloads {"key": k, "value": v} put v under k in the root
// map; {"noop": true} changes nothing.
registry::ActionRegistry test_registry() {
  auto reg = registry::ActionRegistry::new_registry();
  reg.register_kind(
      "test.action",
      {[](const json& payload) -> std::expected<action::EncodedAction, ActionFailure> {
         // `encode` refuses any payload that is not an object, and otherwise returns it unchanged
         // as a "test.action".
         if (!payload.is_object()) return std::unexpected(ActionFailure{kInvalidArguments, "not an object"});
         return action::EncodedAction{"test.action", payload};
       },
       [](crdt::Document& doc, const action::EncodedAction& a) -> std::expected<void, ActionFailure> {
         // A payload holding "noop" returns before writing, so the door reports success with no
         // change.
         if (a.payload.contains("noop")) return {};
         if (!doc.put(crdt::kRoot, a.payload["key"].get<std::string>(), a.payload["value"].get<std::string>())) {
           return std::unexpected(ActionFailure{"test.failed", "could not write"});
         }
         return {};
       }});
  return reg;
}

// "view" uses the unregistered kind "test.operation". Its case still expects success with no
// change, which relies on `is_operation` holding for that kind.
std::vector<Resource> test_catalogue() {
  auto doc = Resource::make("test.doc", "test.document", "Document");
  doc.with_action(ActionSpec::with_handler(
      "set", "Set a value", {params::ActionParam::text("value", "The value", true)},
      [](const params::ActionArgs& args) -> std::expected<action::EncodedAction, ActionFailure> {
        return action::EncodedAction{"test.action", {{"key", "k"}, {"value", *args.text("value")}}};
      }));
  doc.with_action(ActionSpec::ready("noop", "Do nothing", {"test.action", {{"noop", true}}}));
  doc.with_action(ActionSpec::ready("view", "View", {"test.operation", {{"view", true}}}));
  // "wipe" needs the phrase "wipe it" and is marked destructive. It writes an empty string under
  // "k", so the right phrase produces a change.
  auto guarded = ActionSpec::ready("wipe", "Wipe", {"test.action", {{"key", "k"}, {"value", ""}}});
  guarded.contract.confirmation = ConfirmPhrase{"wipe it"};
  doc.with_action(std::move(guarded).destructive());
  // "later" is unavailable with the code "test.busy", and that code is returned as the error code.
  doc.with_action(ActionSpec::ready("later", "Later", {"test.action", {{"noop", true}}})
                      .unavailable("test.busy", "the document is busy"));
  // A child resource checks that both `survey` and the id lookup descend into children.
  auto child = Resource::make("test.part:1", "test.part", "Part");
  child.with_action(ActionSpec::ready("touch", "Touch", {"test.action", {{"key", "p"}, {"value", "1"}}}));
  doc.with_child(std::move(child));
  return {doc};
}

TEST(Door, SurveyFlattensTheTree) {
  const auto ops = door::survey(test_catalogue());
  std::vector<std::string> ids;
  for (const auto& op : ops) ids.push_back(op.id());
  // Follows the order of `with_action` calls, then the child's actions.
  EXPECT_EQ(ids, (std::vector<std::string>{"test.doc#set", "test.doc#noop", "test.doc#view",
                                           "test.doc#wipe", "test.doc#later", "test.part:1#touch"}));
  // Index 3 is "wipe", index 4 is "later" and index 5 is the child's "touch".
  EXPECT_TRUE(ops[3].destructive);
  EXPECT_EQ(render(ops[3].contract.risk), "Destructive");
  EXPECT_FALSE(is_available(ops[4].availability));
  EXPECT_EQ(ops[5].resource_kind, "test.part");
}

TEST(Door, InvokePaths) {
  const auto reg = test_registry();
  const auto catalogue = test_catalogue();
  executor::LocalTransport local;
  const auto agent = crdt::ActorId::from_string("agent");
  struct Case {
    std::string op;
    json args;
    door::ConfirmationGiven given;
    std::optional<door::DoorError::Kind> error;
    std::string code;
    bool changed;
  };
  using K = door::DoorError::Kind;
  using G = door::ConfirmationGiven::Kind;
  // The three wipe refusals cover no confirmation, a phrase differing only in case, and a plain
  // confirmation where a phrase is needed. The two "set" refusals cover a missing required "value"
  // and the number 3 given for text.
  const Case cases[] = {
      {"test.doc#missing", json::object(), {}, K::kUnknownOperation, "kelp.unknown_operation", false},
      {"test.doc#later", json::object(), {}, K::kUnavailable, "test.busy", false},
      {"test.doc#wipe", json::object(), {}, K::kConfirmationRequired, "kelp.confirmation_required", false},
      {"test.doc#wipe", json::object(), {G::kPhrase, "Wipe it"}, K::kConfirmationRequired, "kelp.confirmation_required", false},
      {"test.doc#wipe", json::object(), {G::kConfirmed, ""}, K::kConfirmationRequired, "kelp.confirmation_required", false},
      {"test.doc#set", json::object(), {}, K::kInvalidArguments, "kelp.invalid_arguments", false},
      {"test.doc#set", {{"value", 3}}, {}, K::kInvalidArguments, "kelp.invalid_arguments", false},
      {"test.doc#noop", json::object(), {}, std::nullopt, "", false},
      {"test.doc#view", json::object(), {}, std::nullopt, "", false},
      {"test.doc#set", {{"value", "v"}}, {}, std::nullopt, "", true},
      {"test.doc#wipe", json::object(), {G::kPhrase, "wipe it"}, std::nullopt, "", true},
      {"test.part:1#touch", json::object(), {}, std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    // Each case gets a new document, so the pending op count reflects that case alone.
    crdt::Document doc(crdt::ActorId::from_string("replica"));
    auto result = door::invoke_json_confirmed(doc, catalogue, c.op, c.args, agent, reg, local, c.given);
    // The actor must be restored on every path, refusals included.
    EXPECT_EQ(doc.actor(), crdt::ActorId::from_string("replica")) << c.op;
    if (c.error) {
      ASSERT_FALSE(result) << c.op;
      EXPECT_EQ(result.error().kind, *c.error) << c.op;
      EXPECT_EQ(result.error().code, c.code) << c.op;
      // A refusal must leave no pending op behind.
      EXPECT_EQ(doc.pending_ops(), 0u) << c.op;
      continue;
    }
    ASSERT_TRUE(result) << c.op << ": " << result.error().message;
    EXPECT_EQ(result->changed, c.changed) << c.op;
    EXPECT_EQ(doc.pending_ops() > 0, c.changed) << c.op;
    EXPECT_TRUE(result->invocation.value.starts_with("inv-"));
    if (c.changed) {
      // The change is committed after the actor has been restored, yet it must still be attributed
      // to the agent that invoked it.
      const auto hash = doc.commit();
      EXPECT_EQ(doc.change_by_hash(*hash)->actor, agent) << "the change is the actor's";
    }
  }
}

TEST(Door, DeriveInputAndOperationType) {
  const std::vector<params::ActionParam> params = {
      params::ActionParam::text("path", "Path", false),
      params::ActionParam::of("n", params::ParamKind::kInteger, "N", true),
      params::ActionParam::text("font", "", false).with_choices({"sans"})};
  const auto schema = resource::derive_input(params);
  EXPECT_EQ(schema["type"], "object");
  // Only "n" is listed as required, matching the one parameter created with `true`.
  EXPECT_EQ(schema["required"], json::array({"n"}));
  EXPECT_EQ(schema["properties"]["n"]["type"], "integer");
  EXPECT_EQ(schema["properties"]["font"]["enum"], json::array({"sans"}));
  EXPECT_EQ(schema["additionalProperties"], false);
  auto stamped = resource::enforce_operation_type({"photos.action", {{"x", 1}}}, "photos.operation");
  EXPECT_EQ(stamped.kind, "photos.operation");
  EXPECT_TRUE(stamped.is_operation());
  // `content_hash` strips the "kelp.content:" prefix. It gives nothing when the remainder is empty
  // or when the prefix differs.
  EXPECT_EQ(outcome::content_hash("kelp.content:abc"), "abc");
  EXPECT_FALSE(outcome::content_hash("kelp.content:"));
  EXPECT_FALSE(outcome::content_hash("photos.image:abc"));
  EXPECT_NE(outcome::InvocationId::new_id(), outcome::InvocationId::new_id());
}

}  // namespace
}  // namespace kelp_actions
