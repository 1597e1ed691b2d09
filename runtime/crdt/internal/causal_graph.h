// The history of a document: every applied change with its hash, author, sequence number,
// dependencies and canonical bytes, in the order applied (a causal order), with the heads, a
// lookup by hash and per-actor sequence tracking. Truncation to a checkpoint undoes a batch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/crdt/encoding.h"
#include "runtime/crdt/internal/paged.h"
#include "runtime/crdt/types.h"

namespace crdt::internal {

// What a document keeps of every change in a fixed record; the rest (time, dependencies,
// message flag, tail) sits varint-coded in the graph's byte arena, read only when asked for.
struct ChangeRecord {
  ChangeHash hash;
  std::uint64_t op_actor = 0;  // start_op << 24 | document actor index
  std::uint32_t seq = 0;
  std::uint32_t op_count = 0;
  std::uint64_t details = 0;  // locator in the graph's arena

  std::uint32_t actor() const { return static_cast<std::uint32_t>(op_actor & 0xffffff); }
  std::uint64_t start_op() const { return op_actor >> 24; }
  std::uint64_t max_op() const { return start_op() + op_count - 1; }
};
static_assert(sizeof(ChangeRecord) == 56, "one record per change: keep it small");

// A change as it is added to the graph.
struct NewChange {
  ChangeHash hash;
  std::uint32_t actor = 0;  // document actor index
  std::uint32_t seq = 0;
  std::uint64_t start_op = 0;
  std::uint32_t op_count = 0;
  std::int64_t time = 0;
};

class CausalGraph {
 public:
  struct Checkpoint {
    std::size_t changes;
    std::vector<std::uint32_t> heads;
    std::uint64_t max_op;
  };

  // The arena part of a change: time, message flag, dependencies and tail.
  struct Details {
    std::int64_t time = 0;
    bool has_message = false;
    std::uint32_t ndeps = 0;
    const std::uint8_t* deps = nullptr;  // varints: distances back from the change
    ByteView tail;
    bool packed = false;  // `tail` is held packed (see `pack_tail`)

    template <typename F>
    void for_each_dep(std::uint32_t change, F&& f) const {
      const std::uint8_t* p = deps;
      for (std::uint32_t k = 0; k < ndeps; ++k) f(change - static_cast<std::uint32_t>(read_uleb_unchecked(p)));
    }
  };

  std::size_t size() const { return records_.size(); }
  const ChangeRecord& record(std::uint32_t i) const { return records_[i]; }
  Details details(std::uint32_t i) const;
  std::int64_t time(std::uint32_t i) const { return details(i).time; }
  // The tail of a change's canonical bytes (see `tail_offset`) as it is held (`packed` says
  // whether it is packed), and its message.
  ByteView tail(std::uint32_t i) const { return details(i).tail; }
  std::optional<std::string> message(std::uint32_t i) const;
  std::vector<std::uint32_t> deps(std::uint32_t i) const;
  std::optional<std::uint32_t> find(const ChangeHash& hash) const;
  // The change whose hash starts with these 8 bytes, when exactly one does.
  enum class PrefixMatch { kNone, kOne, kSeveral };
  PrefixMatch find_prefix(ByteView first8, std::uint32_t& index) const;

  // Appends a change whose dependencies are all present (given as indices).
  std::uint32_t add(const NewChange& change, ByteView tail, std::span<const std::uint32_t> deps,
                    const std::optional<std::string>& message, bool packed = false);

  // Heads ordered by hash.
  std::vector<std::uint32_t> heads() const;
  std::uint64_t max_op() const { return max_op_; }
  // The last sequence number of an actor (0 when none) and the change at a sequence number.
  std::uint32_t last_seq(std::uint32_t actor) const;
  std::optional<std::uint32_t> change_at(std::uint32_t actor, std::uint32_t seq) const;

  // Marks every ancestor of `from` (inclusive) in a bitmap over change indices.
  std::vector<bool> ancestors(std::span<const std::uint32_t> from) const;

  Checkpoint checkpoint() const { return {records_.size(), heads_, max_op_}; }
  void rollback(const Checkpoint& cp);

 private:
  static std::uint64_t prefix(const ChangeHash& hash);

  PagedVector<ChangeRecord, 10> records_;
  ByteArena details_;
  std::map<std::uint32_t, std::string> messages_;  // few changes carry one
  // Lookup by hash: open addressing over record indexes (+1; 0 is empty), probed by the hash's
  // first bytes and confirmed against the record. Built on first use and kept up to date from
  // then on: loading a document needs no lookups, and every insertion of a random key costs a
  // cache miss.
  void index_records() const;
  void index_one(std::uint32_t index) const;
  mutable std::vector<std::uint32_t> slots_;
  mutable std::size_t indexed_ = 0;  // records [0, indexed_) are in the index
  std::vector<std::uint32_t> heads_;
  std::vector<std::vector<std::uint32_t>> by_actor_;  // actor -> change index by seq - 1
  std::uint64_t max_op_ = 0;
};

}  // namespace crdt::internal
