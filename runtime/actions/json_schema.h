// The JSON Schema keywords that action parameters use, checked the way JSON Schema (draft 7)
// defines them: type, enum, items (one schema or one per position), minItems, maxItems,
// uniqueItems, minLength, maxLength (in Unicode scalar values), pattern (ECMA-262, unanchored),
// properties, required, additionalProperties, and the boolean schemas true and false. Other
// keywords are ignored, as JSON Schema ignores unknown keywords.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kelp_actions::json_schema {

// Nothing when `value` satisfies `schema`; otherwise why not, naming the failing keyword.
std::optional<std::string> validate(const nlohmann::json& schema, const nlohmann::json& value);

}  // namespace kelp_actions::json_schema
