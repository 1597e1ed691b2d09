// Compact increments between three replicas that edit texts, lists and marks at once, relay what
// they receive, and take what arrives one increment at a time or several joined into one.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "runtime/crdt/change.h"
#include "runtime/crdt/document.h"

namespace crdt {
namespace {

// Three replicas, so relayed increments carry changes of an actor other than the sender.
constexpr std::size_t kPeers = 3;

// A list's items as text: scalars by index and value, nested texts by their content.
std::string render_list(const Document& d, ObjId list) {
  // Items end with a comma, the last one too; scalars other than integers and strings render as
  // nothing.
  std::string out;
  const auto items = d.list_items(list).value();
  for (const auto& item : items) {
    if (const auto* ref = std::get_if<ObjectRef>(&item)) {
      out += "[" + d.text(ref->id).value() + "]";
    } else {
      const auto& scalar = std::get<ScalarValue>(item);
      if (const auto* n = std::get_if<std::int64_t>(&scalar)) out += std::to_string(*n);
      if (const auto* t = std::get_if<std::string>(&scalar)) out += *t;
    }
    out += ",";
  }
  return out;
}

// Every other seed, replicas 0 and 1 write as actors whose ids hash to the same tag.
ActorId actor_for(std::uint32_t seed, std::size_t k) {
  // Odd seeds and replica 2 get random actors. For even seeds, suffixes are tried until the first
  // byte of the id's hash equals replica 0's, so two authors share a tag and must be told apart by
  // more than it.
  if (seed % 2 == 1 || k == 2) return ActorId::random();
  const auto tag_of = [](const ActorId& a) { return hash_bytes(ByteView(a.bytes)).bytes[0]; };
  const auto first = ActorId::from_string("peer-" + std::to_string(seed));
  if (k == 0) return first;
  for (int i = 0;; ++i) {
    auto other = ActorId::from_string("peer-" + std::to_string(seed) + "-" + std::to_string(i));
    if (tag_of(other) == tag_of(first)) return other;
  }
}

// Each link queue holds increments from one replica to another in send order; `refused` counts
// deliveries turned down.
struct Mesh {
  std::vector<Document> docs;
  ObjId text;
  ObjId list;
  std::deque<Bytes> link[kPeers][kPeers];  // [from][to], in the order written
  std::mt19937 rng;
  std::size_t refused = 0;

  // One document builds the starting text and the list 0..3, and every replica loads its save, so
  // all share that history. The save_incremental call after loading lets each replica's first
  // increment begin after it.
  explicit Mesh(std::uint32_t seed) : rng(seed) {
    Document first;
    text = first.put_object(kRoot, "text", ObjType::kText).value();
    list = first.put_object(kRoot, "list", ObjType::kList).value();
    (void)first.splice_text(text, 0, 0, "shared text");
    for (int i = 0; i < 4; ++i)
      (void)first.insert(list, static_cast<std::size_t>(i), std::int64_t{i});
    first.commit({.time = 1});
    const auto saved = first.save();
    for (std::size_t k = 0; k < kPeers; ++k) {
      docs.push_back(Document::load(ByteView(saved)).value());
      docs.back().set_actor(actor_for(seed, k));
      (void)docs.back().save_incremental();
    }
  }

  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng() % n); }

  void edit(Document& d) {
    // One to three random edits go into each commit.
    for (std::size_t n = 1 + pick(3); n > 0; --n) {
      const auto tlen = d.length(text).value();
      const auto llen = d.length(list).value();
      switch (pick(8)) {
        case 0:
        case 1: {
          std::string run;
          // Half the time a single character, otherwise 1 to 12.
          for (std::size_t k = 1 + (pick(2) ? 0 : pick(12)); k > 0; --k)
            run += static_cast<char>('a' + pick(26));
          // Multi-byte UTF-8 characters, so text positions and byte lengths differ.
          if (pick(6) == 0) run += "é🙂";
          ASSERT_TRUE(d.splice_text(text, pick(tlen + 1), 0, run));
          break;
        }
        case 2:
          if (tlen > 0) {
            const auto at = pick(tlen);
            // Deletes 1 to min(tlen - at, 4) characters, never past the end: with tlen 5 and at 3
            // it deletes 1 or 2. Two times in three nothing replaces them, otherwise "R".
            ASSERT_TRUE(d.splice_text(text, at, 1 + pick(std::min<std::size_t>(tlen - at, 4)),
                                      pick(3) ? "" : "R"));
          }
          break;
        case 3:
          ASSERT_TRUE(d.insert(list, pick(llen + 1), static_cast<std::int64_t>(pick(1000))));
          break;
        case 4:
          if (llen > 0) {
            ASSERT_TRUE(d.delete_index(list, pick(llen)));
          }
          break;
        case 5:
          if (llen > 0) {
            ASSERT_TRUE(d.put(list, pick(llen), std::string("v") + std::to_string(pick(9))));
          }
          break;
        case 6:
          // Needs two characters so the range can end after `at`: the end is at + 1 + pick(tlen -
          // at - 1), at most tlen. With tlen 4 and at 2 the mark covers [2, 3).
          if (tlen > 1) {
            const auto at = pick(tlen - 1);
            ASSERT_TRUE(d.mark(text, at, at + 1 + pick(tlen - at - 1), pick(2) ? "bold" : "em",
                               true, static_cast<ExpandMark>(pick(4))));
          }
          break;
        case 7:
          // Half the time, if the chosen item is a nested text, edits inside it and breaks; every
          // other path falls through to inserting a nested text or putting a root key.
          if (llen > 0 && pick(2) == 0) {
            const auto item = d.get(list, pick(llen)).value();
            if (item && is_object(*item)) {
              const auto inner = std::get<ObjectRef>(*item).id;
              const auto ilen = d.length(inner).value();
              if (ilen > 0 && pick(3) == 0) {
                ASSERT_TRUE(d.splice_text(inner, pick(ilen), 1, ""));
              } else {
                ASSERT_TRUE(d.splice_text(inner, pick(ilen + 1), 0, pick(2) ? "q" : "rs"));
              }
              break;
            }
          }
          if (llen > 0 && pick(2)) {
            const auto inner = d.insert_object(list, pick(llen + 1), ObjType::kText).value();
            ASSERT_TRUE(d.splice_text(inner, 0, 0, "in"));
          } else {
            ASSERT_TRUE(
                d.put(kRoot, "k" + std::to_string(pick(3)), static_cast<std::int64_t>(pick(50))));
          }
          break;
      }
    }
  }

  // Takes what `from` has sent `to`, `joined` increments in one call. A refusal must be
  // kNotFound and leave no trace.
  bool deliver(std::size_t from, std::size_t to, std::size_t joined) {
    // Joins the first `joined` queued increments into one buffer. On refusal the queue is kept so
    // a later call retries; on success those entries are dropped.
    auto& q = link[from][to];
    if (q.empty()) return false;
    // Clamps so asking for more increments than are queued takes all of them.
    joined = std::min(joined, q.size());
    Bytes bytes;
    for (std::size_t k = 0; k < joined; ++k) bytes.insert(bytes.end(), q[k].begin(), q[k].end());
    Document& d = docs[to];
    const auto heads = d.heads();
    const auto before = d.save();
    const auto taken = d.load_incremental(ByteView(bytes));
    if (!taken) {
      ++refused;
      EXPECT_EQ(taken.error().code(), kelp::ErrorCode::kNotFound) << taken.error().report();
      EXPECT_EQ(d.heads(), heads);
      EXPECT_EQ(d.save(), before);
      return false;
    }
    q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(joined));
    return true;
  }
};

// Thirty seeds, sixty steps each: a random replica edits, commits and sends its increment to both
// others, then zero to three random deliveries run, so increments arrive late, out of order and
// relayed.
TEST(CompactIncrementDelivery, ThreeReplicasRelayingJoinedIncrementsConverge) {
  std::size_t refused_total = 0;
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    Mesh m(seed);
    for (int step = 0; step < 60; ++step) {
      const auto who = m.pick(kPeers);
      m.edit(m.docs[who]);
      if (::testing::Test::HasFatalFailure()) return;
      m.docs[who].commit({.time = step});
      const auto bytes = m.docs[who].save_incremental();  // its own and what it has taken since
      for (std::size_t to = 0; to < kPeers; ++to) {
        if (to != who) m.link[who][to].push_back(bytes);
      }
      for (int tries = static_cast<int>(m.pick(4)); tries > 0; --tries) {
        const auto from = m.pick(kPeers);
        // An offset of 1 to kPeers - 1 mod kPeers never lands back on `from`.
        const auto to = (from + 1 + m.pick(kPeers - 1)) % kPeers;
        (void)m.deliver(from, to, 1 + (m.pick(3) == 0 ? m.pick(4) : 0));
      }
    }
    // Repeats full passes until one delivers nothing, since a refused increment can succeed once
    // what it names has arrived.
    for (bool moved = true; moved;) {
      moved = false;
      for (std::size_t from = 0; from < kPeers; ++from) {
        for (std::size_t to = 0; to < kPeers; ++to) {
          if (from != to) moved = m.deliver(from, to, 1) || moved;
        }
      }
    }
    for (std::size_t from = 0; from < kPeers; ++from) {
      for (std::size_t to = 0; to < kPeers; ++to)
        EXPECT_TRUE(m.link[from][to].empty()) << from << "->" << to;
    }
    for (std::size_t k = 1; k < kPeers; ++k) {
      EXPECT_EQ(m.docs[k].heads(), m.docs[0].heads());
      EXPECT_EQ(m.docs[k].text(m.text).value(), m.docs[0].text(m.text).value());
      EXPECT_EQ(render_list(m.docs[k], m.list), render_list(m.docs[0], m.list));
      EXPECT_EQ(m.docs[k].marks(m.text).value(), m.docs[0].marks(m.text).value());
    }
    // The whole history as one compact increment.
    Document replayed;
    ASSERT_TRUE(replayed.load_incremental(ByteView(m.docs[0].save())));
    const auto everything = replayed.save_incremental();
    Document fresh;
    const auto taken = fresh.load_incremental(ByteView(everything));
    ASSERT_TRUE(taken) << taken.error().report();
    EXPECT_EQ(fresh.heads(), m.docs[0].heads());
    refused_total += m.refused;
  }
  // Makes sure the out-of-order refusal path actually ran.
  EXPECT_GT(refused_total, 0u);  // some arrived before what they name
}

// Increments of several changes each (relayed ones, joined ones), damaged in every bit and cut
// at every byte: each is refused without a trace or rebuilds the very changes sent.
TEST(CompactIncrementDelivery, DamagedIncrementsAreRefusedOrRebuildTheChangesSent) {
  // Replica 2's save is taken before any edits, and replica 0's pending increment is dropped, so
  // `sent` holds just the six steps' changes, from both replicas through merge.
  std::size_t checked = 0;
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    Mesh m(seed);
    // Replicas 0 and 1 edit and exchange; replica 2 keeps its state, then takes 0's increment.
    const auto saved = m.docs[2].save();
    (void)m.docs[0].save_incremental();
    for (int step = 0; step < 6; ++step) {
      const auto who = m.pick(2);
      m.edit(m.docs[who]);
      if (::testing::Test::HasFatalFailure()) return;
      m.docs[who].commit({.time = step});
      ASSERT_TRUE(m.docs[1 - who].merge(m.docs[who]));
    }
    const auto sent = m.docs[0].save_incremental();
    ASSERT_FALSE(sent.empty());
    auto whole = Document::load(ByteView(saved)).value();
    const auto whole_taken = whole.load_incremental(ByteView(sent));
    ASSERT_TRUE(whole_taken) << whole_taken.error().report();
    const auto expected = whole.heads();
    // Cut at a chunk's end, the changes before it are taken: each a change sent.
    const auto cut_is_a_prefix = [&](const Bytes& cut, const std::string& what) {
      auto d = Document::load(ByteView(saved)).value();
      if (!d.load_incremental(ByteView(cut))) return;
      for (const auto& head : d.heads()) EXPECT_TRUE(whole.change_by_hash(head)) << what;
    };
    const auto refused_or_same = [&](const Bytes& damaged, const std::string& what) {
      auto d = Document::load(ByteView(saved)).value();
      const auto heads = d.heads();
      const auto text = d.text(m.text).value();
      const auto taken = d.load_incremental(ByteView(damaged));
      ++checked;
      // Damage that still applies must yield exactly the intact result; otherwise nothing may have
      // changed.
      if (taken && taken->applied > 0) {
        EXPECT_EQ(d.heads(), expected) << what;
      } else {
        EXPECT_EQ(d.heads(), heads) << what;
        EXPECT_EQ(d.text(m.text).value(), text) << what;
      }
    };
    // Every bit of every byte is flipped, and every cut from 0 to size - 1 is tried.
    for (std::size_t at = 0; at < sent.size(); ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        Bytes damaged = sent;
        damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ (1 << bit));
        refused_or_same(damaged, "byte " + std::to_string(at) + " bit " + std::to_string(bit));
      }
      cut_is_a_prefix(Bytes(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(at)),
                      "cut at " + std::to_string(at));
    }
  }
  // Guards against the loops running too few cases to mean anything.
  EXPECT_GT(checked, 1000u);
}

}  // namespace
}  // namespace crdt
