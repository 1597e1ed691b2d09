#include "runtime/crdt/internal/causal_graph.h"

#include <algorithm>
#include <cstring>

namespace crdt::internal {

std::uint64_t CausalGraph::prefix(const ChangeHash& hash) {
  std::uint64_t p = 0;
  std::memcpy(&p, hash.bytes.data(), sizeof p);
  return p == 0 ? 1 : p;  // 0 is the map's empty key
}

ByteView CausalGraph::tail(std::uint32_t i) const {
  const auto& r = records_[i];
  return ByteView(tails_).subspan(r.tail_offset, r.tail_len);
}

std::optional<std::string> CausalGraph::message(std::uint32_t i) const {
  if (!records_[i].has_message) return std::nullopt;
  return messages_.at(i);
}

std::span<const std::uint32_t> CausalGraph::deps(std::uint32_t i) const {
  const auto& r = records_[i];
  return std::span<const std::uint32_t>(dep_arena_).subspan(r.deps_offset, r.deps_count);
}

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
  if (records_.size() * 2 > slots_.size()) {
    std::size_t capacity = 1024;
    while (capacity < records_.size() * 3) capacity *= 2;
    slots_.assign(capacity, 0);
    indexed_ = 0;
  }
  for (; indexed_ < records_.size(); ++indexed_) index_one(static_cast<std::uint32_t>(indexed_));
}

std::optional<std::uint32_t> CausalGraph::find(const ChangeHash& hash) const {
  index_records();
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = prefix(hash) & mask; slots_[i] != 0; i = (i + 1) & mask) {
    if (records_[slots_[i] - 1].hash == hash) return slots_[i] - 1;
  }
  return std::nullopt;
}

std::uint32_t CausalGraph::add(ChangeRecord record, ByteView tail,
                               std::span<const std::uint32_t> deps,
                               const std::optional<std::string>& message) {
  const auto index = static_cast<std::uint32_t>(records_.size());
  record.tail_offset = tails_.size();
  record.tail_len = static_cast<std::uint32_t>(tail.size());
  tails_.insert(tails_.end(), tail.begin(), tail.end());
  record.has_message = message.has_value();
  if (message) messages_.emplace(index, *message);
  record.deps_offset = static_cast<std::uint32_t>(dep_arena_.size());
  record.deps_count = static_cast<std::uint32_t>(deps.size());
  dep_arena_.insert(dep_arena_.end(), deps.begin(), deps.end());

  std::erase_if(heads_, [&](std::uint32_t h) { return std::ranges::find(deps, h) != deps.end(); });
  heads_.push_back(index);
  if (by_actor_.size() <= record.actor) by_actor_.resize(record.actor + 1);
  by_actor_[record.actor].push_back(index);
  max_op_ = std::max(max_op_, record.max_op());
  records_.push_back(record);
  return index;
}

std::vector<std::uint32_t> CausalGraph::heads() const {
  std::vector<std::uint32_t> out = heads_;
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

std::vector<bool> CausalGraph::ancestors(std::span<const std::uint32_t> from) const {
  std::vector<bool> seen(records_.size(), false);
  std::vector<std::uint32_t> stack(from.begin(), from.end());
  while (!stack.empty()) {
    const auto i = stack.back();
    stack.pop_back();
    if (seen[i]) continue;
    seen[i] = true;
    for (auto d : deps(i)) {
      if (!seen[d]) stack.push_back(d);
    }
  }
  return seen;
}

void CausalGraph::rollback(const Checkpoint& cp) {
  while (records_.size() > cp.changes) {
    const auto& r = records_.back();
    const auto index = static_cast<std::uint32_t>(records_.size() - 1);
    by_actor_[r.actor].pop_back();
    tails_.resize(r.tail_offset);
    messages_.erase(index);
    dep_arena_.resize(r.deps_offset);
    records_.pop_back();
  }
  if (indexed_ > cp.changes) {  // rare: a refused batch; the index is rebuilt on next use
    slots_.clear();
    indexed_ = 0;
  }
  heads_ = cp.heads;
  max_op_ = cp.max_op;
}

}  // namespace crdt::internal
