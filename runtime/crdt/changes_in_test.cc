// Reading the changes that bytes from a peer hold, and who wrote each, before taking them in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/crdt/document.h"

namespace crdt {
namespace {

std::vector<std::string> authors(const std::vector<ChangeInfo>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.emplace_back(c.actor.bytes.begin(), c.actor.bytes.end());
  return out;
}

std::vector<ChangeHash> hashes(const std::vector<ChangeInfo>& changes) {
  std::vector<ChangeHash> out;
  for (const auto& c : changes) out.push_back(c.hash);
  return out;
}

// A document Ann started, and a replica of it where Bob writes.
struct Replicas {
  Document ann{ActorId::from_string("ann")};
  Document bob;
  ObjId text;

  Replicas() {
    text = ann.put_object(kRoot, "text", ObjType::kText).value();
    (void)ann.splice_text(text, 0, 0, "hello");
    ann.commit();
    (void)ann.save_incremental();
    bob = Document::load(ByteView(ann.save())).value();
    bob.set_actor(ActorId::from_string("bob"));
    bob.skip_incremental();
  }

  // Bob types `text` at the end, one change per character.
  void bob_types(const std::string& typed) {
    for (const char c : typed) {
      const auto at = bob.length(text).value();
      ASSERT_TRUE(bob.splice_text(text, at, 0, std::string(1, c)));
      bob.commit();
    }
  }
};

TEST(ChangesIn, ReadsTheAuthorOfEachChangeAndAppliesNothing) {
  Replicas r;
  r.bob_types("!?");
  const auto canonical = r.bob.save_since({});  // Ann's change, then Bob's two
  Document fresh;
  auto read = fresh.changes_in(ByteView(canonical));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(authors(*read), (std::vector<std::string>{"ann", "bob", "bob"}));
  EXPECT_EQ((*read)[2].seq, (*read)[1].seq + 1);
  EXPECT_TRUE(fresh.heads().empty());  // nothing was applied
  const auto applied = fresh.load_incremental(ByteView(canonical));
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->applied_hashes, hashes(*read));
}

// A typed character's compact change names its author only through the author's previous
// change: the reader finds it in the document's history, or in the bytes before it.
TEST(ChangesIn, ACompactChangeIsReadThroughTheChangesItNames) {
  Replicas r;
  r.bob_types("a");
  (void)r.bob.save_incremental();
  r.bob_types("bc");
  const auto compact = r.bob.save_incremental();
  ASSERT_EQ(std::search(compact.begin(), compact.end(), r.bob.actor().bytes.begin(),
                        r.bob.actor().bytes.end()),
            compact.end())
      << "the compact bytes name their author in full";

  // A document that holds Bob's first change reads both later ones as his.
  const auto all = r.bob.changes();  // Ann's, then Bob's "a", "b" and "c"
  ASSERT_EQ(all.size(), 4u);
  const std::vector<ChangeHash> upto_a{all[1].hash};
  Document knows_a = Document::load(ByteView(r.bob.save_between({}, upto_a))).value();
  auto read = knows_a.changes_in(ByteView(compact));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(authors(*read), (std::vector<std::string>{"bob", "bob"}));
  EXPECT_EQ(hashes(*read), (std::vector<ChangeHash>{all[2].hash, all[3].hash}));

  // A document that lacks Bob's first change cannot tell who wrote them.
  auto lacking = r.ann.changes_in(ByteView(compact));
  ASSERT_FALSE(lacking);
  EXPECT_EQ(lacking.error().code(), kelp::ErrorCode::kNotFound);
  auto empty = Document().changes_in(ByteView(compact));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code(), kelp::ErrorCode::kNotFound);
}

TEST(ChangesIn, ASaveHoldsEveryChangeOfItsHistory) {
  Replicas r;
  r.bob_types("!");
  auto read = Document().changes_in(ByteView(r.bob.save()));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(authors(*read), (std::vector<std::string>{"ann", "bob"}));
  EXPECT_EQ(hashes(*read), hashes(r.bob.changes()));
}

TEST(ChangesIn, BytesThatDoNotDecodeAreMalformed) {
  Replicas r;
  r.bob_types("xy");
  const auto canonical = r.bob.save_since(r.ann.heads());
  const auto compact = r.bob.save_incremental();
  const auto save = r.bob.save();
  const auto cut = [](const Bytes& bytes, std::size_t keep) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
  };
  const auto flipped = [](Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x5a;
    return bytes;
  };
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"not a change", {5, 6, 7}},
      {"a chunk that declares more bytes than follow", {'K', 'C', 0xff, 0xff, 0x03, 1}},
      {"a canonical increment cut short", cut(canonical, canonical.size() - 3)},
      {"a canonical change of an unknown version", flipped(canonical, 3)},
      {"a compact increment cut short", cut(compact, compact.size() - 2)},
      {"a save cut short", cut(save, save.size() / 2)},
      {"a save with a damaged byte", flipped(save, save.size() - 6)},
  };
  for (const auto& c : cases) {
    auto read = r.ann.changes_in(ByteView(c.bytes));
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().code(), kelp::ErrorCode::kMalformed)
        << c.what << ": " << read.error().message();
  }
  // Nothing at all holds no change.
  auto none = r.ann.changes_in(ByteView());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace crdt
