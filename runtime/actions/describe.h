// The description vocabulary of an application's values: what each record, variant and enum
// holds, by name, so that generic code (the JSON codec in `json_codec.h`, debug renderings) can
// walk it and every walker agrees on names and order.
//
// An application specialises `Describe<T>` for its structs and variants and `Names<E>` for its
// enums, inside this namespace, with the macros below:
//
//   namespace kelp_actions::describe {
//   KELP_DESCRIBE(app::Span, "Span", field("start", &Self::start), field("end", &Self::end));
//   KELP_DESCRIBE_UNIT(app::Clear, "Clear");
//   KELP_DESCRIBE_NEWTYPE(app::Flag, "Flag", value);
//   KELP_DESCRIBE_VARIANT(app::Edit, "Edit");
//   KELP_DESCRIBE_INTERNALLY_TAGGED(app::State, "State", "state");
//   KELP_DESCRIBE_ENUM(app::Side, "Side", "Left", "Right");
//   }
//
// Inside the field list `Self` names the described type. Descriptions are compile-time
// constants; nothing here allocates or fails.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace kelp_actions::describe {

// One named member of a record.
template <typename T, typename M>
struct Field {
  const char* name;
  M T::*member;
};
template <typename T, typename M>
constexpr Field<T, M> field(const char* name, M T::*member) {
  return {name, member};
}

// How a described struct stands in its encodings.
enum class Form {
  kRecord,   // its fields, by name
  kUnit,     // no fields: just its name (a bare string inside a variant)
  kNewtype,  // one unnamed member: just that member's value
};

// `Describe<T>::name` for every described type; for structs also `form` and, for a record,
// `fields` (a tuple of `Field`s in declaration order) or, for a newtype, `member`; for
// variants `tag`: null when the variant is externally tagged (`{"Alternative": ...}`), else the
// member that names the alternative beside its fields.
template <typename T>
struct Describe;

// `Names<E>::type` (for messages) and `Names<E>::values`, the names of an enum's values in
// declaration order: value `i` is written as `values[i]`.
template <typename E>
struct Names;

template <typename T>
inline constexpr bool is_std_variant = false;
template <typename... A>
inline constexpr bool is_std_variant<std::variant<A...>> = true;

template <typename T>
concept Variant = is_std_variant<T> && requires {
  Describe<T>::tag;
};

// Whether variant `V` names its alternative in a member beside the alternative's fields.
template <Variant V>
inline constexpr bool internally_tagged = Describe<V>::tag != nullptr;

// A struct with a description: a record, a unit or a newtype.
template <typename T>
concept Struct = requires {
  Describe<T>::form;
};

template <typename T>
concept Record = Struct<T> && Describe<T>::form == Form::kRecord;

template <typename T>
concept Unit = Struct<T> && Describe<T>::form == Form::kUnit;

template <typename T>
concept Newtype = Struct<T> && Describe<T>::form == Form::kNewtype;

template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires {
  Names<E>::values;
};

template <Record T>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(Describe<T>::fields)>;

// An alternative that a variant writes as a bare string: a unit struct's name or an enum's
// value name.
template <typename T>
concept BareAlternative = Unit<T> || NamedEnum<T>;

#define KELP_DESCRIBE(T, NAME, ...)                              \
  template <>                                                    \
  struct Describe<T> {                                           \
    using Self = T;                                              \
    static constexpr const char* name = NAME;                    \
    static constexpr ::kelp_actions::describe::Form form =       \
        ::kelp_actions::describe::Form::kRecord;                 \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }

#define KELP_DESCRIBE_UNIT(T, NAME)                                                               \
  template <>                                                                                     \
  struct Describe<T> {                                                                            \
    static constexpr const char* name = NAME;                                                     \
    static constexpr ::kelp_actions::describe::Form form = ::kelp_actions::describe::Form::kUnit; \
  }

#define KELP_DESCRIBE_NEWTYPE(T, NAME, MEMBER)             \
  template <>                                              \
  struct Describe<T> {                                     \
    static constexpr const char* name = NAME;              \
    static constexpr ::kelp_actions::describe::Form form = \
        ::kelp_actions::describe::Form::kNewtype;          \
    static constexpr auto member = &T::MEMBER;             \
  }

#define KELP_DESCRIBE_VARIANT(V, NAME)          \
  template <>                                   \
  struct Describe<V> {                          \
    static constexpr const char* name = NAME;   \
    static constexpr const char* tag = nullptr; \
  }

#define KELP_DESCRIBE_INTERNALLY_TAGGED(V, NAME, TAG) \
  template <>                                         \
  struct Describe<V> {                                \
    static constexpr const char* name = NAME;         \
    static constexpr const char* tag = TAG;           \
  }

#define KELP_DESCRIBE_ENUM(E, TYPE, ...)             \
  template <>                                        \
  struct Names<E> {                                  \
    static constexpr const char* type = TYPE;        \
    static constexpr std::array values{__VA_ARGS__}; \
  }

template <typename V>
struct Alternatives;
template <typename... A>
struct Alternatives<std::variant<A...>> {
  template <typename F>
  static constexpr void each(F&& f) {
    (f(std::type_identity<A>{}), ...);
  }
};

// Calls `f(std::type_identity<A>{})` for each alternative `A` of `V`, in order.
template <typename V, typename F>
constexpr void for_each_alternative(F&& f) {
  Alternatives<V>::each(f);
}

// Optional fields and lists, as the codec and the debug rendering tell them apart.
template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <typename T>
inline constexpr bool is_list = false;
template <typename T>
inline constexpr bool is_list<std::vector<T>> = true;

}  // namespace kelp_actions::describe
