// The discovery tools' answers and plan parsing, as exact texts.
#include "apps/agent/src/discovery.h"

#include <gtest/gtest.h>

namespace kelp_agent::discovery {
namespace {

using json = nlohmann::json;
using kelp_actions::params::ActionParam;
using kelp_actions::params::ParamKind;

CatalogueEntry entry(std::string ns, std::string resource, std::string kind, std::string action,
                     std::string label) {
  CatalogueEntry e;
  e.ns = std::move(ns);
  e.resource_id = std::move(resource);
  e.resource_kind = std::move(kind);
  e.resource_label = "Notes";
  e.action_name = std::move(action);
  e.action_label = std::move(label);
  return e;
}

CatalogueEntry document_action(std::string action, std::string label) {
  return entry("word-processor", "word-processor.document", "word_processor.document",
               std::move(action), std::move(label));
}

CatalogueEntry synthetic_open(const std::string& ns, const std::string& noun) {
  auto e = entry(ns, ns + ".app", "applications.app", "open", "open " + noun);
  e.resource_label = noun;
  return e;
}

// A room with the word processor open, chat held with nothing published, photos not open.
PlanningContext room() {
  PlanningContext c;
  c.namespaces = {"word-processor", "chat"};
  c.labels = {{"word-processor", "the word processor"},
              {"chat", "the conversation"},
              {"photos", "the photo editor"}};
  auto rename = entry("chat", "chat.channel:general", "chat.channel", "rename", "Rename channel");
  rename.resource_label = "#general";
  rename.params = {ActionParam::text("name", "The channel's new name", true)};
  auto broker = document_action("insert-text", "Insert text at the caret");
  broker.origin = CatalogueEntry::Origin::kBroker;
  broker.route = 7;
  broker.content_input = ContentInput{"text content", true};
  auto resize = document_action("resize-image", "Resize the image");
  resize.availability = kelp_actions::Unavailable{"no-image", "there is no image"};
  c.catalogue = {document_action("insert-table", "Insert table"),
                 document_action("insert-page-break", "Insert page break"),
                 broker,
                 resize,
                 rename,
                 synthetic_open("photos", "the photo editor")};
  return c;
}

std::vector<std::string> listed(const ListedIds& ids) { return {ids.begin(), ids.end()}; }

TEST(Discovery, AFreshConversationMayNameOnlyNone) {
  const auto tools = tool_definitions(fresh_ids(), 8);
  ASSERT_EQ(tools.size(), 4u);
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"list_applications", "list_operations",
                                             "describe_operation", "plan"}));
  const auto& operation =
      tools[3]["input_schema"]["properties"]["steps"]["items"]["properties"]["operation"];
  EXPECT_EQ(operation["enum"].dump(), R"(["none"])");
  EXPECT_NE(tools[3]["description"].get<std::string>().find("at most 8."), std::string::npos);
  // Keys go out in the order written, so the tools read the same on every request.
  EXPECT_EQ(
      tools[0].dump(),
      R"({"name":"list_applications","description":"Every application in this room. Says which are open and which are not, and how many operations each is exporting right now. An application exporting nothing has nothing open in it yet — opening it onto something is an ordinary step, and what it does is put that application's own operations on the list. Call this first when the request might involve an application you have not seen.","input_schema":{"type":"object","properties":{},"additionalProperties":false}})");
}

TEST(Discovery, AnswersAreTheAgreedTexts) {
  struct Case {
    std::string tool;
    json input;
    std::string answer;
    std::vector<std::string> ids;  // the listed ids afterwards
  };
  const Case cases[] = {
      {"list_applications",
       json::object(),
       "the conversation (chat) — open, exporting 1 operation; ask `list_operations` with "
       "application=\"chat\" for them.\n"
       "the photo editor (photos) — not open, exporting 0 operations. None of what it can do is "
       "here to be named yet — opening it is what puts its operations on the list: "
       "`photos.app#open`.\n"
       "the word processor (word-processor) — open, exporting 4 operations; ask "
       "`list_operations` with application=\"word-processor\" for them.\n",
       {"none", "photos.app#open"}},
      {"list_operations",
       json{{"application", "word-processor"}},
       "\nword-processor.document — Notes (word_processor.document)\n"
       "  word-processor.document#insert-table — Insert table\n"
       "  word-processor.document#insert-page-break — Insert page break\n"
       "  broker:7:word-processor.document#insert-text — Insert text at the caret; takes what an "
       "earlier step produced, not words\n"
       "  word-processor.document#resize-image — Resize the image; currently unavailable: there "
       "is no image\n",
       {"broker:7:word-processor.document#insert-text", "none",
        "word-processor.document#insert-page-break", "word-processor.document#insert-table",
        "word-processor.document#resize-image"}},
      {"list_operations",
       json{{"search", "RENAME  Channel"}},
       "\nchat.channel:general — #general (chat.channel)\n"
       "  chat.channel:general#rename — Rename channel; takes 1 structured argument (ask "
       "`describe_operation` for the schema)\n",
       {"chat.channel:general#rename", "none"}},
      {"list_operations",
       json{{"kind", "files.entry"}},
       "Nothing matches kind=files.entry.",
       {"none"}},
      {"list_operations",
       json{{"application", "chat"}, {"search", "Zzz"}, {"other", 1}},
       "Nothing matches application=chat, search=zzz.",
       {"none"}},
      {"list_operations", json{{"kind", 5}}, "", {}},  // a non-string filter is no filter
      {"describe_operation", json::object(), "describe_operation needs an `operation`.", {"none"}},
      {"describe_operation",
       json{{"operation", "x#y"}},
       "Nothing matches the operation x#y.",
       {"none"}},
      {"describe_operation",
       json{{"operation", "chat.channel:general#rename"}},
       "chat.channel:general#rename\n  does: Rename channel\n  to: #general (chat.channel)\n"
       "  in: chat\n  availability: available\n"
       "  contract: permission=Write; risk=Low; confirmation=None; retry=AtMostOnce; "
       "reversible=false; execution=Immediate; result=None\n"
       "  structured arguments:\n    name: text (required) — The channel's new name\n"
       "  Pass one JSON object containing exactly the parameters above.\n",
       {"none"}},
      {"open_everything", json::object(), "There is no tool called open_everything.", {"none"}},
  };
  for (const auto& c : cases) {
    auto ids = fresh_ids();
    const auto answer = answer_tool(c.tool, c.input, room(), ids);
    if (c.answer.empty()) {
      EXPECT_TRUE(answer.starts_with("\nword-processor.document — Notes")) << c.input;
      EXPECT_EQ(ids.size(), 7u);
      continue;
    }
    EXPECT_EQ(answer, c.answer) << c.tool << " " << c.input;
    EXPECT_EQ(listed(ids), c.ids) << c.tool << " " << c.input;
  }
}

TEST(Discovery, DescriptionsShowContractsChoicesConstraintsAndFacts) {
  auto c = room();
  auto& e = c.catalogue[3];  // resize-image, unavailable
  e.note = "Sizes are in points.";
  e.contract.confirmation = kelp_actions::ConfirmPhrase{"resize it"};
  e.params = {ActionParam::of("width", ParamKind::kInteger, "Width", true),
              ActionParam::text("fit", "How it fits", false).with_choices({"cover", "contain"})};
  e.params[0].with_schema(json{{"minimum", 16}});
  c.resources = {{"word-processor.document", "Quarterly notes", {"It has one image."}}};
  auto ids = fresh_ids();
  EXPECT_EQ(
      answer_tool("describe_operation", {{"operation", e.id()}}, c, ids),
      "word-processor.document#resize-image\n  does: Resize the image\n"
      "  to: Notes (word_processor.document)\n  in: word-processor\n"
      "  the application says: Sizes are in points.\n"
      "  availability: unavailable (no-image) — there is no image\n"
      "  contract: permission=Write; risk=Low; confirmation=Phrase { phrase: \"resize it\" }; "
      "retry=AtMostOnce; reversible=false; execution=Immediate; result=None\n"
      "  structured arguments:\n"
      "    width: integer (required) — Width; constraints: {\"minimum\":16}\n"
      "    fit: text (optional) — How it fits; choices: cover, contain\n"
      "  Pass one JSON object containing exactly the parameters above.\n"
      "  about Quarterly notes: It has one image.\n");
}

TEST(Discovery, ListingsStopAtSixtyAndOnlyThoseBecomeNameable) {
  PlanningContext c;
  for (int i = 0; i < 61; ++i) {
    c.catalogue.push_back(document_action("act-" + std::to_string(100 + i), "Act"));
  }
  auto ids = fresh_ids();
  const auto answer = answer_tool("list_operations", json::object(), c, ids);
  EXPECT_TRUE(answer.ends_with(
      "  word-processor.document#act-159 — Act\n\n… and 1 more not listed. Ask again with a "
      "narrower application=, kind=, resource= or search= to reach them — they are not out of "
      "reach, only out of this reply.\n"))
      << answer;
  EXPECT_EQ(ids.size(), 61u);
  EXPECT_FALSE(ids.contains("word-processor.document#act-160"));
  const auto tools = tool_definitions(ids, 8);
  EXPECT_EQ(
      tools[3]["input_schema"]["properties"]["steps"]["items"]["properties"]["operation"]["enum"]
          .size(),
      61u);
}

TEST(Discovery, WhatPublishersWriteIsCutToSize) {
  PlanningContext c;
  auto e = document_action("huge", std::string(400, 'l'));
  e.note = std::string(600, 'n');
  c.catalogue = {e};
  for (int i = 0; i < 59; ++i) {
    auto more = document_action("big-" + std::to_string(i), std::string(300, 'x'));
    more.resource_id = "r" + std::to_string(i);
    c.catalogue.push_back(more);
  }
  auto ids = fresh_ids();
  const auto listing = answer_tool("list_operations", json::object(), c, ids);
  EXPECT_NE(listing.find(std::string(300, 'l') + "…\n"), std::string::npos);
  EXPECT_LE(listing.size(), 16'000u);
  EXPECT_NE(listing.find("more not listed"), std::string::npos);
  const auto described = answer_tool("describe_operation", {{"operation", e.id()}}, c, ids);
  EXPECT_NE(described.find("says: " + std::string(500, 'n') + "…\n"), std::string::npos);
}

TEST(Discovery, TheDocumentSessionOffersItsRecipes) {
  auto c = room();
  c.with_recipes = true;
  auto ids = fresh_ids();
  const auto answer = answer_tool("list_operations", {{"search", "bullets"}}, c, ids);
  EXPECT_EQ(answer,
            "\nword-processor.recipes — the agent's own edits of this document "
            "(word_processor.recipe)\n"
            "  table — Turn the run of bullets immediately above the instruction into a table.\n");
  EXPECT_EQ(listed(ids), (std::vector<std::string>{"none", "table"}));
  EXPECT_EQ(answer_tool("describe_operation", {{"operation", "caption"}}, c, ids).substr(0, 21),
            "caption\n  does: Add a");
  c.with_recipes = false;
  ids = fresh_ids();
  EXPECT_EQ(answer_tool("list_operations", {{"search", "bullets"}}, c, ids),
            "Nothing matches search=bullets.");
}

TEST(Discovery, RoomContentIsFilledInNotProduced) {
  auto c = room();
  c.catalogue.back().content_input = ContentInput{"The content to open it onto", true, true};
  auto ids = fresh_ids();
  const auto apps = answer_tool("list_applications", json::object(), c, ids);
  EXPECT_NE(apps.find("`photos.app#open`, which opens onto the content this room already denotes. "
                      "Pass {} as its arguments: that content is filled in from what is here.\n"),
            std::string::npos)
      << apps;
  const auto described =
      answer_tool("describe_operation", {{"operation", "photos.app#open"}}, c, ids);
  EXPECT_NE(described.find("  arguments: the content this room already denotes, filled in from "
                           "what is here. Pass {}.\n"),
            std::string::npos)
      << described;
}

TEST(PlanParsing, EveryFaultHasItsText) {
  const ListedIds ids = {"none", "a#b", "c#d"};
  struct Case {
    json input;
    std::string error;  // empty: parses
  };
  const json step_ab = {{"operation", "a#b"}, {"arguments", json::object()}};
  const Case cases[] = {
      {json::array(), "the plan named no steps"},
      {{{"steps", "a#b"}}, "the plan named no steps"},
      {{{"steps", {5}}}, "a step named no operation"},
      {{{"steps", {{{"operation", 5}}}}}, "a step named no operation"},
      {{{"steps", {{{"operation", "x#y"}, {"arguments", json::object()}}}}},
       "named \"x#y\", which no listing in this conversation returned"},
      {{{"steps", {{{"operation", "a#b"}, {"arguments", nullptr}}}}},
       "step \"a#b\" supplied no argument object"},
      {{{"steps", {{{"operation", "a#b"}}}}}, "step \"a#b\" supplied no argument object"},
      {{{"steps", json::array()}}, "the plan named nothing to do"},
      {{{"steps", json(std::vector<json>(9, step_ab))}},
       "named 9 operations, more than the 8 one instruction may be read as asking for"},
      {{{"steps", json(std::vector<json>(8, step_ab))}}, ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_plan(c.input, ids, 8);
    if (c.error.empty()) {
      EXPECT_TRUE(std::holds_alternative<ModelPlan>(parsed)) << c.input;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.input;
      EXPECT_EQ(std::get<std::string>(parsed), c.error) << c.input;
    }
  }
}

TEST(PlanParsing, WhyAndThenAreCutAndBlankThenIsAbsent) {
  const ListedIds ids = {"none", "a#b"};
  const json steps = {{{"operation", "a#b"}, {"arguments", {{"n", 1}}}},
                      {{"operation", "none"}, {"arguments", json::object()}}};
  auto plan = std::get<ModelPlan>(parse_plan(
      {{"steps", steps}, {"why", std::string(250, 'w')}, {"then", "  open it\n"}}, ids, 8));
  EXPECT_EQ(plan.operations, (std::vector<std::string>{"a#b", "none"}));
  EXPECT_EQ(plan.steps[0].second, (json{{"n", 1}}));
  EXPECT_EQ(plan.why, std::string(200, 'w'));
  EXPECT_EQ(plan.then, "open it");
  for (const json& then : {json(nullptr), json(" \t"), json(7)}) {
    EXPECT_FALSE(std::get<ModelPlan>(parse_plan({{"steps", steps}, {"then", then}}, ids, 8)).then);
  }
  EXPECT_EQ(
      std::get<ModelPlan>(parse_plan({{"steps", steps}, {"then", std::string(300, 't')}}, ids, 8))
          .then->size(),
      240u);
}

}  // namespace
}  // namespace kelp_agent::discovery
