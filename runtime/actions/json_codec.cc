/*
 * Provides the checks that decoders use to read typed values out of nlohmann JSON. Each reader
 * tests the JSON type and, where it applies, the range, and on a mismatch calls `fail`, which
 * throws a `DecodeError`. A caller can then add context to the front of the message with `prefix`
 * as the error unwinds. Messages name types and allowed choices through two small formatting
 * helpers, and `write_text` repairs invalid UTF-8 so that serialising a string cannot fail.
 */
#include "runtime/actions/json_codec.h"

#include "runtime/base/unicode.h"

namespace kelp_actions::json_codec::internal {

namespace {

// "a Name" or "an Name", for messages that name a type.
std::string with_article(std::string_view name) {
  // Looks only at the first character, so an empty name gets "a ".
  const bool vowel =
      !name.empty() && std::string_view("AEIOUaeiou").find(name[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(name);
}

// "\"A\"", "\"A\" or \"B\"", "\"A\", \"B\" or \"C\"".
std::string quoted_choices(std::span<const char* const> names) {
  // For three names the separators are ", " and then " or ". One name has no separator, and no
  // names give an empty string.
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += '"';
    out += names[i];
    out += '"';
  }
  return out;
}

}  // namespace

// Always throws. Callers such as `read_name` rely on this and have no return after calling it.
void fail(std::string message) { throw DecodeError{std::move(message)}; }

// Inserts the context exactly as given, with no separator, so the caller supplies any punctuation.
void prefix(DecodeError& error, std::string_view context) { error.message.insert(0, context); }

json write_text(const std::string& text) {
  // A JSON text must be UTF-8, and nlohmann refuses to serialise anything else: repair here, so
  // that writing never fails.
  return kelp::unicode::valid_utf8(text) ? json(text)
                                         : json(kelp::unicode::replace_invalid_utf8(text));
}

void read_text(const json& j, std::string& out) {
  if (!j.is_string()) fail("expected a string");
  out = j.get_ref<const std::string&>();
}

void read_bool(const json& j, bool& out) {
  if (!j.is_boolean()) fail("expected a boolean");
  out = j.get<bool>();
}

// Integers are accepted too and read as doubles.
void read_double(const json& j, double& out) {
  if (!j.is_number()) fail("expected a number");
  out = j.get<double>();
}

std::uint64_t read_unsigned(const json& j, int bits) {
  // Accepts any non-negative integer, whether stored as signed or unsigned.
  if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<std::int64_t>() >= 0)) {
    fail("expected an unsigned integer");
  }
  const auto value = j.get<std::uint64_t>();
  // The 64-bit case skips the shift, which would exceed the type's width. For 8 bits, 255 passes,
  // while 256 >> 8 is 1 and fails with the byte message.
  if (bits < 64 && value >> bits != 0) {
    fail(bits == 8 ? "expected a byte (0 to 255)"
                   : "expected a " + std::to_string(bits) + "-bit unsigned integer");
  }
  return value;
}

std::int64_t read_signed(const json& j, int bits) {
  if (!j.is_number_integer()) fail("expected an integer");
  // Large unsigned values are refused first, because reading them as `int64_t` would not keep
  // their value.
  if (j.is_number_unsigned() &&
      j.get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    fail("integer out of range");
  }
  const auto value = j.get<std::int64_t>();
  if (bits < 64) {
    // For 8 bits the bound is 128, so the accepted range is -128 to 127.
    const std::int64_t bound = std::int64_t{1} << (bits - 1);
    if (value < -bound || value >= bound) fail("integer out of range");
  }
  return value;
}

void read_bytes(const json& j, std::size_t max_bytes, std::vector<std::uint8_t>& out) {
  if (!j.is_array()) fail("expected a list");
  // The count is checked before any item is read, so an oversized list fails without a per-item
  // message.
  if (j.size() > max_bytes) fail("more than " + std::to_string(max_bytes) + " bytes");
  // `out` is cleared first, so after a failure it holds only the bytes read before the bad item.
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

// Checks only the list's type and length; its items are left for the caller to read.
void check_list(const json& j, std::size_t max_items) {
  if (!j.is_array()) fail("expected a list");
  if (j.size() > max_items) fail("more than " + std::to_string(max_items) + " items");
}

// Returns the index of the first exact, case-sensitive match. A non-string and an unmatched string
// both get the same message listing every choice.
std::size_t read_name(const json& j, const char* type, std::span<const char* const> names) {
  if (j.is_string()) {
    const auto& text = j.get_ref<const std::string&>();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (text == names[i]) return i;
    }
  }
  fail("expected " + with_article(type) + " name: " + quoted_choices(names));
}

void read_unit(const json& j, const char* name) {
  if (!j.is_string() || j.get_ref<const std::string&>() != name) {
    fail(std::string("expected \"") + name + "\"");
  }
}

// For example, "Point" with 2 gives "Point with 2 fields".
std::string record_context(const char* name, std::size_t fields) {
  return std::string(name) + " with " + std::to_string(fields) + " fields";
}

void fail_missing_field(const char* record, std::size_t fields, const char* field) {
  fail(record_context(record, fields) + ": missing field `" + field + "`");
}

void fail_unknown_variant(std::string_view name, const char* type) {
  fail("unknown variant `" + std::string(name) + "` of " + type);
}

std::pair<const std::string*, const json*> single_member(const json& j, const char* type) {
  if (!j.is_object() || j.size() != 1) {
    fail("expected " + with_article(type) + " as an object with one member");
  }
  // The pointers refer into `j` and are valid only while it lives unchanged.
  return {&j.begin().key(), &j.begin().value()};
}

const std::string& tag_name(const json& j, const char* type, const char* tag) {
  if (!j.is_object()) fail(std::string("expected ") + type + " as an object");
  const auto it = j.find(tag);
  if (it == j.end() || !it->is_string()) {
    fail(std::string("expected ") + type + " with a `" + tag + "` name");
  }
  // The returned reference points into `j`, so it must not outlive that JSON value.
  return it->get_ref<const std::string&>();
}

}  // namespace kelp_actions::json_codec::internal
