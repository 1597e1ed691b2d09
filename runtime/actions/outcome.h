// What performing an action gives back.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp_actions::outcome {

// One invocation of an action; fresh for every step.
struct InvocationId {
  std::string value;
  static InvocationId new_id();  // "inv-" and a random UUID
  friend bool operator==(const InvocationId&, const InvocationId&) = default;
};

struct ResourceRef {
  std::string id;
  std::string kind;
};

// An action's output: an optional JSON value and the resources it produced.
struct ActionOutput {
  std::optional<nlohmann::json> value;
  std::vector<ResourceRef> resources;
};

// Produced content is a resource "kelp.content:{hash}": the hash, or nothing for other ids.
std::optional<std::string> content_hash(std::string_view resource_id);
std::string content_id(std::string_view hash);

}  // namespace kelp_actions::outcome
