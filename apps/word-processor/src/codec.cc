#include "apps/word-processor/src/codec.h"

#include <array>
#include <limits>
#include <tuple>

#include "apps/word-processor/src/internal/describe.h"

namespace word_processor {

using nlohmann::json;

namespace {

using internal::Describe;

// Decoding failures carry their path outwards as they unwind.
struct DecodeError {
  std::string message;
};

constexpr std::array<const char*, 10> kUnits = {"Find", "ZoomIn", "ZoomOut", "ZoomReset",
                                                "ToggleSpellcheck", "ToggleMarkup", "ToggleStyles",
                                                "ToggleRuler", "ToggleOutline", "ToggleHistory"};

// --- Writing ---

// The writers as members of one class: inside a class every overload is visible to every body,
// whatever order they are written in.
struct Out {
  static json write(const std::string& v) { return v; }
  static json write(std::uint64_t v) { return v; }
  static json write(std::int64_t v) { return v; }
  static json write(double v) { return v; }
  static json write(bool v) { return v; }
  static json write(std::uint8_t v) { return v; }
  static json write(Region r) { return internal::kRegionNames[static_cast<std::size_t>(r)]; }
  static json write(const MarkValue& v) {
    return std::visit([](const auto& x) -> json {
      using X = std::decay_t<decltype(x)>;
      if constexpr (std::is_same_v<X, MarkBool>) return {{"Bool", x.value}};
      else if constexpr (std::is_same_v<X, MarkInt>) return {{"Int", x.value}};
      else return {{"Str", x.value}};
    }, v);
  }
  static json write(const PropertyValue& v) {
    return std::visit([](const auto& x) -> json {
      using X = std::decay_t<decltype(x)>;
      if constexpr (std::is_same_v<X, PropBool>) return {{"Bool", x.value}};
      else if constexpr (std::is_same_v<X, PropInt>) return {{"Int", x.value}};
      else if constexpr (std::is_same_v<X, PropFloat>) return {{"Float", x.value}};
      else return {{"Str", x.value}};
    }, v);
  }
  static json write(const TableEdit& e) {
    if (const auto* x = std::get_if<InsertRow>(&e)) return json{{"InsertRow", write(*x)}};
    if (const auto* x = std::get_if<InsertColumn>(&e)) return json{{"InsertColumn", write(*x)}};
    if (const auto* x = std::get_if<DeleteRow>(&e)) return json{{"DeleteRow", write(*x)}};
    if (const auto* x = std::get_if<DeleteColumn>(&e)) return json{{"DeleteColumn", write(*x)}};
    return internal::kDeleteTableName;
  }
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
  // Records and variants with fields: an object of their fields.
  template <typename T>
  static json write(const T& value) {
    json out = json::object();
    std::apply([&](const auto&... f) { ((out[f.name] = write(value.*(f.member))), ...); },
               Describe<T>::fields);
    return out;
  }
};

template <typename T>
json tagged(const T& value) { return json{{Describe<T>::name, Out::write(value)}}; }

// --- Reading ---

[[noreturn]] void fail(const std::string& message) { throw DecodeError{message}; }

// A one-member object {"Name": value}: the name and the value.
std::pair<std::string, const json*> single_member(const json& j, const char* what) {
  if (!j.is_object() || j.size() != 1) fail(std::string("expected ") + what + " as an object with one member");
  return {j.begin().key(), &j.begin().value()};
}

template <typename M>
constexpr bool is_optional = false;
template <typename M>
constexpr bool is_optional<std::optional<M>> = true;

// The readers as members of one class, like the writers, carrying the limits they enforce.
class In {
 public:
  explicit In(const DecodeLimits& limits) : limits_(limits) {}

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
  void read(const json& j, std::int64_t& out) const {
    if (!j.is_number_integer()) fail("expected an integer");
    if (j.is_number_unsigned() &&
        j.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail("integer out of range");
    }
    out = j.get<std::int64_t>();
  }
  void read(const json& j, double& out) const {
    if (!j.is_number()) fail("expected a number");
    out = j.get<double>();
  }
  void read(const json& j, bool& out) const {
    if (!j.is_boolean()) fail("expected a boolean");
    out = j.get<bool>();
  }
  void read(const json& j, Region& out) const {
    for (std::size_t i = 0; i < internal::kRegionNames.size(); ++i) {
      if (j.is_string() && j.get<std::string>() == internal::kRegionNames[i]) {
        out = static_cast<Region>(i);
        return;
      }
    }
    fail("expected one of \"Body\", \"Header\", \"Footer\"");
  }
  void read(const json& j, MarkValue& out) const {
    auto [name, v] = single_member(j, "a MarkValue");
    if (name == "Bool") {
      bool b;
      read(*v, b);
      out = MarkBool{b};
    } else if (name == "Int") {
      std::int64_t i;
      read(*v, i);
      out = MarkInt{i};
    } else if (name == "Str") {
      std::string s;
      read(*v, s);
      out = MarkStr{s};
    } else
      fail("unknown MarkValue variant " + name + ", expected Bool, Int or Str");
  }
  void read(const json& j, PropertyValue& out) const {
    auto [name, v] = single_member(j, "a PropertyValue");
    if (name == "Bool") {
      bool b;
      read(*v, b);
      out = PropBool{b};
    } else if (name == "Int") {
      std::int64_t i;
      read(*v, i);
      out = PropInt{i};
    } else if (name == "Float") {
      double d;
      read(*v, d);
      out = PropFloat{d};
    } else if (name == "Str") {
      std::string s;
      read(*v, s);
      out = PropStr{s};
    } else
      fail("unknown PropertyValue variant " + name + ", expected Bool, Int, Float or Str");
  }
  void read(const json& j, TableEdit& out) const {
    if (j.is_string() && j.get<std::string>() == internal::kDeleteTableName) {
      out = DeleteTable{};
      return;
    }
    auto [name, v] = single_member(j, "a TableEdit");
    if (name == "InsertRow") {
      InsertRow e;
      read(*v, e);
      out = e;
    } else if (name == "InsertColumn") {
      InsertColumn e;
      read(*v, e);
      out = e;
    } else if (name == "DeleteRow") {
      DeleteRow e;
      read(*v, e);
      out = e;
    } else if (name == "DeleteColumn") {
      DeleteColumn e;
      read(*v, e);
      out = e;
    } else
      fail("unknown TableEdit variant " + name);
  }
  // Image bytes: the count is checked against the limit before anything is reserved or copied.
  void read(const json& j, std::vector<std::uint8_t>& out) const {
    if (!j.is_array()) fail("expected a list");
    if (j.size() > limits_.max_image_bytes) {
      fail("more than " + std::to_string(limits_.max_image_bytes) + " bytes");
    }
    out.clear();
    out.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      const auto& item = j[i];
      if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) {
        fail("item " + std::to_string(i) + ": expected a byte (0 to 255)");
      }
      out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
    }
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
  template <typename T>
  void read(const json& j, std::vector<T>& out) const {
    if (!j.is_array()) fail("expected a list");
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
  // Records and variants with fields: an object holding each field under its name.
  template <typename T>
  void read(const json& j, T& out) const {
    constexpr std::size_t count = std::tuple_size_v<decltype(Describe<T>::fields)>;
    const std::string what =
        std::string(Describe<T>::name) + " with " + std::to_string(count) + " fields";
    if (!j.is_object()) fail("expected " + what);
    std::apply([&](const auto&... f) { (read_field(j, what, f, out), ...); }, Describe<T>::fields);
  }

  template <typename Variant, std::size_t I = 0>
  Variant read_named(const std::string& name, const json& fields, const char* type) const {
    if constexpr (I < std::variant_size_v<Variant>) {
      using T = std::variant_alternative_t<I, Variant>;
      if constexpr (requires { Describe<T>::name; }) {
        if (name == Describe<T>::name) {
          T value{};
          try {
            read(fields, value);
          } catch (const DecodeError& e) {
            fail(std::string(type) + "::" + e.message);
          }
          return value;
        }
      }
      return read_named<Variant, I + 1>(name, fields, type);
    } else {
      fail(std::string("unknown variant `") + name + "` of " + type);
    }
  }

 private:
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

  const DecodeLimits& limits_;
};

template <typename R, typename F>
kelp::Result<R> guarded(F&& f) {
  try {
    return f();
  } catch (const DecodeError& e) {
    return kelp::fail(kelp::ErrorCode::kMalformed, e.message);
  }
}

}  // namespace

json to_json(const WordProcessorAction& action) {
  return std::visit([](const auto& a) { return tagged(a); }, action);
}

json to_json(const WordProcessorOperation& operation) {
  return std::visit([](const auto& o) -> json {
    using O = std::decay_t<decltype(o)>;
    if constexpr (std::is_same_v<O, op::Unit>) return kUnits[static_cast<std::size_t>(o)];
    else return tagged(o);
  }, operation);
}

kelp::Result<WordProcessorAction> action_from_json(const json& value, const DecodeLimits& limits) {
  return guarded<WordProcessorAction>([&] {
    auto [name, fields] = single_member(value, "a WordProcessorAction");
    return In(limits).read_named<WordProcessorAction>(name, *fields, "WordProcessorAction");
  });
}

kelp::Result<WordProcessorOperation> operation_from_json(const json& value) {
  return guarded<WordProcessorOperation>([&]() -> WordProcessorOperation {
    if (value.is_string()) {
      for (std::size_t i = 0; i < kUnits.size(); ++i) {
        if (value.get<std::string>() == kUnits[i]) return static_cast<op::Unit>(i);
      }
      fail("unknown variant `" + value.get<std::string>() + "` of WordProcessorOperation");
    }
    auto [name, fields] = single_member(value, "a WordProcessorOperation");
    return In(DecodeLimits{})
        .read_named<WordProcessorOperation>(name, *fields, "WordProcessorOperation");
  });
}

kelp_actions::action::EncodedAction encode(const WordProcessorAction& action) {
  return {kActionKind, to_json(action)};
}

kelp_actions::action::EncodedAction encode(const WordProcessorOperation& operation) {
  return {kOperationKind, to_json(operation)};
}

}  // namespace word_processor
