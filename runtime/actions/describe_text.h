// The debug rendering of any described value (see describe.h): fields come from the same
// descriptions as the JSON codec, in declaration order, so the two always agree on names and
// order. A variant renders as its alternative, a newtype as `Name(value)` and a unit as its name.
// Include it after the descriptions of the types rendered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "runtime/actions/debug.h"
#include "runtime/actions/describe.h"

namespace kelp_actions::describe {

template <typename T>
std::string debug_text(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return debug::quote(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return debug::boolean(value);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return debug::number(static_cast<unsigned>(value));
  } else if constexpr (std::is_arithmetic_v<T>) {
    return debug::number(value);
  } else if constexpr (NamedEnum<T>) {
    return Names<T>::values[static_cast<std::size_t>(value)];
  } else if constexpr (is_optional<T>) {
    return debug::optional(value, [](const auto& x) { return debug_text(x); });
  } else if constexpr (is_list<T>) {
    std::vector<std::string> items;
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(debug_text(item));
    return debug::list(items);
  } else if constexpr (Record<T>) {
    debug::Record record(Describe<T>::name);
    std::apply(
        [&](const auto&... f) { (record.field(f.name, debug_text(value.*(f.member))), ...); },
        Describe<T>::fields);
    return record.str();
  } else if constexpr (Unit<T>) {
    return Describe<T>::name;
  } else if constexpr (Newtype<T>) {
    return debug::tuple(Describe<T>::name, {debug_text(value.*(Describe<T>::member))});
  } else {
    static_assert(Variant<T>, "no debug rendering: describe the type");
    return std::visit([](const auto& x) { return debug_text(x); }, value);
  }
}

}  // namespace kelp_actions::describe
