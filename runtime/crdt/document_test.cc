#include "runtime/crdt/document.h"

#include <gtest/gtest.h>

namespace crdt {
namespace {

ActorId actor(std::string_view name) { return ActorId::from_string(name); }

TEST(Document, MapPutGetAndTypes) {
  Document doc(actor("a"));
  ASSERT_TRUE(doc.put(kRoot, "title", std::string("Brief")));
  ASSERT_TRUE(doc.put(kRoot, "n", std::int64_t{-3}));
  auto text = doc.put_object(kRoot, "body", ObjType::kText);
  ASSERT_TRUE(text);
  EXPECT_EQ(doc.pending_ops(), 3u);
  EXPECT_EQ(doc.keys(kRoot).value(), (std::vector<std::string>{"body", "n", "title"}));
  EXPECT_EQ(std::get<ScalarValue>(*doc.get(kRoot, "title").value()), ScalarValue(std::string("Brief")));
  EXPECT_EQ(doc.object_type(*text).value(), ObjType::kText);
  ASSERT_TRUE(doc.splice_text(*text, 0, 0, "héllo wörld"));
  ASSERT_TRUE(doc.splice_text(*text, 5, 1, ", "));
  EXPECT_EQ(doc.text(*text).value(), "héllo, wörld");
  EXPECT_EQ(doc.length(*text).value(), 12u);
  auto hash = doc.commit({.message = "first", .time = 1000});
  ASSERT_TRUE(hash);
  EXPECT_EQ(doc.heads(), std::vector<ChangeHash>{*hash});
  EXPECT_FALSE(doc.commit());
  const auto changes = doc.changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].message, "first");
  EXPECT_EQ(changes[0].time, 1000);
  EXPECT_EQ(changes[0].actor.to_hex(), "61");
}

TEST(Document, SaveLoadRoundTrip) {
  Document doc(actor("a"));
  auto text = doc.put_object(kRoot, "t", ObjType::kText).value();
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "hello"));
  doc.commit();
  ASSERT_TRUE(doc.splice_text(text, 5, 0, " world"));
  ASSERT_TRUE(doc.mark(text, 0, 5, "bold", true, ExpandMark::kAfter));
  doc.commit();
  auto saved = doc.save();
  auto loaded = Document::load(ByteView(saved));
  ASSERT_TRUE(loaded) << loaded.error().report();
  EXPECT_EQ(loaded->heads(), doc.heads());
  EXPECT_EQ(loaded->text(text).value(), "hello world");
  EXPECT_EQ(loaded->marks(text).value(), doc.marks(text).value());
}

}  // namespace
}  // namespace crdt
