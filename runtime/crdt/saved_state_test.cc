// Whole saves carry the document's state beside its history: a trusting load reads the state and
// decodes the history only when it is needed; a verifying load (or `verify`) replays the history
// and refuses a state that disagrees with it.
#include <gtest/gtest.h>

#include "runtime/crdt/document.h"
#include "runtime/crdt/internal/columns.h"
#include "runtime/crdt/internal/document_impl.h"
#include "runtime/crdt/internal/op_store.h"

namespace crdt {
namespace {

using kelp::ErrorCode;

// Two actors edit a map, a list holding objects, a text with marks and a counter, concurrently,
// then merge: tombstones, concurrent values, nested objects and orphaned ones all end up in the
// state.
Document edited_by_two() {
  Document a(ActorId::from_string("alice"));
  const auto text = a.put_object(kRoot, "text", ObjType::kText).value();
  const auto list = a.put_object(kRoot, "list", ObjType::kList).value();
  EXPECT_TRUE(a.put(kRoot, "count", Counter{1}));
  EXPECT_TRUE(a.splice_text(text, 0, 0, "hello wörld"));
  EXPECT_TRUE(a.insert(list, 0, std::int64_t{1}));
  a.commit({.time = 1});
  auto b = Document::load(ByteView(a.save())).value();
  b.set_actor(ActorId::from_string("bob"));

  EXPECT_TRUE(a.splice_text(text, 5, 1, ", dear"));
  EXPECT_TRUE(a.mark(text, 0, 5, "bold", true, ExpandMark::kAfter));
  EXPECT_TRUE(a.put(kRoot, "title", std::string("A")));
  const auto nested = a.insert_object(list, 1, ObjType::kMap).value();
  EXPECT_TRUE(a.put(nested, "k", 2.5));
  EXPECT_TRUE(a.increment(kRoot, "count", 4));
  a.commit({.time = 2});

  EXPECT_TRUE(b.splice_text(text, 0, 1, "J"));
  EXPECT_TRUE(b.splice_text(text, 11, 0, "!"));
  EXPECT_TRUE(b.put(kRoot, "title", std::string("B")));
  EXPECT_TRUE(b.put_object(kRoot, "gone", ObjType::kMap));
  EXPECT_TRUE(b.put(kRoot, "gone", Null{}));  // leaves an object no key holds
  EXPECT_TRUE(b.unmark(text, 2, 4, "bold", ExpandMark::kNone));
  EXPECT_TRUE(b.delete_index(list, 0));
  b.commit({.time = 3});
  EXPECT_TRUE(a.merge(b));
  return a;
}

struct Reading {
  std::string text;
  std::vector<Mark> marks;
  std::vector<Value> titles, list;
  std::optional<Value> count;
  std::vector<std::string> keys;
  friend bool operator==(const Reading&, const Reading&) = default;
};

ObjId object_at(const Document& doc, std::string_view key) {
  return std::get<ObjectRef>(*doc.get(kRoot, key).value()).id;
}

Reading read(const Document& doc) {
  const auto text = object_at(doc, "text");
  const auto list = object_at(doc, "list");
  return {doc.text(text).value(), doc.marks(text).value(), doc.get_all(kRoot, "title").value(),
          doc.list_items(list).value(), doc.get(kRoot, "count").value(), doc.keys(kRoot).value()};
}

TEST(SavedState, ATrustingLoadReadsTheStateAndDecodesTheHistoryOnlyWhenNeeded) {
  auto original = edited_by_two();
  const auto saved = original.save();
  auto loaded = Document::load(ByteView(saved)).value();
  EXPECT_EQ(read(loaded), read(original));
  EXPECT_EQ(loaded.heads(), original.heads());
  EXPECT_EQ(loaded.save(), saved);  // nothing changed: the bytes as they came

  // The history decodes when asked for, and the document goes on like any other.
  EXPECT_EQ(loaded.changes().size(), original.changes().size());
  EXPECT_TRUE(loaded.verify());
  const auto text = object_at(loaded, "text");
  ASSERT_TRUE(loaded.splice_text(text, 0, 0, ">"));
  loaded.commit({.time = 4});
  ASSERT_TRUE(original.load_incremental(ByteView(loaded.save_incremental())));
  EXPECT_EQ(read(original), read(loaded));

  // A write is the first thing a trusting load's history is decoded for.
  auto writer = Document::load(ByteView(saved)).value();
  ASSERT_TRUE(writer.splice_text(text, 0, 0, "<"));
  writer.commit({.time = 5});
  ASSERT_TRUE(original.load_incremental(ByteView(writer.save_incremental())));
  EXPECT_TRUE(original.verify());
}

// A save's body split where the state's columns begin.
std::pair<Bytes, Bytes> history_and_state(const Bytes& save) {
  const auto body = document_body(ByteView(save)).value();
  Reader r{ByteView(body)};
  const auto actors = r.uleb().value();
  for (std::uint64_t i = 0; i < actors; ++i) (void)r.str(1024).value();
  (void)r.uleb().value();  // changes
  (void)internal::skip_column_set(r, 24, 1ull << 30).value();
  const auto at = r.position();
  return {Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(at)),
          Bytes(body.begin() + static_cast<std::ptrdiff_t>(at), body.end())};
}

TEST(SavedState, AStateThatDisagreesWithItsHistoryIsRefusedWhenVerified) {
  // One actor, two histories: the save below has the first's history and the second's state.
  const auto typed = [](std::string_view what, bool delete_first) {
    Document doc(ActorId::from_string("a"));
    const auto text = doc.put_object(kRoot, "text", ObjType::kText).value();
    EXPECT_TRUE(doc.splice_text(text, 0, 0, what));
    if (delete_first) {
      EXPECT_TRUE(doc.delete_index(text, 0));
    }
    doc.commit({.time = 0});
    return doc.save();
  };
  const auto honest = typed("hello", false);
  const auto history = history_and_state(honest).first;
  const Bytes others[] = {typed("help!", false),  // other characters
                          typed("hello", true)};  // the same characters, one deleted
  for (const auto& other : others) {
    auto body = history;
    const auto state = history_and_state(other).second;
    body.insert(body.end(), state.begin(), state.end());
    const auto forged = wrap_document_body(ByteView(body), Document::load(ByteView(honest))->heads());

    const auto verified = Document::load(ByteView(forged), SavedState::kVerify);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().code(), ErrorCode::kMalformed);
    EXPECT_EQ(verified.error().message(), "the saved state disagrees with the saved history");
    // Trusted, the state is taken as it is (as documented), and `verify` finds the difference.
    const auto trusted = Document::load(ByteView(forged));
    ASSERT_TRUE(trusted);
    const auto checked = trusted->verify();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "the saved state disagrees with the saved history");
  }
}

TEST(SavedState, AHistoryThatDoesNotMatchItsHeadsIsRefusedBeforeItIsUsed) {
  auto original = edited_by_two();
  auto saved = original.save();
  saved[6] ^= 1;  // the first saved head ("KLPD", version, head count, then the heads)
  ASSERT_FALSE(Document::load(ByteView(saved), SavedState::kVerify));

  auto loaded = Document::load(ByteView(saved)).value();
  EXPECT_EQ(read(loaded), read(original));  // the state, trusted
  const auto text = object_at(loaded, "text");
  const auto write = loaded.splice_text(text, 0, 0, "x");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().code(), ErrorCode::kMalformed);
  EXPECT_EQ(write.error().causes().back(), "the saved heads do not match the saved changes");
  EXPECT_EQ(loaded.pending_ops(), 0u);
  EXPECT_EQ(read(loaded), read(original));
  // From then on: every call that can fail fails, the history reads find nothing.
  EXPECT_FALSE(loaded.load_incremental(ByteView(original.save_since({}))));
  EXPECT_FALSE(loaded.merge(original));
  EXPECT_FALSE(original.merge(loaded));
  EXPECT_FALSE(loaded.verify());
  EXPECT_TRUE(loaded.changes().empty());
  EXPECT_TRUE(loaded.save_since({}).empty());
  EXPECT_TRUE(loaded.save_incremental().empty());
  EXPECT_EQ(loaded.save(), saved);
}

TEST(SavedState, SavesWithoutAStateStillLoad) {
  // The first format: the same body without the state's columns, version 1.
  auto original = edited_by_two();
  const auto history = history_and_state(original.save()).first;
  auto old = wrap_document_body(ByteView(history), original.heads());
  old[4] = 1;
  for (const auto state : {SavedState::kTrust, SavedState::kVerify}) {
    auto loaded = Document::load(ByteView(old), state);
    ASSERT_TRUE(loaded) << loaded.error().report();
    EXPECT_EQ(read(*loaded), read(original));
    EXPECT_EQ(loaded->changes().size(), original.changes().size());
    EXPECT_TRUE(loaded->verify());
  }
}

}  // namespace
}  // namespace crdt
