/*
 * Recognises the two kinds of run (consecutive text insertions, and consecutive deletions of one
 * actor's elements), checks that a run holds what its count says, grows a run by joining an
 * operation that continues it, and rebuilds each operation a run stands for. `set_run_element`
 * walks the run's text through the caller's `byte` offset, so it must be called for k = 0, 1, 2
 * and so on in order, with `byte` starting at 0.
 */
#include "runtime/crdt/internal/op_runs.h"

#include <limits>
#include <string>

#include "runtime/crdt/internal/utf8.h"

namespace crdt::internal {

namespace {

// A run stops short of this many operations so that its count fits `Op::run`.
constexpr std::uint64_t kMaxRun = std::numeric_limits<std::uint32_t>::max();

}  // namespace

bool is_deletion_run(const Op& op) {
  return op.action == OpAction::kDelete && !op.insert && !op.key && !op.elem.is_null() &&
         (op.pred.empty() || (op.pred.size() == 1 && op.pred[0] == op.elem));
}

bool is_text_run(const Op& op) {
  const auto* text = std::get_if<std::string>(&op.value);
  return op.action == OpAction::kPut && op.insert && !op.key && op.pred.empty() && text &&
         (op.run > 1 || single_code_point(*text).has_value());
}

bool is_well_formed(const Op& op) {
  // A count of 0 is never well formed, and a single operation is accepted here without further
  // checks.
  if (op.run <= 1) return op.run == 1;
  if (op.insert) {
    const auto* text = std::get_if<std::string>(&op.value);
    return is_text_run(op) && count_scalars(*text) == op.run;
  }
  return is_deletion_run(op);
}

bool join_run(Op& last, std::uint64_t last_counter, const Op& next, std::uint32_t author) {
  // The joined count must stay within `kMaxRun`: runs of 4294967290 and 10 are not joined.
  if (last.obj != next.obj || std::uint64_t{last.run} + next.run > kMaxRun) return false;
  if (is_text_run(last)) {
    // Typing continues after the run's last insertion: with `last_counter` 10 and `run` 3, `next`
    // must name counter 12 of `author` as its left origin.
    const OpRef previous{last_counter + last.run - 1, author};
    if (!is_text_run(next) || next.elem != previous || next.origin_right != last.origin_right) {
      return false;
    }
    std::get<std::string>(last.value) += std::get<std::string>(next.value);
  } else if (is_deletion_run(last)) {
    const OpRef following{last.elem.counter + last.run, last.elem.actor};
    // Either every deletion of the run names its element as predecessor or none does, because
    // `set_run_element` rebuilds them all by one rule.
    if (!is_deletion_run(next) || next.elem != following || next.pred.empty() != last.pred.empty()) {
      return false;
    }
  } else {
    return false;
  }
  last.run += next.run;
  return true;
}

void set_run_element(const Op& run, std::uint64_t k, std::size_t& byte, std::uint64_t counter,
                     std::uint32_t author, Op& one) {
  if (run.action == OpAction::kDelete) {
    one.elem = OpRef{run.elem.counter + k, run.elem.actor};
    one.pred.clear();
    if (!run.pred.empty()) one.pred.push_back(one.elem);
    return;
  }
  // Only the first insertion keeps the run's left origin; each later one follows the insertion
  // just before it.
  one.elem = k == 0 ? run.elem : OpRef{counter - 1, author};
  const auto& text = std::get<std::string>(run.value);
  const std::size_t from = byte;
  (void)next_scalar(text, byte);  // a run's text is valid UTF-8 with one scalar per operation
  auto* value = std::get_if<std::string>(&one.value);
  if (value == nullptr) value = &one.value.emplace<std::string>();
  value->assign(text, from, byte - from);
}

}  // namespace crdt::internal
