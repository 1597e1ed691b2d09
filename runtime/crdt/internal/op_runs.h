// Runs: one `Op` standing for several consecutive operations of one actor (see `Op::run`). A
// typed word or a paste is one insertion run, deleting what one actor typed in a row one
// deletion run, so a long paste is never held as one operation record per character.
//
// Refs here are in whatever table the caller uses; `author` is the index of the change's
// author in it (0 in a change's own table).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/crdt/change.h"

namespace crdt::internal {

// Insertions of text characters (or of one-character strings into a list) that name no
// predecessor: one, or a run of them.
bool is_text_run(const Op& op);

// Deletions of elements (one, or a run of them) that name no predecessor but their element:
// text characters, or list elements whose only value is the one they were inserted with.
bool is_deletion_run(const Op& op);

// An operation that is what `Op::run` says: one operation, or a run of insertions whose text
// holds exactly `run` scalar values, or a run of deletions of one actor's elements each naming
// at most itself.
bool is_well_formed(const Op& op);

// The first counter of each of a change's operations (a run counts its operations), to find the
// operation that holds a counter. Taken in as operations are appended to the change; the last
// may still grow.
class OpStarts {
 public:
  // Takes in the operations appended to `ops` since the last call; the first has `start_op`.
  void extend(const std::vector<Op>& ops, std::uint64_t start_op) {
    while (starts_.size() < ops.size()) {
      starts_.push_back(starts_.empty() ? start_op : starts_.back() + ops[starts_.size() - 1].run);
    }
  }
  // The place in `ops` of the insertion (or insertion run) whose elements include `counter`.
  std::optional<std::size_t> insertion_at(const std::vector<Op>& ops, std::uint64_t counter) const {
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), counter);
    if (after == starts_.begin()) return std::nullopt;
    const auto k = static_cast<std::size_t>(after - starts_.begin()) - 1;
    if (!ops[k].insert || counter >= starts_[k] + ops[k].run) return std::nullopt;
    return k;
  }

 private:
  std::vector<std::uint64_t> starts_;
};

// Joins `next` (its first counter follows `last`'s operations) to the end of `last` (whose
// first counter is `last_counter`) when it continues `last`'s run; false, and nothing changed,
// otherwise.
bool join_run(Op& last, std::uint64_t last_counter, const Op& next, std::uint32_t author);

// Calls `each(const Op&, std::uint64_t counter)` for every operation `op` (whose first counter
// is `counter`) stands for, in order, until it returns false; `op` itself when it is not a run.
// `scratch` holds each operation of a run in turn.
template <typename Each>
void for_each_in_run(const Op& op, std::uint64_t counter, std::uint32_t author, Op& scratch,
                     Each&& each);

// Fills `ops` with `n` operations read one by one by `read_one(Op&)`, joining runs as they
// come (the first has counter `start`), reusing the storage `ops` already holds. Grows only as
// operations are read.
template <typename ReadOne>
kelp::Result<void> read_joined_ops(std::vector<Op>& ops, std::uint64_t n, std::uint64_t start,
                                   std::uint32_t author, ReadOne&& read_one) {
  std::size_t used = 0;
  std::uint64_t counter = start;   // of the operation being read
  std::uint64_t last_counter = 0;  // of ops[used - 1]
  for (std::uint64_t i = 0; i < n; ++i, ++counter) {
    if (used == ops.size()) ops.emplace_back();
    KELP_TRY(read_one(ops[used]));
    if (used > 0 && join_run(ops[used - 1], last_counter, ops[used], author)) continue;
    last_counter = counter;
    ++used;
  }
  ops.resize(used);
  return {};
}

// --- Implementation of the template above ---

// The scalar values of a run's text, one at a time.
void set_run_element(const Op& run, std::uint64_t k, std::size_t& byte, std::uint64_t counter,
                     std::uint32_t author, Op& one);

template <typename Each>
void for_each_in_run(const Op& op, std::uint64_t counter, std::uint32_t author, Op& scratch,
                     Each&& each) {
  if (op.run == 1) {
    each(static_cast<const Op&>(op), counter);
    return;
  }
  // A run built by hand that does not hold what it says would be written as other operations
  // than it stands for, under a hash that names them.
  if (!is_well_formed(op)) std::abort();
  scratch = Op{};
  scratch.action = op.action;
  scratch.insert = op.insert;
  scratch.obj = op.obj;
  scratch.origin_right = op.origin_right;
  std::size_t byte = 0;
  for (std::uint64_t k = 0; k < op.run; ++k) {
    set_run_element(op, k, byte, counter + k, author, scratch);
    if (!each(static_cast<const Op&>(scratch), counter + k)) return;
  }
}

}  // namespace crdt::internal
