/*
 * Drives the document through its public calls and checks what they return, with single documents
 * and with two replicas that share a first change. Writes, text splicing, commits and save and
 * load are checked first. Then come concurrent edits merged both ways, and incremental loads that
 * wait for dependencies or skip ahead. Refused merges and batches must leave heads and values
 * untouched. The last tests cover saves between versions, change metadata, attribution, marks,
 * multi-value registers and the error codes of bad calls.
 */
#include "runtime/crdt/document.h"

#include <gtest/gtest.h>

#include <tuple>

#include "runtime/crdt/change.h"
#include "runtime/crdt/test_delivery.h"

namespace crdt {
namespace {

// `from_string` takes the string's bytes as the id, so "a" shows as hex "61" below.
ActorId actor(std::string_view name) { return ActorId::from_string(name); }

TEST(Document, MapPutGetAndTypes) {
  Document doc(actor("a"));
  ASSERT_TRUE(doc.put(kRoot, "title", std::string("Brief")));
  ASSERT_TRUE(doc.put(kRoot, "n", std::int64_t{-3}));
  auto text = doc.put_object(kRoot, "body", ObjType::kText);
  ASSERT_TRUE(text);
  // Two puts and one object creation, still uncommitted; the splices come later.
  EXPECT_EQ(doc.pending_ops(), 3u);
  // Keys come back sorted, not in the order they were written.
  EXPECT_EQ(doc.keys(kRoot).value(), (std::vector<std::string>{"body", "n", "title"}));
  EXPECT_EQ(std::get<ScalarValue>(*doc.get(kRoot, "title").value()), ScalarValue(std::string("Brief")));
  EXPECT_EQ(doc.object_type(*text).value(), ObjType::kText);
  ASSERT_TRUE(doc.splice_text(*text, 0, 0, "héllo wörld"));
  // Offsets count characters: position 5 is the space after "héllo" even though "é" is two bytes,
  // and that one character is replaced by ", ".
  ASSERT_TRUE(doc.splice_text(*text, 5, 1, ", "));
  EXPECT_EQ(doc.text(*text).value(), "héllo, wörld");
  EXPECT_EQ(doc.length(*text).value(), 12u);
  auto hash = doc.commit({.message = "first", .time = 1000});
  ASSERT_TRUE(hash);
  EXPECT_EQ(doc.heads(), std::vector<ChangeHash>{*hash});
  // Nothing is pending after the first commit, so a second commit makes no change.
  EXPECT_FALSE(doc.commit());
  const auto changes = doc.changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].message, "first");
  EXPECT_EQ(changes[0].time, 1000);
  EXPECT_EQ(changes[0].actor.to_hex(), "61");
}

TEST(Document, EnsureObjectKeepsAnObjectOfItsTypeAndReplacesAnythingElse) {
  Document doc(ActorId::from_string("a"));
  auto made = doc.ensure_object(kRoot, "items", ObjType::kList);
  ASSERT_TRUE(made);
  // An object of the asked type already at the key is returned as it is, with no new operation.
  auto again = doc.ensure_object(kRoot, "items", ObjType::kList);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *made);
  // A different type, or a scalar as at "title", is replaced by a new object with a new id.
  auto as_map = doc.ensure_object(kRoot, "items", ObjType::kMap);
  ASSERT_TRUE(as_map);
  EXPECT_NE(*as_map, *made);
  EXPECT_EQ(doc.object_type(*as_map).value(), ObjType::kMap);
  ASSERT_TRUE(doc.put(kRoot, "title", std::string("Brief")));
  auto over_scalar = doc.ensure_object(kRoot, "title", ObjType::kText);
  ASSERT_TRUE(over_scalar);
  EXPECT_EQ(doc.object_type(*over_scalar).value(), ObjType::kText);
}

TEST(Document, SaveLoadRoundTrip) {
  Document doc(actor("a"));
  auto text = doc.put_object(kRoot, "t", ObjType::kText).value();
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "hello"));
  doc.commit();
  ASSERT_TRUE(doc.splice_text(text, 5, 0, " world"));
  ASSERT_TRUE(doc.mark(text, 0, 5, "bold", true, ExpandMark::kAfter));
  doc.commit();
  // The default load takes the saved state; heads, text and marks must come out as they were,
  // including a mark that expands after its end.
  auto saved = doc.save();
  auto loaded = Document::load(ByteView(saved));
  ASSERT_TRUE(loaded) << loaded.error().report();
  EXPECT_EQ(loaded->heads(), doc.heads());
  EXPECT_EQ(loaded->text(text).value(), "hello world");
  EXPECT_EQ(loaded->marks(text).value(), doc.marks(text).value());
}

}  // namespace
}  // namespace crdt

namespace crdt {
namespace {

// Two documents that share a genesis, as replicas of one room do.
struct Pair {
  Document a{ActorId::from_string("alice")};
  Document b{ActorId::from_string("bob")};
  ObjId text;

  // The second replica starts from a save of the first's genesis commit, so both share that root
  // change and the text object's id.
  Pair() {
    text = a.put_object(kRoot, "text", ObjType::kText).value();
    a.commit({.time = 0});
    const auto saved = a.save();
    b = Document::load(ByteView(saved)).value();
    // Loading replaced the whole document, actor included, so each replica takes its own actor
    // again.
    b.set_actor(ActorId::from_string("bob"));
  }
  // Merging both ways leaves both replicas with the same changes.
  void sync() {
    ASSERT_TRUE(a.merge(b));
    ASSERT_TRUE(b.merge(a));
  }
};

TEST(Sequence, ConcurrentRunsAtOnePlaceDoNotInterleave) {
  struct Case {
    const char* name;
    bool backwards;  // typed by inserting each character before the previous one
  };
  for (auto c : {Case{"forwards", false}, Case{"backwards", true}}) {
    Pair p;
    ASSERT_TRUE(p.a.splice_text(p.text, 0, 0, "[]"));
    p.a.commit();
    p.sync();
    for (char ch : std::string("abcd")) {
      // Forwards, each character goes after the previous one (positions 1 to 4). Backwards, each
      // goes at 1, ahead of the previous one, so "abcd" reads "dcba".
      const std::size_t at = c.backwards ? 1 : 1 + static_cast<std::size_t>(ch - 'a');
      ASSERT_TRUE(p.a.splice_text(p.text, at, 0, std::string(1, ch)));
      // The other replica types w, x, y, z at the same places at the same time.
      ASSERT_TRUE(p.b.splice_text(p.text, at, 0, std::string(1, static_cast<char>(ch - 'a' + 'w'))));
      p.a.commit();
      p.b.commit();
    }
    p.sync();
    const auto text = p.a.text(p.text).value();
    EXPECT_EQ(text, p.b.text(p.text).value()) << c.name;
    const std::string mine = c.backwards ? "dcba" : "abcd";
    const std::string theirs = c.backwards ? "zyxw" : "wxyz";
    // Each run must stay whole; only the order of the two runs may differ between runs, not
    // between replicas.
    EXPECT_TRUE(text == "[" + mine + theirs + "]" || text == "[" + theirs + mine + "]")
        << c.name << ": " << text;
  }
}

TEST(History, SecondRootIsRefusedAndNothingChanges) {
  Pair p;
  // A document with its own first change has a root of its own, so merging it would give two
  // roots.
  Document stranger(ActorId::from_string("carol"));
  ASSERT_TRUE(stranger.put(kRoot, "x", std::int64_t{1}));
  stranger.commit();
  const auto heads = p.a.heads();
  auto merged = p.a.merge(stranger);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().code(), kelp::ErrorCode::kConflict);
  EXPECT_EQ(p.a.heads(), heads);
  auto loaded = p.a.load_incremental(ByteView(stranger.save()));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code(), kelp::ErrorCode::kConflict);
  EXPECT_EQ(p.a.heads(), heads);
  // The refused load changed no value either: the stranger's key is not visible.
  EXPECT_FALSE(p.a.get(kRoot, "x").value());
}

TEST(History, ReusedSequenceNumberIsRefused) {
  Pair p;
  // Two documents writing as one actor from the same state make two different changes with the
  // same sequence number: the second must not merge.
  Document twin = Document::load(ByteView(p.a.save())).value();
  twin.set_actor(ActorId::from_string("alice"));
  ASSERT_TRUE(p.a.splice_text(p.text, 0, 0, "one"));
  p.a.commit();
  ASSERT_TRUE(twin.splice_text(p.text, 0, 0, "two"));
  twin.commit();
  const auto heads = p.a.heads();
  auto merged = p.a.merge(twin);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().code(), kelp::ErrorCode::kConflict);
  EXPECT_EQ(p.a.heads(), heads);
  EXPECT_EQ(p.a.text(p.text).value(), "one");
}

TEST(History, ChangesWaitForTheirDependencies) {
  Pair p;
  // Each increment holds only the changes made since the previous one: `inc1` has "x" and `inc2`
  // has "y".
  ASSERT_TRUE(p.a.splice_text(p.text, 0, 0, "x"));
  const auto first = p.a.commit().value();
  const auto inc1 = p.a.save_incremental(IncrementForm::kCanonical);
  ASSERT_TRUE(p.a.splice_text(p.text, 1, 0, "y"));
  p.a.commit();
  const auto inc2 = p.a.save_incremental(IncrementForm::kCanonical);
  (void)p.b.save_incremental();

  auto report = p.b.load_incremental(ByteView(inc2));
  ASSERT_TRUE(report);
  // "y" depends on "x", which this replica lacks, so it is queued, and `missing_deps` names that
  // change.
  EXPECT_EQ(report->applied, 0u);
  EXPECT_EQ(report->queued, 1u);
  EXPECT_EQ(p.b.missing_deps({}), std::vector<ChangeHash>{first});
  EXPECT_EQ(p.b.text(p.text).value(), "");

  report = p.b.load_incremental(ByteView(inc1));
  ASSERT_TRUE(report);
  // Once "x" arrives, the queued "y" applies with it: two changes in one load.
  EXPECT_EQ(report->applied, 2u);
  EXPECT_EQ(report->queued, 0u);
  EXPECT_EQ(p.b.text(p.text).value(), "xy");
  EXPECT_EQ(p.b.heads(), p.a.heads());

  // Delivered again, nothing happens.
  report = p.b.load_incremental(ByteView(inc2));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->applied, 0u);
  // The peer's changes moved the mark after they were taken once.
  EXPECT_FALSE(p.b.save_incremental().empty());
  EXPECT_TRUE(p.b.save_incremental().empty());
}

// A replica that takes changes in and forwards nothing moves its mark without encoding them; what
// it sends next is its own change alone, also after a trusting load whose history is not read.
TEST(History, SkippedIncrementsAreNotSentLater) {
  Pair p;
  // A save holding only the genesis, used later as a peer that lacks the peer's change.
  const auto base = p.a.save();
  ASSERT_TRUE(p.a.splice_text(p.text, 0, 0, "peer"));
  p.a.commit();
  ASSERT_TRUE(p.b.load_incremental(ByteView(p.a.save_incremental())));
  auto loaded = Document::load(ByteView(p.b.save()));
  ASSERT_TRUE(loaded);
  // The same check runs on the live replica and on a copy loaded by trusting its saved state.
  for (Document* doc : {&p.b, &*loaded}) {
    doc->skip_incremental();
    doc->set_actor(ActorId::from_string(doc == &p.b ? "bob" : "cal"));
    ASSERT_TRUE(doc->splice_text(p.text, 0, 0, "mine "));
    doc->commit();
    // Sent to a peer that lacks the peer's change: only the replica's own arrives, and waits.
    Document holder = Document::load(ByteView(base)).value();
    const auto report =
        holder.load_incremental(ByteView(doc->save_incremental(IncrementForm::kCanonical)));
    ASSERT_TRUE(report);
    // The replica's own change depends on the peer's change, which the holder lacks, so it waits
    // in the queue.
    EXPECT_EQ(report->applied, 0u);
    EXPECT_EQ(report->queued, 1u);
  }
}

// A change after `dep` that decodes but cannot apply: a put into an object that does not exist.
Bytes unappliable_change(const ChangeHash& dep, std::uint64_t start_op) {
  // Actor "zed" with its first change, depending on `dep`; its operation names object 999, which
  // no document here holds.
  Change change;
  change.actors = {ActorId::from_string("zed")};
  change.seq = 1;
  change.start_op = start_op;
  change.deps = {dep};
  Op op;
  op.obj = OpRef{999, 0};
  op.key = "x";
  change.ops = {op};
  return testing::canonical_increment(ByteView(encode_change(change)));
}

TEST(History, RefusedBatchLeavesEveryRegisterAsItWas) {
  Pair p;
  ASSERT_TRUE(p.a.put(kRoot, "k", std::int64_t{1}));
  ASSERT_TRUE(p.a.put(kRoot, "n", Counter{10}));
  ASSERT_TRUE(p.a.put(kRoot, "gone", std::string("soon")));
  const auto list = p.a.put_object(kRoot, "l", ObjType::kList).value();
  ASSERT_TRUE(p.a.insert(list, 0, std::string("i")));
  p.a.commit();
  p.sync();
  // Concurrent values in a key and in a list element.
  ASSERT_TRUE(p.a.put(kRoot, "k", std::int64_t{2}));
  ASSERT_TRUE(p.b.put(kRoot, "k", std::int64_t{3}));
  ASSERT_TRUE(p.a.put(list, 0, std::string("a")));
  ASSERT_TRUE(p.b.put(list, 0, std::string("b")));
  p.a.commit();
  p.b.commit();
  p.sync();
  // What a refused load must not change: the root's keys, every value of "k", every value of the
  // list's element, and the counter.
  const auto state = [&](const Document& d) {
    return std::tuple{d.keys(kRoot).value(), d.get_all(kRoot, "k").value(),
                      d.get_all(list, 0).value(), d.get(kRoot, "n").value()};
  };
  const auto before = state(p.a);
  // Each register holds two concurrent values before the batch.
  ASSERT_EQ(std::get<1>(before).size(), 2u);
  ASSERT_EQ(std::get<2>(before).size(), 2u);

  // Bob overwrites both values of each, counts, and deletes; a change after his cannot apply.
  ASSERT_TRUE(p.b.put(kRoot, "k", std::int64_t{4}));
  ASSERT_TRUE(p.b.put(list, 0, std::string("c")));
  ASSERT_TRUE(p.b.increment(kRoot, "n", 5));
  ASSERT_TRUE(p.b.delete_key(kRoot, "gone"));
  const auto bob = p.b.commit().value();
  // Bob's change as bytes from Alice's heads. The bad change depends on it, so within one load it
  // applies after Bob's, and its failure must undo his too.
  auto batch = p.b.save_since(p.a.heads());
  const auto bad = unappliable_change(bob, 1000);
  batch.insert(batch.end(), bad.begin(), bad.end());

  const auto loaded = p.a.load_incremental(ByteView(batch));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code(), kelp::ErrorCode::kMalformed);
  EXPECT_EQ(state(p.a), before);
  // Without the bad change, the same changes apply and both replicas agree.
  ASSERT_TRUE(p.a.load_incremental(ByteView(p.b.save_since(p.a.heads()))));
  EXPECT_EQ(state(p.a), state(p.b));
}

// A document as it was at some heads, and what two versions differ by, with concurrent
// branches: the one not asked for stays out.
TEST(History, SavesTheChangesBetweenTwoVersions) {
  Pair p;
  ASSERT_TRUE(p.a.splice_text(p.text, 0, 0, "one"));
  const auto first = p.a.commit({.time = 1}).value();
  ASSERT_TRUE(p.b.splice_text(p.text, 0, 0, "bob "));
  const auto bobs = p.b.commit({.time = 1}).value();
  ASSERT_TRUE(p.a.splice_text(p.text, 3, 0, " two"));
  const auto second = p.a.commit({.time = 2}).value();
  p.sync();

  // Loads everything from the start up to `heads` into an empty document; "(none)" would mean the
  // text object is missing.
  const auto at = [&](std::vector<ChangeHash> heads) {
    Document d;
    const auto loaded = d.load_incremental(ByteView(p.a.save_between({}, heads)));
    EXPECT_TRUE(loaded);
    return d.text(p.text).value_or("(none)");
  };
  EXPECT_EQ(at({first}), "one");
  EXPECT_EQ(at({second}), "one two");
  // Only the genesis and Bob's branch: Alice's concurrent text stays out.
  EXPECT_EQ(at({bobs}), "bob ");
  EXPECT_EQ(at(p.a.heads()), p.a.text(p.text).value());

  // From `first` to `second` is the one change; from `second` to itself, nothing.
  const std::vector<ChangeHash> from{first}, to{second};
  Document d;
  ASSERT_TRUE(d.load_incremental(ByteView(p.a.save_between({}, from))));
  const auto report = d.load_incremental(ByteView(p.a.save_between(from, to)));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->applied_hashes, to);
  // From a version to itself nothing is saved at all.
  EXPECT_TRUE(p.a.save_between(to, to).empty());
}

TEST(History, ListsChangesWithTheirMetadataAndLooksThemUp) {
  Pair p;
  ASSERT_TRUE(p.b.splice_text(p.text, 0, 0, "hi"));
  const auto hash = p.b.commit({.message = "greet", .time = 42}).value();
  const auto info = p.b.change_by_hash(hash);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->actor.to_hex(), ActorId::from_string("bob").to_hex());
  EXPECT_EQ(info->seq, 1u);
  EXPECT_EQ(info->message, "greet");
  EXPECT_EQ(info->time, 42);
  // Bob's change followed only the genesis, which is all Alice's heads hold, since her replica has
  // no change after it.
  EXPECT_EQ(info->deps, p.a.heads());
  EXPECT_EQ(p.b.changes_since(p.a.heads()).size(), 1u);
  // The genesis and Bob's change; Alice never received his, so she cannot look it up.
  EXPECT_EQ(p.b.changes().size(), 2u);
  EXPECT_FALSE(p.a.change_by_hash(hash));
}

TEST(Text, AttributionNamesTheActorsOfVisibleCharacters) {
  Pair p;
  ASSERT_TRUE(p.a.splice_text(p.text, 0, 0, "hello"));
  p.a.commit();
  p.sync();
  ASSERT_TRUE(p.b.splice_text(p.text, 5, 0, " bob"));
  p.b.commit();
  p.sync();
  EXPECT_EQ(p.a.attribution(p.text, 0, 5).value(), std::vector<ActorId>{ActorId::from_string("alice")});
  EXPECT_EQ(p.a.attribution(p.text, 5, 9).value(), std::vector<ActorId>{ActorId::from_string("bob")});
  EXPECT_EQ(p.a.attribution(p.text, 0, 9).value().size(), 2u);
  // The text has 9 visible characters, so an end of 12 is refused.
  EXPECT_EQ(p.a.attribution(p.text, 3, 12).error().code(), kelp::ErrorCode::kInvalidArgument);
}

TEST(Text, MarksGrowAtTheEdgesTheyExpandAt) {
  struct Case {
    ExpandMark expand;
    std::size_t start, end;  // of the mark after "X" is typed at 1 and at 4 around "bcd"
  };
  for (auto c : {Case{ExpandMark::kNone, 2, 5}, Case{ExpandMark::kBefore, 1, 5},
                 Case{ExpandMark::kAfter, 2, 6}, Case{ExpandMark::kBoth, 1, 6}}) {
    Pair p;
    ASSERT_TRUE(p.a.splice_text(p.text, 0, 0, "abcde"));
    // Marks "bcd" at [1,4). The X at 4 tests the end edge, then the X at 1 tests the start edge
    // and shifts everything by one. After kAfter's end grows to 5, it moves to [2,6).
    ASSERT_TRUE(p.a.mark(p.text, 1, 4, "bold", true, c.expand));
    ASSERT_TRUE(p.a.splice_text(p.text, 4, 0, "X"));
    ASSERT_TRUE(p.a.splice_text(p.text, 1, 0, "X"));
    const auto marks = p.a.marks(p.text).value();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].start, c.start) << static_cast<int>(c.expand);
    EXPECT_EQ(marks[0].end, c.end) << static_cast<int>(c.expand);
  }
}

TEST(Text, LaterMarkWinsAndUnmarkClears) {
  Pair p;
  ASSERT_TRUE(p.a.splice_text(p.text, 0, 0, "abcdef"));
  ASSERT_TRUE(p.a.mark(p.text, 0, 6, "link", std::string("x"), ExpandMark::kNone));
  ASSERT_TRUE(p.a.mark(p.text, 2, 4, "link", std::string("y"), ExpandMark::kNone));
  // The later "y" wins over "x" on [2,4), and unmarking [5,6) cuts the end of "x" off.
  ASSERT_TRUE(p.a.unmark(p.text, 5, 6, "link", ExpandMark::kNone));
  EXPECT_EQ(p.a.marks(p.text).value(),
            (std::vector<Mark>{{"link", std::string("x"), 0, 2},
                               {"link", std::string("y"), 2, 4},
                               {"link", std::string("x"), 4, 5}}));
}

TEST(Values, ConcurrentPutsKeepEveryValueInOneOrder) {
  Pair p;
  ASSERT_TRUE(p.a.put(kRoot, "k", std::string("from a")));
  ASSERT_TRUE(p.b.put(kRoot, "k", std::string("from b")));
  ASSERT_TRUE(p.a.put(kRoot, "n", Counter{10}));
  p.a.commit();
  p.b.commit();
  p.sync();
  ASSERT_TRUE(p.a.increment(kRoot, "n", 5));
  ASSERT_TRUE(p.b.increment(kRoot, "n", -2));
  p.a.commit();
  p.b.commit();
  p.sync();
  EXPECT_EQ(p.a.get_all(kRoot, "k").value(), p.b.get_all(kRoot, "k").value());
  EXPECT_EQ(p.a.get_all(kRoot, "k").value().size(), 2u);
  EXPECT_EQ(p.a.get(kRoot, "k").value(), p.b.get(kRoot, "k").value());
  // The counter is 10, plus 5 from one replica and minus 2 from the other, which gives 13 on both.
  EXPECT_EQ(std::get<ScalarValue>(*p.b.get(kRoot, "n").value()), ScalarValue(Counter{13}));
  // Who wrote what a key holds: both writers of the concurrent values, the counter's creator.
  const auto both =
      std::vector<ActorId>{ActorId::from_string("alice"), ActorId::from_string("bob")};
  EXPECT_EQ(p.a.writers(kRoot, "k").value(), both);
  // Increments add no writer: only the actor that set the counter is named.
  EXPECT_EQ(p.b.writers(kRoot, "n").value(), std::vector<ActorId>{ActorId::from_string("alice")});
  EXPECT_TRUE(p.a.writers(kRoot, "nothing").value().empty());
  ASSERT_TRUE(p.b.put(kRoot, "k", std::string("b wins")));
  p.b.commit();
  p.sync();
  // An overwrite seen by both replicas replaces both concurrent values, leaving one writer.
  EXPECT_EQ(p.a.writers(kRoot, "k").value(), std::vector<ActorId>{ActorId::from_string("bob")});
}

TEST(Errors, BadWritesAreRefusedWithCodes) {
  Document doc(ActorId::from_string("a"));
  const auto list = doc.put_object(kRoot, "l", ObjType::kList).value();
  const auto text = doc.put_object(kRoot, "t", ObjType::kText).value();
  struct Case {
    const char* what;
    kelp::Result<void> result;
    kelp::ErrorCode code;
  };
  // Each call runs as the array is built, before anything is checked.
  const Case cases[] = {
      {"insert past the end", doc.insert(list, 1, Null{}), kelp::ErrorCode::kInvalidArgument},
      {"key on a list", doc.put(list, "k", Null{}), kelp::ErrorCode::kInvalidArgument},
      {"splice past the end", doc.splice_text(text, 0, 1, ""), kelp::ErrorCode::kInvalidArgument},
      {"invalid UTF-8", doc.splice_text(text, 0, 0, "\xff"), kelp::ErrorCode::kInvalidArgument},
      {"empty mark", doc.mark(text, 0, 0, "b", true, ExpandMark::kNone), kelp::ErrorCode::kInvalidArgument},
      {"increment without counter", doc.increment(kRoot, "l", 1), kelp::ErrorCode::kInvalidArgument},
      {"unknown object", doc.put(ObjId{999, 0}, "k", Null{}), kelp::ErrorCode::kNotFound},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().code(), c.code) << c.what;
  }
  // Only the two objects made above are pending: no refused write left an operation behind.
  EXPECT_EQ(doc.pending_ops(), 2u);
  EXPECT_EQ(Document::load(as_bytes("nonsense")).error().code(), kelp::ErrorCode::kMalformed);
  ASSERT_TRUE(doc.put(kRoot, "x", Null{}));
  // With a write pending, even an empty incremental load is expected to fail with kConflict.
  EXPECT_EQ(doc.load_incremental({}).error().code(), kelp::ErrorCode::kConflict);
}

}  // namespace
}  // namespace crdt
