/*
 * Describes action parameters and binds a JSON argument object to them. bind_json checks each
 * present value against its kind, then its choices, then its optional schema, and copies accepted
 * values into an ActionArgs object keyed by parameter name. The typed accessors read that stored
 * object and give nothing when a name is absent or holds another JSON type.
 */
#include "runtime/actions/params.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <regex>

#include "runtime/actions/json_schema.h"

namespace kelp_actions::params {

using nlohmann::json;

std::string_view kind_name(ParamKind kind) {
  switch (kind) {
    case ParamKind::kText: return "text";
    case ParamKind::kInteger: return "integer";
    case ParamKind::kNumber: return "number";
    case ParamKind::kBoolean: return "boolean";
    case ParamKind::kObject: return "object";
    case ParamKind::kArray: return "array";
    case ParamKind::kResource: return "resource";
    case ParamKind::kDatetime: return "datetime";
    case ParamKind::kSecret: return "secret";
  }
  // Reached only for a ParamKind value outside the listed enumerators, which the uint8_t
  // underlying type allows.
  return "text";
}

ActionParam ActionParam::text(std::string name, std::string description, bool required) {
  return of(std::move(name), ParamKind::kText, std::move(description), required);
}

ActionParam ActionParam::of(std::string name, ParamKind kind, std::string description,
                            bool required) {
  ActionParam p;
  p.name = std::move(name);
  p.kind = kind;
  p.description = std::move(description);
  p.required = required;
  return p;
}

// Returns *this so calls chain onto a builder such as ActionParam::text(...).with_choices(...).
ActionParam& ActionParam::with_schema(json schema_value) {
  schema = std::move(schema_value);
  return *this;
}

ActionParam& ActionParam::with_choices(std::vector<std::string> allowed) {
  choices = std::move(allowed);
  return *this;
}

// The detail for kWrongType comes from kind_mismatch (for example "an integer"), and for
// kNotAChoice from joined (for example "sans, serif").
std::string ArgError::display() const {
  switch (code) {
    case Code::kNotAnObject: return "the arguments must be one JSON object";
    case Code::kMissing: return "the argument `" + param + "` is required";
    case Code::kUnknown: return "there is no argument called `" + param + "`";
    case Code::kWrongType: return "the argument `" + param + "` must be " + detail;
    case Code::kNotAChoice: return "the argument `" + param + "` must be one of " + detail;
    case Code::kSchema: return "the argument `" + param + "` is not valid: " + detail;
  }
  return "invalid arguments";
}

namespace {

// Whole floats count as integers, so 3.0 passes while 2.5, NaN and infinities fail. Floats must
// also have a magnitude below 9.007199254740992e15, which bounds the int64 cast in
// ActionArgs::integer.
bool integral(const json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return true;
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.007199254740992e15;
}

// RFC 3339 date-time: 2026-12-11T13:25:44Z, with optional fraction and offset.
bool is_datetime(const std::string& s) {
  static const std::regex re(
      R"(^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$)");
  // Longer strings are refused before the regex runs; "2026-12-11 13:25:44.5+02:00" passes, with
  // its space separator, fraction and offset, while "yesterday" fails.
  return s.size() < 64 && std::regex_match(s, re);
}

// The kind's check; nothing when the value fits, else what it must be.
std::optional<std::string> kind_mismatch(ParamKind kind, const json& v) {
  // Resource and secret values are plain strings here; only datetime adds a format check beyond
  // the JSON type.
  switch (kind) {
    case ParamKind::kText:
    case ParamKind::kResource:
    case ParamKind::kSecret:
      if (!v.is_string()) return "text";
      return std::nullopt;
    case ParamKind::kDatetime:
      if (!v.is_string() || !is_datetime(v.get<std::string>())) return "an RFC 3339 date and time";
      return std::nullopt;
    case ParamKind::kInteger:
      if (!integral(v)) return "an integer";
      return std::nullopt;
    case ParamKind::kNumber:
      if (!v.is_number()) return "a number";
      return std::nullopt;
    case ParamKind::kBoolean:
      if (!v.is_boolean()) return "true or false";
      return std::nullopt;
    case ParamKind::kObject:
      if (!v.is_object()) return "an object";
      return std::nullopt;
    case ParamKind::kArray:
      if (!v.is_array()) return "an array";
      return std::nullopt;
  }
  return std::nullopt;
}

// Joins with ", " and no trailing separator, so {"sans","serif"} gives "sans, serif" and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& choices) {
  std::string out;
  for (const auto& c : choices) out += (out.empty() ? "" : ", ") + c;
  return out;
}

}  // namespace

std::expected<ActionArgs, ArgError> ActionArgs::bind_json(const std::vector<ActionParam>& params,
                                                          const json& object) {
  using Code = ArgError::Code;
  if (!object.is_object()) return std::unexpected(ArgError{Code::kNotAnObject, "", ""});
  // Every key is checked before any parameter, so an unknown key is reported even when a required
  // parameter is also missing.
  for (const auto& [key, value] : object.items()) {
    const bool known = std::ranges::any_of(params, [&](const ActionParam& p) { return p.name == key; });
    if (!known) return std::unexpected(ArgError{Code::kUnknown, key, ""});
  }
  ActionArgs args;
  for (const auto& p : params) {
    auto it = object.find(p.name);
    // A null value counts as absent: {"count":null} binds with count simply not present, while
    // {"title":null} for a required title fails as kMissing.
    if (it == object.end() || it->is_null()) {
      if (p.required) return std::unexpected(ArgError{Code::kMissing, p.name, ""});
      continue;
    }
    // The first failing parameter, in the order of `params`, decides the error; later parameters
    // are not checked.
    if (auto expected = kind_mismatch(p.kind, *it)) {
      return std::unexpected(ArgError{Code::kWrongType, p.name, *expected});
    }
    // Choices are compared only against strings, so a parameter with choices refuses any
    // non-string value as kNotAChoice.
    if (!p.choices.empty() && (!it->is_string() ||
                               std::ranges::find(p.choices, it->get<std::string>()) == p.choices.end())) {
      return std::unexpected(ArgError{Code::kNotAChoice, p.name, joined(p.choices)});
    }
    if (p.schema) {
      if (auto why = json_schema::validate(*p.schema, *it)) {
        return std::unexpected(ArgError{Code::kSchema, p.name, *why});
      }
    }
    // Only values that passed every check are stored, which is why has() reports exactly the
    // present, non-null arguments.
    args.values_[p.name] = *it;
  }
  return args;
}

bool ActionArgs::has(std::string_view name) const { return values_.contains(std::string(name)); }

// Returns a copy of the stored JSON value; the typed accessors below all go through this lookup.
std::optional<json> ActionArgs::value(std::string_view name) const {
  auto it = values_.find(std::string(name));
  if (it == values_.end()) return std::nullopt;
  return *it;
}

std::optional<std::string> ActionArgs::text(std::string_view name) const {
  auto v = value(name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<double> ActionArgs::number(std::string_view name) const {
  auto v = value(name);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::int64_t> ActionArgs::integer(std::string_view name) const {
  auto v = value(name);
  if (!v || !integral(*v)) return std::nullopt;
  // Unsigned values above INT64_MAX give nothing rather than wrapping to a negative number.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  // Whole floats convert directly, so a bound 3.0 reads back as 3.
  return v->is_number_float() ? static_cast<std::int64_t>(v->get<double>()) : v->get<std::int64_t>();
}

std::optional<bool> ActionArgs::boolean(std::string_view name) const {
  auto v = value(name);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<json> ActionArgs::array(std::string_view name) const {
  auto v = value(name);
  if (!v || !v->is_array()) return std::nullopt;
  return v;
}

}  // namespace kelp_actions::params
