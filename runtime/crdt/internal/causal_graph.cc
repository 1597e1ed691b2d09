/*
 * Stores each change as a fixed record plus a varint-coded details blob in a byte arena, written
 * once by `add` and decoded on demand by `details`. A lazily built open-addressing table over
 * record indexes, probed by the first 8 hash bytes, serves `find` and `find_prefix`;
 * `index_records` brings it up to date before each lookup. `add` also maintains the heads, the
 * per-actor sequence lists and the greatest op counter. `rollback` pops records back to a
 * checkpoint and drops the table when it covered popped records.
 */
#include "runtime/crdt/internal/causal_graph.h"

#include <algorithm>
#include <cstring>

namespace crdt::internal {

std::uint64_t CausalGraph::prefix(const ChangeHash& hash) {
  std::uint64_t p = 0;
  // memcpy takes the first 8 bytes in host byte order, with no alignment requirement.
  std::memcpy(&p, hash.bytes.data(), sizeof p);
  return p == 0 ? 1 : p;  // 0 is the map's empty key
}

// Details are written by `add` and read back only from there: they need no checks.
CausalGraph::Details CausalGraph::details(std::uint32_t i) const {
  // Layout as `add` writes it: zig-zag time, flags (bit 0 message, bit 1 packed, the rest the
  // dependency count), the dependency distances, the tail length, then the tail bytes.
  const std::uint8_t* p = details_.from(records_[i].details).data();
  Details d;
  d.time = unzigzag(read_uleb_unchecked(p));
  const auto flags = read_uleb_unchecked(p);
  d.has_message = (flags & 1) != 0;
  d.packed = (flags & 2) != 0;
  d.ndeps = static_cast<std::uint32_t>(flags >> 2);
  d.deps = p;
  // Steps over the dependency varints only to reach the tail length; `for_each_dep` decodes them
  // again from `d.deps`.
  for (std::uint32_t k = 0; k < d.ndeps; ++k) (void)read_uleb_unchecked(p);
  const auto tail_len = static_cast<std::size_t>(read_uleb_unchecked(p));
  d.tail = ByteView(p, tail_len);
  return d;
}

std::optional<std::string> CausalGraph::message(std::uint32_t i) const {
  if (!details(i).has_message) return std::nullopt;
  // `at` is used because the flag means `add` stored an entry for this index.
  return messages_.at(i);
}

std::vector<std::uint32_t> CausalGraph::deps(std::uint32_t i) const {
  std::vector<std::uint32_t> out;
  details(i).for_each_dep(i, [&](std::uint32_t d) { out.push_back(d); });
  return out;
}

// Linear probing that stops only at a free slot, which the 0.7 load bound in `index_records`
// guarantees; it stores index + 1 so that 0 marks empty.
void CausalGraph::index_one(std::uint32_t index) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = prefix(records_[index].hash) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == 0) {
      slots_[i] = index + 1;
      return;
    }
  }
}

void CausalGraph::index_records() const {
  if (indexed_ == records_.size()) return;
  // Positions depend on the mask, so growth rebuilds the whole table at a power of two that is at
  // least 1024 and at least twice the record count. With 1024 slots, 717 records give 7170 > 7168,
  // so the table is rebuilt at 2048 slots.
  if (records_.size() * 10 > slots_.size() * 7) {  // keep the load under 0.7
    std::size_t capacity = 1024;
    while (capacity < records_.size() * 2) capacity *= 2;
    slots_.assign(capacity, 0);
    indexed_ = 0;
  }
  for (; indexed_ < records_.size(); ++indexed_) index_one(static_cast<std::uint32_t>(indexed_));
}

std::optional<std::uint32_t> CausalGraph::find(const ChangeHash& hash) const {
  index_records();
  // Empty only when there are no records at all.
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  // Slots are only ever cleared as a whole, so probe chains never have gaps and the first empty
  // slot ends the search.
  for (std::size_t i = prefix(hash) & mask; slots_[i] != 0; i = (i + 1) & mask) {
    if (records_[slots_[i] - 1].hash == hash) return slots_[i] - 1;
  }
  return std::nullopt;
}

CausalGraph::PrefixMatch CausalGraph::find_prefix(ByteView first8, std::uint32_t& index) const {
  index_records();
  if (slots_.empty() || first8.size() != 8) return PrefixMatch::kNone;
  ChangeHash probe;
  std::copy(first8.begin(), first8.end(), probe.bytes.begin());
  const std::size_t mask = slots_.size() - 1;
  PrefixMatch found = PrefixMatch::kNone;
  // Hashes sharing the first 8 bytes share the probe sequence, so the walk meets them all.
  for (std::size_t i = prefix(probe) & mask; slots_[i] != 0; i = (i + 1) & mask) {
    const auto& hash = records_[slots_[i] - 1].hash;
    if (!std::equal(first8.begin(), first8.end(), hash.bytes.begin())) continue;
    // A second match ends the walk, since the caller only needs to know the prefix is ambiguous;
    // `index` still holds the first match.
    if (found == PrefixMatch::kOne) return PrefixMatch::kSeveral;
    found = PrefixMatch::kOne;
    index = slots_[i] - 1;
  }
  return found;
}

std::uint32_t CausalGraph::add(const NewChange& change, ByteView tail,
                               std::span<const std::uint32_t> deps,
                               const std::optional<std::string>& message, bool packed) {
  const auto index = static_cast<std::uint32_t>(records_.size());
  // Written in place, into room for the longest encoding; the rest is given back.
  const std::size_t bound = (3 + deps.size()) * kMaxVarintBytes + tail.size();
  auto [locator, at] = details_.reserve(bound);
  SpanWriter w(at);
  w.sleb(change.time);
  w.uleb((std::uint64_t{deps.size()} << 2) | (packed ? 2 : 0) | (message ? 1 : 0));
  // Dependencies are existing records, so each d is below `index` and the stored distance is at
  // least 1; recent dependencies give one-byte distances.
  for (auto d : deps) w.uleb(index - d);
  w.uleb(tail.size());
  w.raw(tail);
  details_.trim_last(bound - static_cast<std::size_t>(w.end() - at));
  if (message) messages_.emplace(index, *message);

  ChangeRecord record;
  record.hash = change.hash;
  // The actor takes the low 24 bits and start_op the bits above them, as `actor()` and
  // `start_op()` unpack them.
  record.op_actor = (change.start_op << 24) | change.actor;
  record.seq = change.seq;
  record.op_count = change.op_count;
  record.details = locator;

  // The new change's dependencies stop being heads, and the change itself becomes one; this costs
  // heads times dependencies.
  std::erase_if(heads_, [&](std::uint32_t h) { return std::ranges::find(deps, h) != deps.end(); });
  heads_.push_back(index);
  // `change_at` reads position seq - 1 and `last_seq` is the list length, so this append matches
  // them only when an actor's changes are added in sequence order.
  if (by_actor_.size() <= change.actor) by_actor_.resize(change.actor + 1);
  by_actor_[change.actor].push_back(index);
  max_op_ = std::max(max_op_, record.max_op());
  records_.push_back(record);
  return index;
}

std::vector<std::uint32_t> CausalGraph::heads() const {
  std::vector<std::uint32_t> out = heads_;
  // Sorts a copy by hash, so the same set of heads always comes out in the same order, whatever
  // order the changes were added in.
  std::ranges::sort(out, [&](auto a, auto b) { return records_[a].hash < records_[b].hash; });
  return out;
}

std::uint32_t CausalGraph::last_seq(std::uint32_t actor) const {
  if (actor >= by_actor_.size()) return 0;
  return static_cast<std::uint32_t>(by_actor_[actor].size());
}

std::optional<std::uint32_t> CausalGraph::change_at(std::uint32_t actor, std::uint32_t seq) const {
  if (seq == 0 || seq > last_seq(actor)) return std::nullopt;
  return by_actor_[actor][seq - 1];
}

// Iterative depth-first walk. A change may be pushed more than once, but the `seen` check on pop
// means its details are decoded only once.
std::vector<bool> CausalGraph::ancestors(std::span<const std::uint32_t> from) const {
  std::vector<bool> seen(records_.size(), false);
  std::vector<std::uint32_t> stack(from.begin(), from.end());
  while (!stack.empty()) {
    const auto i = stack.back();
    stack.pop_back();
    if (seen[i]) continue;
    seen[i] = true;
    details(i).for_each_dep(i, [&](std::uint32_t dep) {
      if (!seen[dep]) stack.push_back(dep);
    });
  }
  return seen;
}

void CausalGraph::rollback(const Checkpoint& cp) {
  // Undoes `add` newest first. Truncating at each record's own locator leaves the arena ending
  // where the first removed record began.
  while (records_.size() > cp.changes) {
    const auto& r = records_.back();
    const auto index = static_cast<std::uint32_t>(records_.size() - 1);
    by_actor_[r.actor()].pop_back();
    details_.truncate(r.details);
    messages_.erase(index);
    records_.pop_back();
  }
  if (indexed_ > cp.changes) {  // rare: a refused batch; the index is rebuilt on next use
    slots_.clear();
    indexed_ = 0;
  }
  // Heads and max_op are restored from the checkpoint rather than recomputed from the records that
  // remain.
  heads_ = cp.heads;
  max_op_ = cp.max_op;
}

}  // namespace crdt::internal
