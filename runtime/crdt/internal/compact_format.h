// The constants and small codecs of the compact change form shared by its writer
// (document_compact.cc) and its reader (document_compact_read.cc). See DESIGN.md, "Byte formats".
#pragma once

#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "runtime/base/error.h"
#include "runtime/crdt/change.h"
#include "runtime/crdt/encoding.h"
#include "runtime/crdt/internal/compact_ops.h"

namespace crdt::internal::compact {

inline constexpr std::uint8_t kMagic[2] = {'K', 'D'};
// What the writer frames a compact change with: one byte instead of two in a frame that is a
// fifth of a typed character's increment.
inline constexpr std::uint8_t kShortMagic = 'k';
// The same for a change whose flags are `kTypingFlags`, which then are not written.
inline constexpr std::uint8_t kTypingMagic = 'j';

// Header flags. The numbers reach peers and must not change.
inline constexpr std::uint8_t kHasMessage = 1;
inline constexpr std::uint8_t kHasPrevious = 2;   // refers to the author's previous change
inline constexpr std::uint8_t kPreviousIsDep = 4;  // ... which is also a dependency
inline constexpr std::uint8_t kStartOpGiven = 8;   // else one past the greatest counter referred to
inline constexpr std::uint8_t kHasTables = 16;     // other dependencies or other actors follow
// The previous change is named by its author's tag (see `Document::Impl::actor_tag`) and the
// low byte of its sequence number rather than by a hash prefix.
inline constexpr std::uint8_t kPreviousByAuthor = 32;
inline constexpr std::uint8_t kEntriesUncounted = 64;  // the entries run up to the check bytes
// The other dependencies are named like the previous change, by author tag and low byte.
inline constexpr std::uint8_t kDepsByAuthor = 128;
// What a person typing sends: a change after its author's previous one, named by author, and
// nothing else to name.
inline constexpr std::uint8_t kTypingFlags =
    kHasPrevious | kPreviousIsDep | kPreviousByAuthor | kEntriesUncounted;

// How another actor of the change is named.
inline constexpr std::uint64_t kActorInFull = 0;
inline constexpr std::uint64_t kActorOfChange = 1;  // the author of the change named next
// In a change framed with a one-byte magic: the actor with the tag that follows; the author of
// reference k is then 3 + k. In one framed with `kMagic`, it is 2 + k.
inline constexpr std::uint64_t kActorByTag = 2;
inline std::uint64_t actor_of_ref(bool by_tag) { return by_tag ? 3 : 2; }

inline constexpr std::size_t kPrefixBytes = 8;
inline constexpr std::size_t kCheckBytes = 4;
// A change named by its author is the author's latest with the low byte sent; it is named so
// only while fewer than this many of the author's later changes are held.
inline constexpr std::uint64_t kSeqWindow = 255;

inline ByteView prefix_of(const ChangeHash& hash) { return ByteView(hash.bytes.data(), kPrefixBytes); }

// Time travels as the wrapping difference from a base: no overflow whatever peers send.
inline std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
inline std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// The actors of a change's table as the document's actor indexes (nothing for one it does not
// know), and each one's place in the table: found by a scan in the short tables of most
// changes, by a hash map in long ones (a peer's change may name thousands of actors).
class TableActors {
 public:
  void add(std::optional<std::uint32_t> doc_actor) {
    doc_.push_back(doc_actor);
    if (doc_actor && by_doc_) by_doc_->emplace(*doc_actor, static_cast<std::uint32_t>(doc_.size() - 1));
  }
  std::size_t size() const { return doc_.size(); }
  std::optional<std::uint32_t> doc_actor(std::size_t index) const { return doc_[index]; }

  std::optional<std::uint32_t> index_of(std::uint32_t doc_actor) {
    if (doc_.size() <= kScanned) {
      for (std::size_t i = 0; i < doc_.size(); ++i) {
        if (doc_[i] == doc_actor) return static_cast<std::uint32_t>(i);
      }
      return std::nullopt;
    }
    if (!by_doc_) {
      by_doc_.emplace();
      for (std::size_t i = 0; i < doc_.size(); ++i) {
        if (doc_[i]) by_doc_->emplace(*doc_[i], static_cast<std::uint32_t>(i));
      }
    }
    const auto found = by_doc_->find(doc_actor);
    if (found == by_doc_->end()) return std::nullopt;
    return found->second;
  }

 private:
  static constexpr std::size_t kScanned = 16;
  boost::container::small_vector<std::optional<std::uint32_t>, 4> doc_;
  std::optional<std::unordered_map<std::uint32_t, std::uint32_t>> by_doc_;
};

inline void write_actor(Writer& w, const ActorId& actor) {
  w.uleb(actor.bytes.size());
  w.raw(ByteView(actor.bytes));
}

inline kelp::Result<ActorId> read_actor(Reader& r) {
  ActorId actor;
  KELP_TRY(read_actor_id(r, actor));
  return actor;
}

}  // namespace crdt::internal::compact
