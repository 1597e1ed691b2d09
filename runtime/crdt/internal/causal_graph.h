// The history of a document: every applied change with its hash, author, sequence number,
// dependencies and canonical bytes, in the order applied (a causal order), with the heads, a
// lookup by hash and per-actor sequence tracking. Truncation to a checkpoint undoes a batch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "runtime/crdt/encoding.h"
#include "runtime/crdt/internal/u64_map.h"
#include "runtime/crdt/types.h"

namespace crdt::internal {

struct ChangeRecord {
  ChangeHash hash;
  std::uint32_t actor = 0;  // document actor index
  std::uint32_t seq = 0;
  std::uint64_t start_op = 0;
  std::uint32_t op_count = 0;
  std::int64_t time = 0;
  std::uint64_t bytes_offset = 0;
  std::uint32_t bytes_len = 0;
  std::uint32_t deps_offset = 0;
  std::uint32_t deps_count = 0;

  std::uint64_t max_op() const { return start_op + op_count - 1; }
};

class CausalGraph {
 public:
  struct Checkpoint {
    std::size_t changes;
    std::vector<std::uint32_t> heads;
    std::uint64_t max_op;
  };

  std::size_t size() const { return records_.size(); }
  const ChangeRecord& record(std::uint32_t i) const { return records_[i]; }
  ByteView bytes(std::uint32_t i) const;
  std::span<const std::uint32_t> deps(std::uint32_t i) const;
  std::optional<std::uint32_t> find(const ChangeHash& hash) const;

  // Appends a change whose dependencies are all present (given as indices).
  std::uint32_t add(ChangeRecord record, ByteView bytes, std::span<const std::uint32_t> deps);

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

  std::vector<ChangeRecord> records_;
  Bytes bytes_;
  std::vector<std::uint32_t> dep_arena_;
  // Lookup by hash, built on first use and kept up to date from then on: loading a document
  // needs no lookups, and a hash table of random keys costs a cache miss per change.
  void index_records() const;
  mutable U64Map by_prefix_;                                // first 8 hash bytes -> index
  mutable std::map<ChangeHash, std::uint32_t> collisions_;  // hashes whose prefix was taken
  mutable std::size_t indexed_ = 0;                         // records [0, indexed_) are in
  std::vector<std::uint32_t> heads_;
  std::vector<std::vector<std::uint32_t>> by_actor_;  // actor -> change index by seq - 1
  std::uint64_t max_op_ = 0;
};

}  // namespace crdt::internal
