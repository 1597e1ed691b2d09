// The run context stamped on an agent run's commits and carried by task envelopes.
//
// JSON keys: "action_label" (text; empty when absent), "app" ({"id", "label"}), "resource"
// ({"id", "kind", "label"}), "purpose" (text), "group" ({"id", "kind", "label"}), "facets"
// ([{"key", "value"}]; empty when absent). Other keys are ignored; a known key with a value of
// the wrong type is refused.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/error.h"

namespace kelp_actions::context {

struct ActionApp {
  std::string id;
  std::string label;
  friend bool operator==(const ActionApp&, const ActionApp&) = default;
};
struct ActionResource {
  std::string id;
  std::string kind;
  std::string label;
  friend bool operator==(const ActionResource&, const ActionResource&) = default;
};
struct ActionGroup {
  std::string id;
  std::string kind;
  std::string label;
  friend bool operator==(const ActionGroup&, const ActionGroup&) = default;
};
struct ActionFacet {
  std::string key;
  std::string value;
  friend bool operator==(const ActionFacet&, const ActionFacet&) = default;
};

struct ActionContext {
  std::string action_label;
  std::optional<ActionApp> app;
  std::optional<ActionResource> resource;
  std::optional<std::string> purpose;
  std::optional<ActionGroup> group;
  std::vector<ActionFacet> facets;

  ActionContext& with_facet(std::string key, std::string value);
  // The text stamped on commits: the context as compact JSON.
  std::string change_message() const;
  nlohmann::json to_json() const;
  // kMalformed naming the key whose value has the wrong type.
  static kelp::Result<ActionContext> from_json(const nlohmann::json& value);

  friend bool operator==(const ActionContext&, const ActionContext&) = default;
};

// The text, or nothing when it is empty.
std::optional<std::string> nonempty(std::string_view text);

}  // namespace kelp_actions::context
