// The JSON reader and writer of the chat's vocabulary, driven by `describe.h`. Records and
// variants with fields are objects of their fields; an externally tagged variant (an action, an
// operation, an `Attachment`) is a one-member object named after the variant; the work state
// and step outcome carry their variant's name in a tag member beside its fields. Optional
// fields are written as null and read when absent or null; unknown members are ignored.
//
// Reading throws `DecodeError` with the path to what did not fit; only `guarded` catches it, so
// nothing escapes this module. Writing never fails: text that is not UTF-8 is repaired.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

#include "apps/chat/src/internal/describe.h"
#include "apps/chat/src/internal/text.h"

namespace chat::internal {

using nlohmann::json;

struct DecodeError {
  std::string message;
};

[[noreturn]] inline void fail(const std::string& message) { throw DecodeError{message}; }

template <typename M>
constexpr bool is_optional = false;
template <typename M>
constexpr bool is_optional<std::optional<M>> = true;

template <typename T>
constexpr std::size_t field_count = std::tuple_size_v<decltype(Describe<T>::fields)>;

// The members of one class, so that every overload is visible to every body.
struct Out {
  static json write(const std::string& v) {
    return valid_utf8(v) ? json(v) : json(replace_invalid_utf8(v));
  }
  static json write(std::uint64_t v) { return v; }
  static json write(std::uint32_t v) { return v; }
  static json write(bool v) { return v; }
  template <typename E>
  requires std::is_enum_v<E>
  static json write(const E& v) { return Names<E>::values[static_cast<std::size_t>(v)]; }
  static json write(const Attachment& v) {
    return std::visit(
        [](const auto& x) {
          return json{{Describe<std::decay_t<decltype(x)>>::name, write(x)}};
        },
        v);
  }
  static json write(const AgentWorkState& v) { return tagged_inside("state", v); }
  static json write(const AgentStepOutcome& v) { return tagged_inside("outcome", v); }
  template <typename T>
  static json write(const std::optional<T>& v) {
    return v ? write(*v) : json(nullptr);
  }
  template <typename T>
  static json write(const std::vector<T>& v) {
    json out = json::array();
    for (const auto& item : v) out.push_back(write(item));
    return out;
  }
  template <typename T>
  static json write(const T& value) {
    json out = json::object();
    std::apply([&](const auto&... f) { ((out[f.name] = write(value.*(f.member))), ...); },
               Describe<T>::fields);
    return out;
  }
  template <typename V>
  static json tagged_inside(const char* tag, const V& v) {
    return std::visit(
        [&](const auto& x) {
          json out = write(x);
          out[tag] = Describe<std::decay_t<decltype(x)>>::name;
          return out;
        },
        v);
  }
};

// A one-member object {"Name": value}: the name and the value.
inline std::pair<std::string, const json*> single_member(const json& j, const std::string& what) {
  if (!j.is_object() || j.size() != 1) fail("expected " + what + " as an object with one member");
  return {j.begin().key(), &j.begin().value()};
}

// Bounds that hold while decoding, before anything is copied out of the JSON.
struct ReadLimits {
  std::size_t max_items = 65'536;  // items of any one list
};

class In {
 public:
  explicit In(const ReadLimits& limits) : limits_(limits) {}

  void read(const json& j, std::string& out) const {
    if (!j.is_string()) fail("expected a string");
    out = j.get<std::string>();
  }
  void read(const json& j, std::uint64_t& out) const {
    if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<std::int64_t>() >= 0)) {
      fail("expected an unsigned integer");
    }
    out = j.get<std::uint64_t>();
  }
  void read(const json& j, std::uint32_t& out) const {
    std::uint64_t wide = 0;
    read(j, wide);
    if (wide > std::numeric_limits<std::uint32_t>::max())
      fail("expected a 32-bit unsigned integer");
    out = static_cast<std::uint32_t>(wide);
  }
  void read(const json& j, bool& out) const {
    if (!j.is_boolean()) fail("expected a boolean");
    out = j.get<bool>();
  }
  template <typename E>
  requires std::is_enum_v<E>
  void read(const json& j, E& out) const {
    const auto& names = Names<E>::values;
    for (std::size_t i = 0; j.is_string() && i < names.size(); ++i) {
      if (j.get_ref<const std::string&>() == names[i]) {
        out = static_cast<E>(i);
        return;
      }
    }
    fail(std::string("expected a ") + Names<E>::type + " name");
  }
  void read(const json& j, Attachment& out) const {
    auto [name, v] = single_member(j, "an Attachment");
    out = read_named<Attachment>(name, *v, "Attachment");
  }
  void read(const json& j, AgentWorkState& out) const {
    out = read_tagged_inside<AgentWorkState>(j, "state", "AgentWorkState");
  }
  void read(const json& j, AgentStepOutcome& out) const {
    out = read_tagged_inside<AgentStepOutcome>(j, "outcome", "AgentStepOutcome");
  }
  template <typename T>
  void read(const json& j, std::optional<T>& out) const {
    if (j.is_null()) {
      out.reset();
      return;
    }
    T value{};
    read(j, value);
    out = std::move(value);
  }
  // The count is checked before anything is reserved or copied.
  template <typename T>
  void read(const json& j, std::vector<T>& out) const {
    if (!j.is_array()) fail("expected a list");
    if (j.size() > limits_.max_items) {
      fail("more than " + std::to_string(limits_.max_items) + " items");
    }
    out.clear();
    out.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      T value{};
      try {
        read(j[i], value);
      } catch (const DecodeError& e) {
        fail("item " + std::to_string(i) + ": " + e.message);
      }
      out.push_back(std::move(value));
    }
  }
  template <typename T>
  void read(const json& j, T& out) const {
    const std::string what =
        std::string(Describe<T>::name) + " with " + std::to_string(field_count<T>) + " fields";
    if (!j.is_object()) fail("expected " + what);
    std::apply([&](const auto&... f) { (read_field(j, what, f, out), ...); }, Describe<T>::fields);
  }

  // The alternative of `Variant` named `name`, read from `fields`.
  template <typename Variant, std::size_t I = 0>
  Variant read_named(const std::string& name, const json& fields, const char* type) const {
    if constexpr (I < std::variant_size_v<Variant>) {
      using T = std::variant_alternative_t<I, Variant>;
      if (name != Describe<T>::name) return read_named<Variant, I + 1>(name, fields, type);
      T value{};
      try {
        read(fields, value);
      } catch (const DecodeError& e) {
        fail(std::string(type) + "::" + e.message);
      }
      return value;
    } else {
      fail(std::string("unknown variant `") + name + "` of " + type);
    }
  }

 private:
  template <typename Variant>
  Variant read_tagged_inside(const json& j, const char* tag, const char* type) const {
    if (!j.is_object()) fail(std::string("expected ") + type + " as an object");
    auto it = j.find(tag);
    if (it == j.end() || !it->is_string()) {
      fail(std::string("expected ") + type + " with a `" + tag + "` name");
    }
    return read_named<Variant>(it->get<std::string>(), j, type);
  }

  template <typename F, typename T>
  void read_field(const json& j, const std::string& what, const F& f, T& out) const {
    using M = std::remove_reference_t<decltype(out.*(f.member))>;
    auto it = j.find(f.name);
    if (it == j.end()) {
      if constexpr (is_optional<M>) {
        (out.*(f.member)).reset();
        return;
      } else {
        fail(what + ": missing field `" + f.name + "`");
      }
    }
    try {
      read(*it, out.*(f.member));
    } catch (const DecodeError& e) {
      fail(what + ": field `" + std::string(f.name) + "`: " + e.message);
    }
  }

  const ReadLimits& limits_;
};

// Runs a reader; a decode failure becomes kMalformed with its message.
template <typename R, typename F>
kelp::Result<R> guarded(F&& f) {
  try {
    return f();
  } catch (const DecodeError& e) {
    return kelp::fail(kelp::ErrorCode::kMalformed, e.message);
  } catch (const std::bad_alloc&) {
    return kelp::fail(kelp::ErrorCode::kInternal, "out of memory while decoding");
  }
}

}  // namespace chat::internal
