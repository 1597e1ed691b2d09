// The debug rendering of values used in labels and texts that show a value:
//   a variant without fields        Name
//   a record or variant with fields Name { field: value, other: value }
//   a variant with unnamed fields   Name(value, value)
//   texts                           "quoted", with \" \\ and control characters escaped
//   lists                           [a, b]
//   optional values                 None | Some(value)
//   numbers in decimal, booleans as true / false
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelp_actions::debug {

std::string quote(std::string_view text);
inline std::string boolean(bool value) { return value ? "true" : "false"; }
std::string number(double value);
template <std::integral T>
std::string number(T value) {
  return std::to_string(value);
}
std::string list(const std::vector<std::string>& rendered);
inline std::string none() { return "None"; }
inline std::string some(const std::string& rendered) { return "Some(" + rendered + ")"; }
template <typename T, typename F>
std::string optional(const std::optional<T>& value, F&& render) {
  return value ? some(render(*value)) : none();
}

// Name { a: 1, b: "x" } — or just Name when no field is added.
class Record {
 public:
  explicit Record(std::string_view name) : name_(name) {}
  Record& field(std::string_view name, std::string rendered) {
    fields_.emplace_back(std::string(name), std::move(rendered));
    return *this;
  }
  std::string str() const;

 private:
  std::string name_;
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Name(a, b)
std::string tuple(std::string_view name, const std::vector<std::string>& rendered);

}  // namespace kelp_actions::debug
