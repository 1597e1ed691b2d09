// The discovery tools a model plans with: their definitions, the plain-text answers the agent
// gives when the model calls them, and the parsing of the `plan` call that ends a conversation.
//
// The model reaches the room only through these answers, so they are built from the live
// catalogue alone, and only ids an answer listed may be named in a plan. Everything here is a
// pure function of its inputs; model input is untrusted and never throws.
#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "apps/agent/src/catalogue.h"

namespace kelp_agent::discovery {

// The ids a conversation may name in its plan, sorted. Starts as {"none"}.
using ListedIds = std::set<std::string>;
ListedIds fresh_ids();

// A resource the room publishes, with what its application states about it.
struct PublishedResource {
  std::string id;
  std::string name;
  std::vector<std::string> facts;
};

struct PlanningContext {
  std::vector<CatalogueEntry> catalogue;
  std::vector<PublishedResource> resources;
  std::vector<std::string> namespaces;        // of the applications present in the room
  std::map<std::string, std::string> labels;  // each known application's noun, by namespace
  // The document session offers the recipes ("table", "caption", "heading") too; task runs
  // do not.
  bool with_recipes = false;
  // Each entry's text for `search`, folded once per conversation (`index_search`); computed per
  // call when absent.
  std::vector<std::string> search_texts;
};

// Fills `context.search_texts` for its catalogue.
void index_search(PlanningContext& context);

// The published resources of resource trees, keyed by id, with their labels as display names.
std::vector<PublishedResource> published_resources(
    const std::vector<kelp_actions::resource::Resource>& trees);

// The four tools, in order: list_applications, list_operations, describe_operation, plan. The
// plan tool's `operation` enum is `ids` in sorted order.
nlohmann::ordered_json tool_definitions(const ListedIds& ids, std::size_t step_limit);

// The answer to one tool call. A listing adds the ids it shows to `ids`. Bad input gets an
// answer text, never an error.
std::string answer_tool(std::string_view name, const nlohmann::json& input,
                        const PlanningContext& context, ListedIds& ids);

// A model's plan.
struct ModelPlan {
  std::vector<std::string> operations;                        // the named operations, in order
  std::vector<std::pair<std::string, nlohmann::json>> steps;  // operation and argument object
  std::string why;                                            // at most 200 characters
  std::optional<std::string> then;  // trimmed, at most 240 characters; absent when blank
  // The model that answered, as its answer names it (at most 80 characters), else the one asked.
  std::string model;
};

// Parses a `plan` call's input: the plan, or the text of the first fault found.
std::variant<ModelPlan, std::string> parse_plan(const nlohmann::json& input, const ListedIds& ids,
                                                std::size_t step_limit);

// The first `max` characters of `text`, followed by "…" when it was longer.
std::string cut(std::string_view text, std::size_t max);

}  // namespace kelp_agent::discovery
