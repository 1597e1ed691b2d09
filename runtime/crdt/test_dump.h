// For tests: values written out as text, so that two documents' readings compare as strings.
#pragma once

#include <sstream>
#include <string>
#include <type_traits>
#include <variant>

#include "runtime/crdt/types.h"

namespace crdt::testing {

// Renders one scalar by its alternative: null and booleans as words, strings in quotes, byte
// strings by their size only, counters and timestamps by their number in a tagged form, and every
// other alternative through operator<<.
inline std::string dump_scalar(const ScalarValue& v) {
  std::ostringstream out;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) out << "null";
        else if constexpr (std::is_same_v<T, bool>) out << (x ? "true" : "false");
        else if constexpr (std::is_same_v<T, std::string>) out << '"' << x << '"';
        else if constexpr (std::is_same_v<T, Bytes>) out << "bytes" << x.size();
        else if constexpr (std::is_same_v<T, Counter>) out << "counter(" << x.value << ")";
        else if constexpr (std::is_same_v<T, Timestamp>) out << "ts(" << x.millis << ")";
        else out << x;
      },
      v);
  return out.str();
}

}  // namespace crdt::testing
