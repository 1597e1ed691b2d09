// Runs: a typed word or a paste held as one insertion, consecutive deletions as one deletion,
// in a change's operations and when the store applies them. The canonical bytes and every
// reading stay exactly what one operation per character gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "runtime/crdt/change.h"
#include "runtime/crdt/document.h"
#include "runtime/crdt/test_delivery.h"

namespace crdt {
namespace {

constexpr std::int64_t kTime = 1'700'000'000'000;

// The changes of incremental bytes in the canonical frame ("KC", length, change bytes).
std::vector<Bytes> canonical_changes(ByteView increment) {
  std::vector<Bytes> out;
  Reader r(increment);
  while (!r.done()) {
    EXPECT_TRUE(r.raw(2));
    const auto len = r.uleb().value();
    const auto body = r.raw(static_cast<std::size_t>(len)).value();
    out.emplace_back(body.begin(), body.end());
  }
  return out;
}

// Alice's document with a text; `edit` then writes one change on a copy, whose canonical bytes
// come back.
struct OneChange {
  Document doc{ActorId::from_string("alice")};
  ObjId text;
  ObjId list;
  Bytes base;

  OneChange() {
    text = doc.put_object(kRoot, "text", ObjType::kText).value();
    list = doc.put_object(kRoot, "list", ObjType::kList).value();
    (void)doc.splice_text(text, 0, 0, "ab");
    doc.commit({.time = kTime});
    base = doc.save();
  }

  Bytes write(const std::function<void(Document&)>& edit) {
    const auto since = doc.heads();
    edit(doc);
    doc.commit({.time = kTime + 1});
    auto changes = canonical_changes(ByteView(doc.save_since(since)));
    EXPECT_EQ(changes.size(), 1u);
    return changes.empty() ? Bytes{} : changes[0];
  }
};

TEST(OperationRuns, AChangeHoldsRunsAndEncodesThemOperationByOperation) {
  struct Case {
    const char* what;
    std::function<void(OneChange&)> edit;
    std::vector<std::uint32_t> runs;  // the decoded change's entries
  };
  const std::vector<Case> cases = {
      {"a paste of multi-byte characters",
       [](OneChange& c) { (void)c.doc.splice_text(c.text, 1, 0, "héllo wörld 🙂"); }, {13}},
      {"words typed one after the other join",
       [](OneChange& c) {
         (void)c.doc.splice_text(c.text, 2, 0, "one ");
         (void)c.doc.splice_text(c.text, 6, 0, "two");
       },
       {7}},
      {"typing backwards stays one operation each",
       [](OneChange& c) {
         for (const char* ch : {"c", "b", "a"}) (void)c.doc.splice_text(c.text, 0, 0, ch);
       },
       {1, 1, 1}},
      {"a deletion of what was typed in a row",
       [](OneChange& c) { (void)c.doc.splice_text(c.text, 0, 2, ""); }, {2}},
      {"a replacement: deletions, then the insertion",
       [](OneChange& c) { (void)c.doc.splice_text(c.text, 0, 2, "xyz"); }, {2, 3}},
      {"a mark between two pastes",
       [](OneChange& c) {
         (void)c.doc.splice_text(c.text, 2, 0, "cd");
         (void)c.doc.mark(c.text, 0, 2, "bold", true, ExpandMark::kAfter);
         (void)c.doc.splice_text(c.text, 4, 0, "ef");
       },
       {2, 1, 2}},
      {"one-character strings inserted into a list in a row",
       [](OneChange& c) {
         const std::vector<ScalarValue> items = {std::string("x"), std::string("y"),
                                                 std::string("zz"), std::string("w")};
         (void)c.doc.splice(c.list, 0, 0, items);
       },
       {2, 1, 1}},
  };
  for (const auto& c : cases) {
    OneChange one;
    const auto bytes = one.write([&](Document&) { c.edit(one); });
    const auto change = decode_change(ByteView(bytes));
    ASSERT_TRUE(change) << c.what;
    std::vector<std::uint32_t> runs;
    for (const auto& op : change->ops) runs.push_back(op.run);
    EXPECT_EQ(runs, c.runs) << c.what;
    EXPECT_EQ(encode_change(*change), bytes) << c.what;

    // Every way a peer receives it reads the same: the change alone, a whole save, compact.
    auto peer = Document::load(ByteView(one.base)).value();
    ASSERT_TRUE(peer.load_incremental(ByteView(one.doc.save_incremental()))) << c.what;
    auto saved = Document::load(ByteView(one.doc.save())).value();
    for (const Document* d : {&peer, &saved}) {
      EXPECT_EQ(d->heads(), one.doc.heads()) << c.what;
      EXPECT_EQ(d->text(one.text).value(), one.doc.text(one.text).value()) << c.what;
      EXPECT_EQ(d->list_items(one.list).value(), one.doc.list_items(one.list).value()) << c.what;
      EXPECT_EQ(d->marks(one.text).value(), one.doc.marks(one.text).value()) << c.what;
      EXPECT_EQ(d->change_by_hash(one.doc.heads()[0])->op_count, change->op_count()) << c.what;
    }
  }
}

// A change after `dep` by "zed" whose operations are `ops` (document `base` holds what they
// refer to), framed as an increment.
Bytes increment_of(const ChangeHash& dep, std::uint64_t start_op, std::vector<Op> ops) {
  Change change;
  change.actors = {ActorId::from_string("zed"), ActorId::from_string("alice")};
  change.seq = 1;
  change.start_op = start_op;
  change.time = kTime;
  change.deps = {dep};
  change.ops = std::move(ops);
  return testing::canonical_increment(ByteView(encode_change(change)));
}

TEST(OperationRuns, ARunThatFailsHalfWayLeavesNoTrace) {
  OneChange one;
  (void)one.doc.splice_text(one.text, 2, 0, "cdefgh");  // alice's counters 5 to 10
  one.doc.commit({.time = kTime});
  const auto head = one.doc.heads()[0];
  const OpRef text_ref{1, 1};

  // Deletions of alice's 7 to 12: 7 to 10 exist, 11 does not.
  std::vector<Op> deletions;
  for (std::uint64_t c = 7; c <= 12; ++c) {
    Op op;
    op.action = OpAction::kDelete;
    op.obj = text_ref;
    op.elem = OpRef{c, 1};
    deletions.push_back(op);
  }
  // A paste after "h" (alice's 10), then an insertion after an element nobody wrote.
  std::vector<Op> insertions;
  for (std::uint64_t k = 0; k < 5; ++k) {
    Op op;
    op.insert = true;
    op.obj = text_ref;
    op.elem = k == 0 ? OpRef{10, 1} : OpRef{100 + k - 1, 0};
    op.value = std::string(1, static_cast<char>('p' + k));
    insertions.push_back(op);
  }
  Op stray = insertions.back();
  stray.elem = OpRef{999, 1};
  insertions.push_back(stray);

  for (const auto& ops : {deletions, insertions}) {
    auto peer = Document::load(ByteView(one.doc.save())).value();
    const auto refused = peer.load_incremental(ByteView(increment_of(head, 100, ops)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), kelp::ErrorCode::kMalformed);
    EXPECT_EQ(peer.text(one.text).value(), "abcdefgh");
    EXPECT_EQ(peer.heads(), one.doc.heads());
    // What it holds is whole: the paste goes in and out again as for a fresh replica.
    ASSERT_TRUE(peer.splice_text(one.text, 8, 0, "ij"));
    ASSERT_TRUE(peer.splice_text(one.text, 3, 4, ""));
    peer.commit();
    EXPECT_EQ(peer.text(one.text).value(), "abchij");
    auto again = Document::load(ByteView(peer.save())).value();
    EXPECT_EQ(again.text(one.text).value(), "abchij");
  }
}

TEST(OperationRuns, ARolledBackPasteIsGoneWhileOtherWritesStay) {
  OneChange one;
  ASSERT_TRUE(one.doc.splice_text(one.text, 2, 0, std::string(5000, 'x')));
  ASSERT_TRUE(one.doc.splice_text(one.text, 0, 1, ""));
  EXPECT_EQ(one.doc.pending_ops(), 5001u);
  one.doc.rollback();
  EXPECT_EQ(one.doc.pending_ops(), 0u);
  EXPECT_EQ(one.doc.text(one.text).value(), "ab");

  // The same counters are taken again, and a peer reads what was committed.
  ASSERT_TRUE(one.doc.splice_text(one.text, 1, 0, "-"));
  one.doc.commit();
  EXPECT_EQ(one.doc.change_by_hash(one.doc.heads()[0])->start_op, 5u);
  auto peer = Document::load(ByteView(one.base)).value();
  ASSERT_TRUE(peer.load_incremental(ByteView(one.doc.save_incremental())));
  EXPECT_EQ(peer.text(one.text).value(), "a-b");
}

TEST(OperationRuns, ALongPasteKeptPackedIsServedAsItsCanonicalBytes) {
  OneChange one;
  std::string paste;
  for (int i = 0; i < 700; ++i) paste += i % 3 == 0 ? "wörd " : "text ";
  const auto before = one.doc.heads();
  ASSERT_TRUE(one.doc.splice_text(one.text, 1, 0, paste));
  one.doc.commit({.time = kTime + 5});
  ASSERT_TRUE(one.doc.splice_text(one.text, 100, 1500, ""));
  one.doc.commit({.time = kTime + 6});
  const auto canonical = one.doc.save_since(before);

  auto by_compact = Document::load(ByteView(one.base)).value();
  ASSERT_TRUE(by_compact.load_incremental(ByteView(one.doc.save_incremental())));
  auto by_canonical = Document::load(ByteView(one.base)).value();
  ASSERT_TRUE(by_canonical.load_incremental(ByteView(canonical)));
  auto by_merge = Document::load(ByteView(one.base)).value();
  ASSERT_TRUE(by_merge.merge(one.doc));
  auto by_save = Document::load(ByteView(one.doc.save())).value();
  for (Document* d : {&by_compact, &by_canonical, &by_merge, &by_save}) {
    EXPECT_EQ(d->heads(), one.doc.heads());
    EXPECT_EQ(d->text(one.text).value(), one.doc.text(one.text).value());
    // What each serves again is the very bytes the writer hashed.
    EXPECT_EQ(d->save_since(before), canonical);
    auto again = Document::load(ByteView(d->save())).value();
    EXPECT_EQ(again.heads(), one.doc.heads());
  }
}

TEST(OperationRunsDeathTest, EncodingARunThatDoesNotHoldWhatItSaysAborts) {
  const auto run = [](std::uint32_t n, ScalarValue value, std::vector<OpRef> pred = {}) {
    Op op;
    op.insert = std::holds_alternative<std::string>(value);
    op.action = op.insert ? OpAction::kPut : OpAction::kDelete;
    op.obj = OpRef{1, 0};
    op.elem = OpRef{2, 0};
    op.value = std::move(value);
    op.pred = std::move(pred);
    op.run = n;
    return op;
  };
  const std::vector<std::pair<const char*, Op>> cases = {
      {"fewer characters than the run", run(3, std::string("a"))},
      {"text that is not UTF-8", run(3, std::string("\xff\xff\xff"))},
      {"no operation at all", run(0, std::string("a"))},
      {"deletions naming another element", run(2, Null{}, {OpRef{9, 0}})},
  };
  for (const auto& [what, op] : cases) {
    Change change;
    change.actors = {ActorId::from_string("alice")};
    change.seq = 1;
    change.start_op = 5;
    change.ops = {op};
    EXPECT_DEATH((void)encode_change(change), "") << what;
  }
}

}  // namespace
}  // namespace crdt

namespace crdt {
namespace {

// Replicas paste long runs and, before they hear of each other's, type, delete and mark inside
// them; the runs are split wherever another replica's edit lands. Delivered shuffled and twice,
// everything converges, is what replaying each history builds, and survives save and load.
class SplitRuns {
 public:
  explicit SplitRuns(std::uint64_t seed) : rng_(seed) {
    Document first(ActorId::from_string("r0"));
    text_ = first.put_object(kRoot, "text", ObjType::kText).value();
    (void)first.splice_text(text_, 0, 0, "0123456789");
    first.commit({.time = kTime});
    const auto saved = first.save();
    for (int r = 0; r < 3; ++r) {
      docs_.push_back(Document::load(ByteView(saved)).value());
      docs_.back().set_actor(ActorId::from_string("r" + std::to_string(r)));
      (void)docs_.back().save_incremental();
    }
  }

  // Each replica writes a few changes unseen by the others, then everything is delivered.
  void round() {
    std::vector<Bytes> sent;
    for (auto& doc : docs_) {
      for (int k = 0; k < 4; ++k) {
        edit(doc);
        doc.commit({.time = kTime});
        for (auto& change : canonical_changes(ByteView(doc.save_incremental(IncrementForm::kCanonical)))) {
          sent.push_back(testing::canonical_increment(ByteView(change)));
        }
      }
    }
    for (auto& doc : docs_) testing::deliver_shuffled(sent, doc, rng_);
  }

  static std::vector<ChangeHash> sorted(std::vector<ChangeHash> heads) {
    std::ranges::sort(heads);
    return heads;
  }

  void check() {
    const auto text = docs_[0].text(text_).value();
    const auto marks = docs_[0].marks(text_).value();
    for (auto& doc : docs_) {
      EXPECT_EQ(sorted(doc.heads()), sorted(docs_[0].heads()));
      EXPECT_EQ(doc.text(text_).value(), text);
      EXPECT_EQ(doc.marks(text_).value(), marks);
      const auto verified = doc.verify();
      EXPECT_TRUE(verified) << verified.error().report();
      auto loaded = Document::load(ByteView(doc.save()));
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->text(text_).value(), text);
    }
  }

 private:
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : rng_() % n; }

  std::string letters(std::size_t n) {
    const auto from = pick(26);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('a' + (from + i) % 26));
    return out;
  }

  void edit(Document& doc) {
    const auto length = doc.length(text_).value();
    const auto at = pick(length + 1);
    switch (pick(4)) {
      case 0:  // a paste, sometimes long, of letters in turn (so that any misplaced one shows)
        ASSERT_TRUE(doc.splice_text(text_, at, 0, letters(1 + pick(300))));
        break;
      case 1:  // a word typed into what is there, one character a call
        for (std::size_t i = 0; i < 1 + pick(6); ++i) {
          ASSERT_TRUE(doc.splice_text(text_, at + i, 0, std::string(1, 'A' + static_cast<char>(i))));
        }
        break;
      case 2:  // a deletion across whatever runs lie there
        ASSERT_TRUE(doc.splice_text(text_, at, std::min(length - std::min(at, length), 1 + pick(40)), ""));
        break;
      default:
        if (length > 1) {
          const auto start = pick(length - 1);
          ASSERT_TRUE(doc.mark(text_, start, start + 1 + pick(length - start - 1), "b", true,
                               ExpandMark::kAfter));
        }
    }
  }

  std::mt19937 rng_;
  std::vector<Document> docs_;
  ObjId text_;
};

TEST(OperationRuns, LongRunsSplitByConcurrentEditsConverge) {
  std::vector<std::uint64_t> seeds;
  if (const char* fixed = std::getenv("KELP_SEED")) {
    seeds.push_back(std::strtoull(fixed, nullptr, 10));
  } else {
    std::random_device rd;
    for (int i = 0; i < 4; ++i) seeds.push_back(rd());
  }
  for (auto seed : seeds) {
    SCOPED_TRACE("KELP_SEED=" + std::to_string(seed));
    SplitRuns world(seed);
    for (int round = 0; round < 6; ++round) {
      world.round();
      if (HasFatalFailure()) return;
      world.check();
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace crdt
