// Changes: the unit of history. A change is one actor's transaction: its sequence number, the
// counter of its first operation, the hashes of the changes it depends on, a wall-clock time,
// an optional message and its operations. Its canonical bytes are what peers exchange and what
// its SHA-256 hash covers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/crdt/encoding.h"
#include "runtime/crdt/types.h"

namespace crdt {

// Largest operation counter and sequence number a change may carry; larger is malformed.
inline constexpr std::uint64_t kMaxCounter = (1ull << 40) - 1;
inline constexpr std::uint64_t kMaxSeq = (1ull << 32) - 1;
// Largest actor id, in bytes.
inline constexpr std::size_t kMaxActorBytes = 1024;

// An operation id inside a change: `actor` indexes the change's actor table (0 is the author).
// Counter 0 names the root object, the head of a sequence, or its end, by context.
struct OpRef {
  std::uint64_t counter = 0;
  std::uint32_t actor = 0;
  bool is_null() const { return counter == 0; }
  friend bool operator==(const OpRef&, const OpRef&) = default;
};

// Operation kinds. The numbers reach peers and saved documents and must not change.
enum class OpAction : std::uint8_t {
  kMakeMap = 0,
  kMakeList = 1,
  kMakeText = 2,
  kPut = 3,
  kDelete = 4,
  kIncrement = 5,
  kMark = 6,
};

// Mark flags: how the mark expands (bits 0-1) and on which side of their elements its two
// anchors sit (bit 2: start anchor after its element; bit 3: end anchor after its element).
inline constexpr std::uint8_t kMarkStartAfter = 4;
inline constexpr std::uint8_t kMarkEndAfter = 8;

struct Op {
  OpAction action = OpAction::kPut;
  bool insert = false;             // a new element of a list or text
  OpRef obj;                       // the object acted on (counter 0: the root map)
  std::optional<std::string> key;  // map operations: the key
  OpRef elem;          // sequence operations: the element (insert: its left origin, 0 = head;
                       // mark: the start anchor's element, 0 = head)
  OpRef origin_right;  // insert: the element to the right, 0 = end; mark: the end anchor's
                       // element, 0 = end
  ScalarValue value;   // put, insert and mark values
  std::int64_t increment = 0;
  std::string mark_name;
  std::uint8_t mark_flags = 0;
  std::vector<OpRef> pred;  // operations this one overwrites
  // How many operations, with consecutive counters, this one stands for. Above 1 it is a run:
  // insertions of the scalar values of `value` (a string of exactly `run` of them), the first
  // after `elem`, each later one after the one before, all before `origin_right`; or deletions
  // of `run` elements of one actor with consecutive counters from `elem` on, each naming its
  // element as predecessor when `pred` names `elem`. Encodings write a run's operations one by
  // one: it is only how a change holds them. Encoding a run that is not so is a programming
  // error and aborts.
  std::uint32_t run = 1;

  bool makes_object() const { return action <= OpAction::kMakeText; }
};

struct Change {
  std::vector<ActorId> actors;  // [0] is the author
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::int64_t time = 0;
  std::optional<std::string> message;
  std::vector<ChangeHash> deps;  // ascending
  std::vector<Op> ops;  // consecutive operations of a run joined (see `Op::run`)

  // Operations, runs counted out. Walks `ops`: count once and keep the count where a change is
  // looked at many times.
  std::uint64_t op_count() const;
  std::uint64_t max_op() const { return start_op + op_count() - 1; }
};

// The canonical bytes of a change.
Bytes encode_change(const Change& change);
// The same into the start of `scratch`, which only ever grows (a loop over many changes neither
// allocates nor clears memory per change): the bytes, and where their tail starts.
struct EncodedChange {
  ByteView bytes;
  std::size_t tail_at = 0;
};
EncodedChange encode_change_in(const Change& change, Bytes& scratch);
// Decodes canonical bytes; anything malformed, truncated or not in canonical form (bytes that
// would not encode back to themselves) is kMalformed. Never throws: what it allocates is bounded
// by `bytes`, and running out of memory regardless is kMalformed as well.
kelp::Result<Change> decode_change(ByteView bytes);
// A change's canonical bytes are a header (author, sequence number, start op, time, message,
// dependencies) and a tail (other actors and the operations). Documents keep only the tail and
// rebuild the rest from their history.
std::size_t tail_offset(ByteView canonical);
// Reads a tail into `into`, whose author (`actors[0]`) the caller has set. Errors and
// allocation as `decode_change`.
kelp::Result<void> decode_tail(ByteView tail, Change& into);
// The canonical bytes of a change whose tail is already encoded.
Bytes encode_with_tail(const Change& header, ByteView tail);

ChangeHash hash_bytes(ByteView bytes);

void write_scalar(Writer& w, const ScalarValue& value);
kelp::Result<ScalarValue> read_scalar(Reader& r);

}  // namespace crdt
