/*
 * Checks a JSON value against a subset of JSON Schema and returns the first reason it does not
 * fit, or nullopt when it does. `validate` settles boolean schemas, then applies `type` and `enum`
 * to any value. It then hands arrays, strings and objects to one checker each, and these call
 * `validate` again for items, properties and additionalProperties. A keyword whose value has the
 * wrong JSON type is ignored rather than treated as an error. A schema that is neither an object
 * nor a boolean accepts everything.
 */
#include "runtime/actions/json_schema.h"

#include <cmath>
#include <regex>

#include "runtime/base/text.h"

namespace kelp_actions::json_schema {
namespace {

using nlohmann::json;

// A float with no fractional part counts as an integer: 2.0 does, while 2.5, infinity and NaN do
// not.
bool is_integer(const json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return true;
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && std::floor(d) == d;
}

// A type name not listed here matches no value.
bool has_type(const json& v, const std::string& type) {
  if (type == "integer") return is_integer(v);
  if (type == "number") return v.is_number();
  if (type == "string") return v.is_string();
  if (type == "boolean") return v.is_boolean();
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "null") return v.is_null();
  return false;
}

using kelp::scalar_count;

std::optional<std::string> fail(const std::string& why) { return why; }

// A numeric keyword's value; a schema that gives it another type is treated as not giving it.
std::optional<double> number_at(const json& schema, const char* key) {
  if (!schema.contains(key) || !schema[key].is_number()) return std::nullopt;
  return schema[key].get<double>();
}

// std::regex matches by recursion; longer texts could exhaust the stack, so they are refused.
constexpr std::size_t kMaxPatternInput = 16 * 1024;

// A `type` that is neither a string nor an array is ignored. In an array, entries that are not
// strings are skipped, so ["string", 5] accepts only strings.
std::optional<std::string> check_type(const json& schema, const json& v) {
  const auto& type = schema.at("type");
  if (type.is_string()) {
    if (!has_type(v, type.get<std::string>())) return fail("expected " + type.get<std::string>());
  } else if (type.is_array()) {
    bool any = false;
    for (const auto& t : type) any = any || (t.is_string() && has_type(v, t.get<std::string>()));
    if (!any) return fail("expected one of " + type.dump());
  }
  return std::nullopt;
}

std::optional<std::string> check_array(const json& schema, const json& v) {
  // Sizes are compared as doubles, so a fractional bound still works: minItems 1.5 requires at
  // least two items.
  const auto size = static_cast<double>(v.size());
  if (auto min = number_at(schema, "minItems"); min && size < *min) {
    return fail("fewer than minItems items");
  }
  if (auto max = number_at(schema, "maxItems"); max && size > *max) {
    return fail("more than maxItems items");
  }
  if (schema.contains("uniqueItems") && schema["uniqueItems"].is_boolean() &&
      schema["uniqueItems"].get<bool>()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      for (std::size_t j = i + 1; j < v.size(); ++j) {
        // Items are compared pairwise with json equality, which takes n(n-1)/2 comparisons for n
        // items.
        if (v[i] == v[j]) return fail("items are not unique");
      }
    }
  }
  if (schema.contains("items")) {
    const auto& items = schema["items"];
    if (!items.is_array() && !items.is_object() && !items.is_boolean()) return std::nullopt;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // An array `items` checks item i against entry i, and items past its end are not checked. An
      // object or boolean `items` applies to every item.
      const json* item_schema = items.is_array() ? (i < items.size() ? &items[i] : nullptr) : &items;
      if (item_schema == nullptr) break;
      if (auto why = validate(*item_schema, v[i])) return fail("item " + std::to_string(i) + ": " + *why);
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_string(const json& schema, const json& v) {
  const auto& s = v.get_ref<const std::string&>();
  // The length bounds use `scalar_count` of the text, while the pattern bound below uses its size
  // in bytes.
  const auto n = static_cast<double>(scalar_count(s));
  if (auto min = number_at(schema, "minLength"); min && n < *min) {
    return fail("shorter than minLength");
  }
  if (auto max = number_at(schema, "maxLength"); max && n > *max) {
    return fail("longer than maxLength");
  }
  if (schema.contains("pattern") && schema["pattern"].is_string()) {
    if (s.size() > kMaxPatternInput) return fail("too long to match against a pattern");
    try {
      // The pattern is compiled anew on each call. An invalid pattern refuses the value instead of
      // throwing.
      const std::regex re(schema["pattern"].get<std::string>(), std::regex::ECMAScript);
      // `regex_search` succeeds on a match anywhere in the text unless the pattern is anchored.
      if (!std::regex_search(s, re)) return fail("does not match pattern");
    } catch (const std::regex_error&) {
      return fail("the schema's pattern is not a valid regular expression");
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_object(const json& schema, const json& v) {
  if (schema.contains("required") && schema["required"].is_array()) {
    for (const auto& key : schema["required"]) {
      // Entries of `required` that are not strings are skipped.
      if (key.is_string() && !v.contains(key.get<std::string>())) {
        return fail("missing required property " + key.dump());
      }
    }
  }
  const json* props =
      schema.contains("properties") && schema["properties"].is_object() ? &schema["properties"] : nullptr;
  // A declared property is checked against its own schema, and any other member against
  // additionalProperties. When neither applies, the member is accepted.
  for (const auto& [key, value] : v.items()) {
    if (props != nullptr && props->contains(key)) {
      if (auto why = validate((*props)[key], value)) return fail("property " + key + ": " + *why);
    } else if (schema.contains("additionalProperties")) {
      if (auto why = validate(schema["additionalProperties"], value)) {
        return fail("property " + key + " is not allowed: " + *why);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> validate(const json& schema, const json& v) {
  if (schema.is_boolean()) {
    // `true` accepts every value and `false` refuses every value.
    return schema.get<bool>() ? std::nullopt : fail("no value is allowed here");
  }
  if (!schema.is_object()) return std::nullopt;
  if (schema.contains("type")) {
    if (auto why = check_type(schema, v)) return why;
  }
  if (schema.contains("enum") && schema["enum"].is_array()) {
    bool found = false;
    for (const auto& option : schema["enum"]) found = found || option == v;
    if (!found) return fail("not one of the allowed values");
  }
  // Only one kind-specific check runs. Numbers, booleans and null pass once `type` and `enum`
  // hold.
  if (v.is_array()) return check_array(schema, v);
  if (v.is_string()) return check_string(schema, v);
  if (v.is_object()) return check_object(schema, v);
  return std::nullopt;
}

}  // namespace kelp_actions::json_schema
