// The changes of one increment decoded so far, for the compact changes after them to refer to.
#include "runtime/crdt/internal/compact_format.h"
#include "runtime/crdt/internal/document_impl.h"

namespace crdt {

using namespace internal::compact;

namespace {

// Stored in place of a batch index when two changes with different hashes share a prefix key; as
// the largest size_t it is never a real index.
constexpr std::size_t kSeveral = static_cast<std::size_t>(-1);

// Packs the first kPrefixBytes bytes into one integer, first byte highest, so equal prefixes give
// equal keys; indexing is unchecked, so the view must hold at least that many bytes.
std::uint64_t prefix_key(ByteView first8) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < kPrefixBytes; ++i) key = (key << 8) | first8[i];
  return key;
}

}  // namespace

// Indexes the change just appended to batch_, so it must run once after each append and in order:
// max_ops_ is filled by position. The first change with a prefix keeps the slot; a later one with
// another hash turns it into kSeveral, while the same hash again leaves it alone.
void CompactContext::add_last() {
  const auto last = batch_.size() - 1;
  max_ops_.push_back(batch_[last].change.max_op());
  const auto& hash = batch_[last].hash;
  const auto [it, fresh] = by_prefix_.emplace(prefix_key(prefix_of(hash)), last);
  if (!fresh && it->second != kSeveral && batch_[it->second].hash != hash) it->second = kSeveral;
}

// Null both when no change has the prefix and when several do; ambiguous tells those two cases
// apart.
const Incoming* CompactContext::find(ByteView first8) const {
  const auto it = by_prefix_.find(prefix_key(first8));
  return it == by_prefix_.end() || it->second == kSeveral ? nullptr : &batch_[it->second];
}

bool CompactContext::ambiguous(ByteView first8) const {
  const auto it = by_prefix_.find(prefix_key(first8));
  return it != by_prefix_.end() && it->second == kSeveral;
}

// Indexes lazily, from authors_indexed_ up to the end of batch_, so each lookup pays only for
// changes added since the last one. Each author gets a seq map and a start-op map; emplace keeps
// the first index if a seq or start op repeats. The tag list gets the ActorId of the author's
// first change.
void CompactContext::index_authors() const {
  for (; authors_indexed_ < batch_.size(); ++authors_indexed_) {
    const auto& author = batch_[authors_indexed_].change.actors[0];
    auto [it, fresh] = authors_.try_emplace(author.bytes);
    if (fresh) authors_by_tag_[actor_tag_of(author)].push_back(&author);
    it->second.emplace(batch_[authors_indexed_].change.seq, authors_indexed_);
    by_start_op_[author.bytes].emplace(batch_[authors_indexed_].change.start_op, authors_indexed_);
  }
}

// Highest seq the batch holds for this author, read from the end of the ordered map; 0 when there
// is none.
std::uint64_t CompactContext::last_seq(const ActorId& author) const {
  if (batch_.empty()) return 0;
  index_authors();
  const auto it = authors_.find(author.bytes);
  return it == authors_.end() ? 0 : it->second.rbegin()->first;
}

const Incoming* CompactContext::find(const ActorId& author, std::uint64_t seq) const {
  if (batch_.empty()) return nullptr;
  index_authors();
  const auto it = authors_.find(author.bytes);
  if (it == authors_.end()) return nullptr;
  const auto at = it->second.find(seq);
  return at == it->second.end() ? nullptr : &batch_[at->second];
}

// upper_bound and one step back give the change with the greatest start op not above `counter`:
// with starts 5 and 12, counter 9 picks the change at 5. That change's op starts are extended
// lazily; nullopt if no insertion there covers the counter.
std::optional<CompactContext::Inserting> CompactContext::inserting(const ActorId& author,
                                                                   std::uint64_t counter) const {
  if (batch_.empty()) return std::nullopt;
  index_authors();
  const auto it = by_start_op_.find(author.bytes);
  if (it == by_start_op_.end()) return std::nullopt;
  auto at = it->second.upper_bound(counter);
  if (at == it->second.begin()) return std::nullopt;
  const auto place = (--at)->second;
  const auto& change = batch_[place].change;
  auto& starts = op_starts_[place];
  starts.extend(change.ops, change.start_op);
  const auto k = starts.insertion_at(change.ops, counter);
  if (!k) return std::nullopt;
  return Inserting{&change, &change.ops[*k]};
}

std::span<const ActorId* const> CompactContext::authors_with_tag(std::uint8_t tag) const {
  if (batch_.empty()) return {};
  index_authors();
  const auto it = authors_by_tag_.find(tag);
  if (it == authors_by_tag_.end()) return {};
  return it->second;
}

}  // namespace crdt
