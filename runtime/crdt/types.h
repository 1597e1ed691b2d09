// The vocabulary of the CRDT library: actors, change hashes, object ids, scalar values, marks.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/crdt/encoding.h"

namespace crdt {

// An actor: the author of changes, as arbitrary bytes (shown as lower-case hexadecimal).
struct ActorId {
  Bytes bytes;

  static ActorId from_string(std::string_view text) { return ActorId{Bytes(text.begin(), text.end())}; }
  static ActorId random();
  static kelp::Result<ActorId> from_hex(std::string_view hex);
  std::string to_hex() const;
  friend auto operator<=>(const ActorId&, const ActorId&) = default;
};

// SHA-256 of a change's canonical bytes.
struct ChangeHash {
  std::array<std::uint8_t, 32> bytes{};

  static kelp::Result<ChangeHash> from_hex(std::string_view hex);
  std::string to_hex() const;
  friend auto operator<=>(const ChangeHash&, const ChangeHash&) = default;
};

// Object kinds. The numbers reach saved documents and must not change.
enum class ObjType : std::uint8_t { kMap = 0, kList = 1, kText = 2 };

// An object of a document: the id of the operation that made it; the root map is counter 0.
// Valid for the document that handed it out (the actor is that document's actor index).
struct ObjId {
  std::uint64_t counter = 0;
  std::uint32_t actor = 0;

  bool is_root() const { return counter == 0; }
  friend bool operator==(const ObjId&, const ObjId&) = default;
};
inline constexpr ObjId kRoot{};

struct Counter {
  std::int64_t value = 0;
  friend bool operator==(const Counter&, const Counter&) = default;
};
struct Timestamp {
  std::int64_t millis = 0;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};
struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};

using ScalarValue = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string,
                                 Bytes, Counter, Timestamp>;

struct ObjectRef {
  ObjType type;
  ObjId id;
  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

// What a key or an index holds: a scalar, or a nested object.
using Value = std::variant<ScalarValue, ObjectRef>;

inline bool is_object(const Value& v) { return std::holds_alternative<ObjectRef>(v); }

// How a mark grows when text is inserted at its edges. The numbers reach saved documents.
enum class ExpandMark : std::uint8_t { kNone = 0, kBefore = 1, kAfter = 2, kBoth = 3 };

// A mark as read: name and value over visible characters [start, end).
struct Mark {
  std::string name;
  ScalarValue value;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Mark&, const Mark&) = default;
};

// One change of the history, as listed.
struct ChangeInfo {
  ChangeHash hash;
  ActorId actor;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::int64_t time = 0;  // milliseconds since the epoch; 0 when unknown
  std::optional<std::string> message;
  std::vector<ChangeHash> deps;
  std::size_t op_count = 0;
};

}  // namespace crdt
