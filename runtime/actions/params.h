// Action parameters and the binding of a JSON argument object to them.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp_actions::params {

// The numbers reach the broker's catalogue messages and must not change.
enum class ParamKind : std::uint8_t {
  kText = 0,
  kInteger = 1,
  kNumber = 2,
  kBoolean = 3,
  kObject = 4,
  kArray = 5,
  kResource = 6,   // a resource id, as text
  kDatetime = 7,   // RFC 3339 text
  kSecret = 8,     // text that is never shown back
};
// "text", "integer", "number", "boolean", "object", "array", "resource", "datetime", "secret".
std::string_view kind_name(ParamKind kind);

struct ActionParam {
  std::string name;
  ParamKind kind = ParamKind::kText;
  bool required = false;
  std::string description;
  std::vector<std::string> choices;  // allowed texts, when not empty
  std::optional<nlohmann::json> schema;

  static ActionParam text(std::string name, std::string description, bool required);
  static ActionParam of(std::string name, ParamKind kind, std::string description, bool required);
  ActionParam& with_schema(nlohmann::json schema_value);
  ActionParam& with_choices(std::vector<std::string> allowed);
};

// Why arguments did not bind. `display()` is a sentence worth quoting to a user.
struct ArgError {
  enum class Code { kNotAnObject, kMissing, kUnknown, kWrongType, kNotAChoice, kSchema };
  Code code;
  std::string param;
  std::string detail;

  std::string display() const;
};

// Arguments bound to an action's parameters: each present value checked against its kind,
// choices and schema. Absent optional parameters (or null ones) are simply not present.
class ActionArgs {
 public:
  // Binds `object`. Refuses a non-object, a missing required parameter, a key that names no
  // parameter, and any value of the wrong kind, outside the choices or against the schema.
  static std::expected<ActionArgs, ArgError> bind_json(const std::vector<ActionParam>& params,
                                                       const nlohmann::json& object);

  bool has(std::string_view name) const;
  std::optional<std::string> text(std::string_view name) const;
  std::optional<double> number(std::string_view name) const;
  std::optional<std::int64_t> integer(std::string_view name) const;
  std::optional<bool> boolean(std::string_view name) const;
  std::optional<nlohmann::json> array(std::string_view name) const;
  std::optional<nlohmann::json> value(std::string_view name) const;
  const nlohmann::json& values() const { return values_; }
  // The content handed to an action that takes content (see `resource::ContentInput`).
  const std::optional<std::string>& content() const { return content_; }
  void set_content(std::string content) { content_ = std::move(content); }

 private:
  nlohmann::json values_ = nlohmann::json::object();
  std::optional<std::string> content_;
};

}  // namespace kelp_actions::params
