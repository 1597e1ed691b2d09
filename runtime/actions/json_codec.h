// The JSON encoding of described values (see `describe.h`), shared by the applications'
// codecs so that they all write and refuse alike:
//   records              an object of their fields by name; unknown members are ignored
//   optional fields      null when empty; read as empty when absent or null
//   unit structs         their name as a string
//   newtypes             their one member's value
//   externally tagged    {"Alternative": value}; a unit or enum alternative is its bare name
//   internally tagged    the alternative's fields with its name in the variant's tag member
//   enums                the name of their value
//   lists                arrays, at most `Limits::max_items` items
//   byte lists           `std::vector<std::uint8_t>`: numbers 0 to 255, at most
//                        `Limits::max_bytes`
//   integers             numbers, range-checked against their type when read
//   texts                strings; text that is not UTF-8 is written with U+FFFD for each bad byte
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/actions/describe.h"
#include "runtime/base/error.h"

namespace kelp_actions::json_codec {

// Bounds checked while reading, before anything is reserved or copied out of the JSON. A list
// past its bound is refused by its length alone.
struct Limits {
  std::size_t max_items = 65'536;  // items of any one list that is not a byte list
  std::size_t max_bytes = 65'536;  // bytes of any one byte list
};

// The JSON of `value`. Never fails: the result always serialises.
template <typename T>
nlohmann::json to_json(const T& value);

// The `T` that `value` encodes. kMalformed with the path to what did not fit, outermost first:
// "WordProcessorAction::SpliceText with 5 fields: field `at`: expected an unsigned integer";
// kInternal when memory runs out. Nothing is thrown.
template <typename T>
[[nodiscard]] kelp::Result<T> from_json(const nlohmann::json& value, const Limits& limits = {});

namespace internal {

using nlohmann::json;

// A reading failure on its way out to `from_json`; each level it passes puts its place in front
// of the message. Nothing else catches it.
struct DecodeError {
  std::string message;
};

[[noreturn]] void fail(std::string message);
// Puts `context` in front of the message of `error`, on its way out.
void prefix(DecodeError& error, std::string_view context);

// The leaves and messages, out of line.
json write_text(const std::string& text);
void read_text(const json& j, std::string& out);
void read_bool(const json& j, bool& out);
void read_double(const json& j, double& out);
std::uint64_t read_unsigned(const json& j, int bits);
std::int64_t read_signed(const json& j, int bits);
void read_bytes(const json& j, std::size_t max_bytes, std::vector<std::uint8_t>& out);
// Checks that `j` is an array of at most `max_items` items.
void check_list(const json& j, std::size_t max_items);
// The position of `j` among `names`; fails naming `type` and the names.
std::size_t read_name(const json& j, const char* type, std::span<const char* const> names);
void read_unit(const json& j, const char* name);
// "Name with N fields", the context of a record's failures.
std::string record_context(const char* name, std::size_t fields);
[[noreturn]] void fail_missing_field(const char* record, std::size_t fields, const char* field);
[[noreturn]] void fail_unknown_variant(std::string_view name, const char* type);
// The name and value of a one-member object, the form of an externally tagged variant.
std::pair<const std::string*, const json*> single_member(const json& j, const char* type);
// The value of the tag member of an internally tagged variant.
const std::string& tag_name(const json& j, const char* type, const char* tag);

using describe::is_list;
using describe::is_optional;

template <typename T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                  !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

template <typename T>
inline constexpr bool kUnsupported = false;

template <typename V>
inline constexpr bool has_bare_alternative = false;
template <typename... A>
inline constexpr bool has_bare_alternative<std::variant<A...>> = (describe::BareAlternative<A> ||
                                                                  ...);

// The writers: one function template that picks each value's form by its type.
struct Writer {
  template <typename T>
  static json write(const T& value) {
    using describe::Describe;
    if constexpr (std::is_same_v<T, std::string>) {
      return write_text(value);
    } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> || Integer<T>) {
      return json(value);
    } else if constexpr (describe::NamedEnum<T>) {
      return json(describe::Names<T>::values[static_cast<std::size_t>(value)]);
    } else if constexpr (is_optional<T>) {
      return value ? write(*value) : json(nullptr);
    } else if constexpr (is_list<T>) {
      json out = json::array();
      for (const auto& item : value) out.push_back(write(item));
      return out;
    } else if constexpr (describe::Record<T>) {
      return write_fields(value);
    } else if constexpr (describe::Unit<T>) {
      return json(Describe<T>::name);
    } else if constexpr (describe::Newtype<T>) {
      return write(value.*(Describe<T>::member));
    } else if constexpr (describe::Variant<T>) {
      return std::visit([](const auto& x) { return write_alternative<T>(x); }, value);
    } else {
      static_assert(kUnsupported<T>, "no JSON form: describe the type (describe.h)");
    }
  }

  template <typename T>
  static json write_fields(const T& value) {
    json out = json::object();
    std::apply([&](const auto&... f) { ((out[f.name] = write(value.*(f.member))), ...); },
               describe::Describe<T>::fields);
    return out;
  }

  template <typename V, typename A>
  static json write_alternative(const A& x) {
    using describe::Describe;
    if constexpr (describe::internally_tagged<V>) {
      static_assert(describe::Record<A>,
                    "the alternatives of an internally tagged variant are "
                    "records");
      json out = write_fields(x);
      out[Describe<V>::tag] = Describe<A>::name;
      return out;
    } else if constexpr (describe::BareAlternative<A>) {
      return write(x);
    } else {
      json out = json::object();
      out[Describe<A>::name] = write(x);
      return out;
    }
  }
};

// The readers: one function template that picks each value's form by its type, carrying the
// limits it enforces.
class Reader {
 public:
  explicit Reader(const Limits& limits) : limits_(limits) {}

  template <typename T>
  void read(const json& j, T& out) const {
    using describe::Describe;
    if constexpr (std::is_same_v<T, std::string>) {
      read_text(j, out);
    } else if constexpr (std::is_same_v<T, bool>) {
      read_bool(j, out);
    } else if constexpr (std::is_same_v<T, double>) {
      read_double(j, out);
    } else if constexpr (Integer<T> && std::is_unsigned_v<T>) {
      out = static_cast<T>(read_unsigned(j, std::numeric_limits<T>::digits));
    } else if constexpr (Integer<T>) {
      out = static_cast<T>(read_signed(j, std::numeric_limits<T>::digits + 1));
    } else if constexpr (describe::NamedEnum<T>) {
      out = static_cast<T>(read_name(j, describe::Names<T>::type, describe::Names<T>::values));
    } else if constexpr (is_optional<T>) {
      read_optional(j, out);
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
      read_bytes(j, limits_.max_bytes, out);
    } else if constexpr (is_list<T>) {
      read_list(j, out);
    } else if constexpr (describe::Record<T>) {
      read_record(j, out);
    } else if constexpr (describe::Unit<T>) {
      read_unit(j, Describe<T>::name);
    } else if constexpr (describe::Newtype<T>) {
      read(j, out.*(Describe<T>::member));
    } else if constexpr (describe::Variant<T>) {
      out = read_variant<T>(j);
    } else {
      static_assert(kUnsupported<T>, "no JSON form: describe the type (describe.h)");
    }
  }

 private:
  template <typename T>
  void read_optional(const json& j, std::optional<T>& out) const {
    if (j.is_null()) {
      out.reset();
      return;
    }
    T value{};
    read(j, value);
    out = std::move(value);
  }

  // The count is checked before anything is reserved.
  template <typename T>
  void read_list(const json& j, std::vector<T>& out) const {
    check_list(j, limits_.max_items);
    out.clear();
    out.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      T value{};
      try {
        read(j[i], value);
      } catch (DecodeError& e) {
        prefix(e, "item " + std::to_string(i) + ": ");
        throw;
      }
      out.push_back(std::move(value));
    }
  }

  template <typename T>
  void read_record(const json& j, T& out) const {
    using describe::Describe;
    if (!j.is_object()) {
      fail(record_context(Describe<T>::name, describe::field_count<T>) + ": expected an object");
    }
    std::apply([&](const auto&... f) { (read_field(j, f, out), ...); }, Describe<T>::fields);
  }

  template <typename T, typename F>
  void read_field(const json& j, const F& f, T& out) const {
    using M = std::remove_reference_t<decltype(out.*(f.member))>;
    constexpr const char* name = describe::Describe<T>::name;
    const auto it = j.find(f.name);
    if (it == j.end()) {
      if constexpr (is_optional<M>) {
        (out.*(f.member)).reset();
        return;
      } else {
        fail_missing_field(name, describe::field_count<T>, f.name);
      }
    }
    try {
      read(*it, out.*(f.member));
    } catch (DecodeError& e) {
      prefix(e, record_context(name, describe::field_count<T>) + ": field `" + f.name + "`: ");
      throw;
    }
  }

  template <typename V>
  V read_variant(const json& j) const {
    constexpr const char* type = describe::Describe<V>::name;
    if constexpr (describe::internally_tagged<V>) {
      return read_alternative<V>(tag_name(j, type, describe::Describe<V>::tag), j);
    } else {
      if constexpr (has_bare_alternative<V>) {
        if (j.is_string()) return read_bare<V>(j.get_ref<const std::string&>());
      }
      const auto [name, value] = single_member(j, type);
      return read_alternative<V>(*name, *value);
    }
  }

  // The unit or enum alternative of `V` that `name` names.
  template <typename V>
  V read_bare(const std::string& name) const {
    std::optional<V> out;
    describe::for_each_alternative<V>([&]<typename A>(std::type_identity<A>) {
      if (out) return;
      if constexpr (describe::Unit<A>) {
        if (name == describe::Describe<A>::name) out.emplace(A{});
      } else if constexpr (describe::NamedEnum<A>) {
        const auto& names = describe::Names<A>::values;
        for (std::size_t i = 0; i < names.size() && !out; ++i) {
          if (name == names[i]) out.emplace(static_cast<A>(i));
        }
      }
    });
    if (!out) fail_unknown_variant(name, describe::Describe<V>::name);
    return std::move(*out);
  }

  // The record or newtype alternative of `V` that `name` names, read from `value`.
  template <typename V>
  V read_alternative(const std::string& name, const json& value) const {
    std::optional<V> out;
    describe::for_each_alternative<V>([&]<typename A>(std::type_identity<A>) {
      if constexpr (describe::internally_tagged<V>) {
        static_assert(describe::Record<A>,
                      "the alternatives of an internally tagged variant "
                      "are records");
      }
      if constexpr (describe::Record<A> || describe::Newtype<A>) {
        if (!out && name == describe::Describe<A>::name) out.emplace(read_one<V, A>(value));
      }
    });
    if (!out) fail_unknown_variant(name, describe::Describe<V>::name);
    return std::move(*out);
  }

  template <typename V, typename A>
  A read_one(const json& value) const {
    A x{};
    try {
      read(value, x);
    } catch (DecodeError& e) {
      // A record's own context names it; a newtype's value does not.
      std::string context = std::string(describe::Describe<V>::name) + "::";
      if constexpr (describe::Newtype<A>)
        context += std::string(describe::Describe<A>::name) + ": ";
      prefix(e, context);
      throw;
    }
    return x;
  }

  const Limits& limits_;
};

}  // namespace internal

template <typename T>
nlohmann::json to_json(const T& value) {
  return internal::Writer::write(value);
}

template <typename T>
kelp::Result<T> from_json(const nlohmann::json& value, const Limits& limits) {
  try {
    T out{};
    internal::Reader(limits).read(value, out);
    return out;
  } catch (internal::DecodeError& e) {
    return kelp::fail(kelp::ErrorCode::kMalformed, std::move(e.message));
  } catch (const std::bad_alloc&) {
    return kelp::fail(kelp::ErrorCode::kInternal, "out of memory while decoding");
  } catch (const nlohmann::json::exception& e) {
    // The readers check each value's type before they take it; this is a fault of ours.
    return kelp::fail(kelp::ErrorCode::kInternal, std::string("decoding: ") + e.what());
  }
}

}  // namespace kelp_actions::json_codec
