// Convergence: replicas edit at random and exchange changes in random ways (shuffled,
// duplicated, damaged, through increments, whole saves, changes since heads and merges); once
// everything is delivered, every replica reads the same, and save followed by load keeps it.
// Each run prints its seed; KELP_SEED=<n> replays one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "runtime/crdt/document.h"
#include "runtime/crdt/test_dump.h"
#include "runtime/crdt/internal/utf8.h"

namespace crdt {
namespace {

using testing::dump_scalar;

// The whole readable state of an object, conflicts and marks included. Object ids are local to
// a document, so nested objects are written out, not named.
std::string dump(const Document& doc, ObjId obj);

std::string dump_values(const Document& doc, const std::vector<Value>& values) {
  std::string out = "<";
  for (const auto& v : values) {
    if (const auto* ref = std::get_if<ObjectRef>(&v)) {
      out += dump(doc, ref->id);
    } else {
      out += dump_scalar(std::get<ScalarValue>(v));
    }
    out += ";";
  }
  return out + ">";
}

std::string dump(const Document& doc, ObjId obj) {
  const auto type = doc.object_type(obj).value();
  std::string out;
  if (type == ObjType::kMap) {
    out = "{";
    const auto keys = doc.keys(obj).value();
    for (const auto& key : keys) {
      out += key + ":" + dump_values(doc, doc.get_all(obj, key).value()) + ",";
    }
    return out + "}";
  }
  if (type == ObjType::kList) {
    const auto items = doc.list_items(obj).value();
    const auto len = doc.length(obj).value();
    EXPECT_EQ(items.size(), len);
    out = "[";
    for (std::size_t i = 0; i < len; ++i) {
      // The index path (tree descent) must agree with the iteration path.
      const auto winner = doc.get(obj, i).value();
      EXPECT_TRUE(winner.has_value() && *winner == items[i]);
      out += dump_values(doc, doc.get_all(obj, i).value()) + ",";
    }
    return out + "]";
  }
  out = "\"" + doc.text(obj).value() + "\"";
  const auto marks = doc.marks(obj).value();
  for (const auto& m : marks) {
    out += " " + m.name + "=" + dump_scalar(m.value) + "@" + std::to_string(m.start) + "-" +
           std::to_string(m.end);
  }
  return out;
}

class World {
 public:
  World(std::uint64_t seed, std::size_t replicas) : rng_(seed) {
    Document genesis(ActorId::from_string("genesis"));
    (void)genesis.put_object(kRoot, "map", ObjType::kMap);
    (void)genesis.put_object(kRoot, "list", ObjType::kList);
    (void)genesis.put_object(kRoot, "text", ObjType::kText);
    (void)genesis.put(kRoot, "counter", Counter{0});
    genesis.commit({.time = 0});
    const auto saved = genesis.save();
    for (std::size_t i = 0; i < replicas; ++i) {
      docs_.push_back(Document::load(ByteView(saved)).value());
      docs_.back().set_actor(ActorId::from_string("replica-" + std::to_string(i)));
      (void)docs_.back().save_incremental();
      marks_.push_back(docs_.back().heads());
    }
  }

  void step() {
    const auto r = pick(docs_.size());
    const auto what = pick(100);
    if (what < 55) {
      edit(docs_[r]);
    } else if (what < 70) {
      publish(r);
    } else if (what < 85) {
      deliver();
    } else if (what < 90) {
      check_rollback(docs_[r]);
    } else {
      sync_pair(r, pick(docs_.size()));
    }
  }

  // Delivers everything to everyone, then checks that all replicas read the same.
  void settle_and_check() {
    for (std::size_t r = 0; r < docs_.size(); ++r) publish(r);
    for (auto& msg : outbox_) {
      for (auto& doc : docs_) ASSERT_TRUE(doc.load_incremental(ByteView(msg))) << "settle";
    }
    for (auto& a : docs_) {
      for (auto& b : docs_) ASSERT_TRUE(a.merge(b));
    }
    const auto expected = dump(docs_[0], kRoot);
    for (std::size_t r = 0; r < docs_.size(); ++r) {
      EXPECT_EQ(docs_[r].heads(), docs_[0].heads()) << "replica " << r;
      EXPECT_EQ(dump(docs_[r], kRoot), expected) << "replica " << r;
      EXPECT_TRUE(docs_[r].missing_deps({}).empty());
      // What the changes built in their order of arrival is what replaying the history builds.
      const auto verified = docs_[r].verify();
      EXPECT_TRUE(verified) << verified.error().report();
      const auto saved = docs_[r].save();
      auto loaded = Document::load(ByteView(saved));
      ASSERT_TRUE(loaded) << loaded.error().report();
      EXPECT_EQ(loaded->heads(), docs_[r].heads());
      EXPECT_EQ(dump(*loaded, kRoot), expected);
    }
  }

 private:
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

  ObjId root_obj(Document& doc, const char* key) {
    return std::get<ObjectRef>(*doc.get(kRoot, key).value()).id;
  }

  ScalarValue random_scalar() {
    switch (pick(6)) {
      case 0: return Null{};
      case 1: return pick(2) == 0;
      case 2: return static_cast<std::int64_t>(pick(1000)) - 500;
      case 3: return static_cast<double>(pick(100)) / 4;
      case 4: return std::string(1, static_cast<char>('a' + pick(26)));
      default: return Timestamp{static_cast<std::int64_t>(pick(1000))};
    }
  }

  std::string random_text() {
    static const char* pieces[] = {"a", "b", "c", "é", "日", "🙂", " ", "xyz"};
    std::string out;
    for (std::size_t n = 1 + pick(4); n > 0; --n) out += pieces[pick(8)];
    return out;
  }

  void edit(Document& doc) {
    static const char* keys[] = {"a", "b", "c"};
    const auto map = root_obj(doc, "map");
    const auto list = root_obj(doc, "list");
    const auto text = root_obj(doc, "text");
    const auto list_len = doc.length(list).value();
    const auto text_len = doc.length(text).value();
    switch (pick(10)) {
      case 0: ASSERT_TRUE(doc.put(map, keys[pick(3)], random_scalar())); break;
      case 1: {  // a nested object, written into at once
        auto nested = doc.put_object(map, keys[pick(3)], pick(2) == 0 ? ObjType::kMap : ObjType::kList);
        ASSERT_TRUE(nested);
        if (doc.object_type(*nested).value() == ObjType::kMap) {
          ASSERT_TRUE(doc.put(*nested, "x", random_scalar()));
        } else {
          ASSERT_TRUE(doc.insert(*nested, 0, random_scalar()));
        }
        break;
      }
      case 2: ASSERT_TRUE(doc.delete_key(map, keys[pick(3)])); break;
      case 3: ASSERT_TRUE(doc.insert(list, pick(list_len + 1), random_scalar())); break;
      case 4:
        if (list_len > 0) {
          ASSERT_TRUE(doc.delete_index(list, pick(list_len)));
        }
        break;
      case 5:
        if (list_len > 0) {
          ASSERT_TRUE(doc.put(list, pick(list_len), random_scalar()));
        }
        break;
      case 6:
      case 7: splice_checked(doc, text, text_len); break;
      case 8:
        if (text_len > 1) {
          const auto start = pick(text_len - 1);
          const auto end = start + 1 + pick(text_len - start - 1);
          static const char* names[] = {"bold", "link"};
          const auto expand = static_cast<ExpandMark>(pick(4));
          if (pick(4) == 0) {
            ASSERT_TRUE(doc.unmark(text, start, end, names[pick(2)], expand));
          } else {
            ASSERT_TRUE(doc.mark(text, start, end, names[pick(2)], random_scalar(), expand));
          }
        }
        break;
      default: ASSERT_TRUE(doc.increment(kRoot, "counter", static_cast<std::int64_t>(pick(10)) - 3));
    }
  }

  // A splice checked against a plain vector of characters.
  void splice_checked(Document& doc, ObjId text, std::size_t len) {
    auto model = internal::decode_utf8(doc.text(text).value()).value();
    const auto at = pick(len + 1);
    const auto del = pick(std::min<std::size_t>(len - at, 3) + 1);
    const auto insert = random_text();
    ASSERT_TRUE(doc.splice_text(text, at, del, insert));
    const auto added = internal::decode_utf8(insert).value();
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(at),
                model.begin() + static_cast<std::ptrdiff_t>(at + del));
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    std::string expected;
    for (auto cp : model) internal::append_utf8(expected, cp);
    ASSERT_EQ(doc.text(text).value(), expected);
  }

  void check_rollback(Document& doc) {
    doc.commit({.time = 0});
    const auto before = dump(doc, kRoot);
    edit(doc);
    edit(doc);
    doc.rollback();
    EXPECT_EQ(doc.pending_ops(), 0u);
    EXPECT_EQ(dump(doc, kRoot), before);
  }

  // Queues the replica's new changes for shuffled delivery (canonical: a replica keeps them until
  // their dependencies arrive) and hands their compact form to one replica at once, which either
  // takes them or, lacking what they refer to, refuses them without a trace.
  void publish(std::size_t r) {
    docs_[r].commit({.time = static_cast<std::int64_t>(pick(100000))});
    auto bytes = docs_[r].save_since(marks_[r]);
    const auto compact = docs_[r].save_incremental();
    marks_[r] = docs_[r].heads();
    if (bytes.empty()) return;
    outbox_.push_back(std::move(bytes));
    auto& to = docs_[pick(docs_.size())];
    to.commit({.time = 0});
    const auto heads = to.heads();
    auto taken = to.load_incremental(ByteView(compact));
    if (!taken) {
      EXPECT_EQ(taken.error().code(), kelp::ErrorCode::kNotFound) << taken.error().report();
      EXPECT_EQ(to.heads(), heads);
    }
  }

  // Delivers one message (perhaps again, perhaps out of order) to one replica; now and then a
  // cut-off copy first: missing its last byte it must be refused without a trace, cut anywhere
  // it is either refused without a trace or a whole prefix of the changes.
  void deliver() {
    if (outbox_.empty()) return;
    auto& doc = docs_[pick(docs_.size())];
    doc.commit({.time = 0});
    const auto& msg = outbox_[pick(outbox_.size())];
    if (pick(8) == 0) {
      const auto heads = doc.heads();
      const Bytes short_by_one(msg.begin(), msg.end() - 1);
      EXPECT_FALSE(doc.load_incremental(ByteView(short_by_one)));
      EXPECT_EQ(doc.heads(), heads);
      const Bytes cut(msg.begin(), msg.begin() + static_cast<std::ptrdiff_t>(pick(msg.size())));
      if (!doc.load_incremental(ByteView(cut))) {
        EXPECT_EQ(doc.heads(), heads);
      }
    }
    ASSERT_TRUE(doc.load_incremental(ByteView(msg)));
  }

  void sync_pair(std::size_t a, std::size_t b) {
    auto& from = docs_[a];
    auto& to = docs_[b];
    from.commit({.time = 0});
    to.commit({.time = 0});
    switch (pick(3)) {
      case 0: ASSERT_TRUE(to.merge(from)); break;
      case 1: ASSERT_TRUE(to.load_incremental(ByteView(from.save()))); break;
      default: {
        const auto heads = to.heads();
        ASSERT_TRUE(to.load_incremental(ByteView(from.save_since(heads))));
      }
    }
  }

  std::mt19937_64 rng_;
  std::vector<Document> docs_;
  std::vector<Bytes> outbox_;
  std::vector<std::vector<ChangeHash>> marks_;  // each replica's heads at its last increment
};

TEST(Convergence, RandomEditsAndExchangesConverge) {
  std::vector<std::uint64_t> seeds;
  if (const char* fixed = std::getenv("KELP_SEED")) {
    seeds.push_back(std::strtoull(fixed, nullptr, 10));
  } else {
    std::random_device rd;
    for (int i = 0; i < 6; ++i) seeds.push_back((std::uint64_t{rd()} << 32) | rd());
  }
  for (auto seed : seeds) {
    SCOPED_TRACE("KELP_SEED=" + std::to_string(seed));
    World world(seed, 3 + seed % 3);
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 150; ++i) {
        world.step();
        if (HasFatalFailure()) return;
      }
      world.settle_and_check();
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace crdt
