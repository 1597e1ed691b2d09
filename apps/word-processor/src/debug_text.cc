#include "apps/word-processor/src/debug_text.h"

#include "apps/word-processor/src/internal/describe.h"
#include "runtime/actions/debug.h"

namespace word_processor {

namespace debug = kelp_actions::debug;
using internal::Describe;

namespace {

// The renderers as members of one class, so that every overload is visible to every body.
// Fields come from the same descriptions as the JSON encoding, in declaration order.
struct Render {
  static std::string text(const std::string& v) { return debug::quote(v); }
  static std::string text(std::uint64_t v) { return debug::number(v); }
  static std::string text(std::int64_t v) { return debug::number(v); }
  static std::string text(std::uint8_t v) { return debug::number(static_cast<unsigned>(v)); }
  static std::string text(double v) { return debug::number(v); }
  static std::string text(bool v) { return debug::boolean(v); }
  static std::string text(Region r) { return internal::kRegionNames[static_cast<std::size_t>(r)]; }
  static std::string text(const MarkValue& v) {
    return std::visit(
        [](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, MarkBool>)
            return debug::tuple("Bool", {text(x.value)});
          else if constexpr (std::is_same_v<X, MarkInt>)
            return debug::tuple("Int", {text(x.value)});
          else
            return debug::tuple("Str", {text(x.value)});
        },
        v);
  }
  static std::string text(const PropertyValue& v) {
    return std::visit(
        [](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, PropBool>)
            return debug::tuple("Bool", {text(x.value)});
          else if constexpr (std::is_same_v<X, PropInt>)
            return debug::tuple("Int", {text(x.value)});
          else if constexpr (std::is_same_v<X, PropFloat>)
            return debug::tuple("Float", {text(x.value)});
          else
            return debug::tuple("Str", {text(x.value)});
        },
        v);
  }
  template <typename T>
  static std::string text(const std::optional<T>& v) {
    return debug::optional(v, [](const T& x) { return text(x); });
  }
  template <typename T>
  static std::string text(const std::vector<T>& v) {
    std::vector<std::string> items;
    items.reserve(v.size());
    for (const auto& item : v) items.push_back(text(item));
    return debug::list(items);
  }
  template <typename T>
  static std::string text(const T& value) {
    debug::Record record(Describe<T>::name);
    std::apply([&](const auto&... f) { (record.field(f.name, text(value.*(f.member))), ...); },
               Describe<T>::fields);
    return record.str();
  }
  // After the record writer, which it uses for the edits with fields.
  static std::string text(const TableEdit& e) {
    return std::visit(
        [](const auto& x) -> std::string {
          if constexpr (std::is_same_v<std::decay_t<decltype(x)>, DeleteTable>) {
            return internal::kDeleteTableName;
          } else {
            return text(x);
          }
        },
        e);
  }
};

}  // namespace

std::string debug_text(const WordProcessorAction& action) {
  return std::visit([](const auto& a) { return Render::text(a); }, action);
}

}  // namespace word_processor
