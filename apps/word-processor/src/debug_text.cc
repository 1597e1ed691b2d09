#include "apps/word-processor/src/debug_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "apps/word-processor/src/internal/describe.h"
#include "runtime/actions/debug.h"

namespace word_processor {

namespace debug = kelp_actions::debug;
namespace describe = kelp_actions::describe;

namespace {

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <typename T>
inline constexpr bool is_list = false;
template <typename T>
inline constexpr bool is_list<std::vector<T>> = true;

// One renderer for every value, by its type. Fields come from the same descriptions as the JSON
// encoding, in declaration order; a variant renders as its alternative, a newtype as
// `Name(value)` and a unit as its name.
template <typename T>
std::string text(const T& value) {
  using describe::Describe;
  if constexpr (std::is_same_v<T, std::string>) {
    return debug::quote(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return debug::boolean(value);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return debug::number(static_cast<unsigned>(value));
  } else if constexpr (std::is_arithmetic_v<T>) {
    return debug::number(value);
  } else if constexpr (describe::NamedEnum<T>) {
    return describe::Names<T>::values[static_cast<std::size_t>(value)];
  } else if constexpr (is_optional<T>) {
    return debug::optional(value, [](const auto& x) { return text(x); });
  } else if constexpr (is_list<T>) {
    std::vector<std::string> items;
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(text(item));
    return debug::list(items);
  } else if constexpr (describe::Record<T>) {
    debug::Record record(Describe<T>::name);
    std::apply([&](const auto&... f) { (record.field(f.name, text(value.*(f.member))), ...); },
               Describe<T>::fields);
    return record.str();
  } else if constexpr (describe::Unit<T>) {
    return Describe<T>::name;
  } else if constexpr (describe::Newtype<T>) {
    return debug::tuple(Describe<T>::name, {text(value.*(Describe<T>::member))});
  } else {
    static_assert(describe::Variant<T>, "no debug rendering: describe the type");
    return std::visit([](const auto& x) { return text(x); }, value);
  }
}

}  // namespace

std::string debug_text(const WordProcessorAction& action) { return text(action); }

}  // namespace word_processor
