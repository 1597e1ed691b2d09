#include "runtime/crdt/internal/causal_graph.h"

#include <algorithm>
#include <cstring>

namespace crdt::internal {

std::uint64_t CausalGraph::prefix(const ChangeHash& hash) {
  std::uint64_t p = 0;
  std::memcpy(&p, hash.bytes.data(), sizeof p);
  return p == 0 ? 1 : p;  // 0 is the map's empty key
}

ByteView CausalGraph::bytes(std::uint32_t i) const {
  const auto& r = records_[i];
  return ByteView(bytes_).subspan(r.bytes_offset, r.bytes_len);
}

std::span<const std::uint32_t> CausalGraph::deps(std::uint32_t i) const {
  const auto& r = records_[i];
  return std::span<const std::uint32_t>(dep_arena_).subspan(r.deps_offset, r.deps_count);
}

void CausalGraph::index_records() const {
  for (; indexed_ < records_.size(); ++indexed_) {
    const auto index = static_cast<std::uint32_t>(indexed_);
    const auto& hash = records_[indexed_].hash;
    if (!by_prefix_.insert(prefix(hash), index)) collisions_.emplace(hash, index);
  }
}

std::optional<std::uint32_t> CausalGraph::find(const ChangeHash& hash) const {
  index_records();
  if (auto i = by_prefix_.find(prefix(hash))) {
    if (records_[*i].hash == hash) return static_cast<std::uint32_t>(*i);
    auto it = collisions_.find(hash);
    if (it != collisions_.end()) return it->second;
  }
  return std::nullopt;
}

std::uint32_t CausalGraph::add(ChangeRecord record, ByteView bytes,
                               std::span<const std::uint32_t> deps) {
  const auto index = static_cast<std::uint32_t>(records_.size());
  record.bytes_offset = bytes_.size();
  record.bytes_len = static_cast<std::uint32_t>(bytes.size());
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  record.deps_offset = static_cast<std::uint32_t>(dep_arena_.size());
  record.deps_count = static_cast<std::uint32_t>(deps.size());
  dep_arena_.insert(dep_arena_.end(), deps.begin(), deps.end());

  if (indexed_ == index) {
    if (!by_prefix_.insert(prefix(record.hash), index)) collisions_.emplace(record.hash, index);
    ++indexed_;
  }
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
    if (indexed_ > index) {
      indexed_ = index;
      if (collisions_.erase(r.hash) == 0) {
        auto at = by_prefix_.find(prefix(r.hash));
        if (at && *at == index) by_prefix_.erase(prefix(r.hash));
      }
    }
    by_actor_[r.actor].pop_back();
    bytes_.resize(r.bytes_offset);
    dep_arena_.resize(r.deps_offset);
    records_.pop_back();
  }
  heads_ = cp.heads;
  max_op_ = cp.max_op;
}

}  // namespace crdt::internal
