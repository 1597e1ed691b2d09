// Saved states that the library did not write: damaged or forged columns are refused, or load
// into a document that reads, writes, merges and saves like any other; and what a verifying load
// accepts, a trusting load reads the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string_view>

#include "runtime/crdt/document.h"
#include "runtime/crdt/test_dump.h"
#include "runtime/crdt/internal/columns.h"
#include "runtime/crdt/internal/document_impl.h"

namespace crdt {
namespace {

constexpr std::size_t kHistoryColumns = 24, kStateColumns = 7;
// Column numbers (DESIGN.md, "Byte formats").
constexpr std::size_t kOpMarkColumn = 20;
constexpr std::size_t kShape = 0, kText = 6;

// A save's body taken apart into its expanded columns, and put back together.
struct SaveParts {
  Bytes prefix;  // the actor table and the change count
  std::vector<Bytes> history, state;
};

std::vector<Bytes> read_set(Reader& r, std::size_t count) {
  Bytes storage;
  auto columns = internal::read_column_set(r, count, 1ull << 30, storage).value();
  std::vector<Bytes> out;
  for (auto& c : columns) {
    const auto bytes = c.raw(c.remaining()).value();
    out.emplace_back(bytes.begin(), bytes.end());
  }
  return out;
}

SaveParts split(const Bytes& save) {
  const auto body = document_body(ByteView(save)).value();
  Reader r{ByteView(body)};
  const auto actors = r.uleb().value();
  for (std::uint64_t i = 0; i < actors; ++i) (void)r.str(1024).value();
  (void)r.uleb().value();
  SaveParts parts;
  parts.prefix.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(r.position()));
  parts.history = read_set(r, kHistoryColumns);
  parts.state = read_set(r, kStateColumns);
  return parts;
}

void write_set(Writer& w, const std::vector<Bytes>& columns) {
  std::vector<Writer> set(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) set[i].raw(ByteView(columns[i]));
  internal::write_column_set(w, set, false);
}

// The heads that the body's own changes give (none when they do not read).
std::vector<ChangeHash> heads_of(ByteView body) {
  const auto unheaded = wrap_document_body(body, {});
  std::vector<ActorId> actors;
  std::vector<ChangeHash> hashes;
  std::vector<bool> has_child;
  (void)read_document(ByteView(unheaded), actors, [&](const SavedChange& c) -> kelp::Result<void> {
    for (auto d : c.deps) has_child[d] = true;
    hashes.push_back(c.hash);
    has_child.push_back(false);
    return {};
  });
  std::vector<ChangeHash> heads;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (!has_child[i]) heads.push_back(hashes[i]);
  }
  return heads;
}

Bytes join(const SaveParts& parts) {
  Writer w;
  w.raw(ByteView(parts.prefix));
  write_set(w, parts.history);
  write_set(w, parts.state);
  const auto body = w.take();
  return wrap_document_body(ByteView(body), heads_of(ByteView(body)));
}

using testing::dump_scalar;

// Everything a document reads, nested objects written out; reads that disagree with each other
// (an index against the list's items) fail the test.
std::string dump(const Document& doc, ObjId obj, int depth = 0) {
  if (depth > 32) return "...";
  const auto values = [&](const std::vector<Value>& vs) {
    std::string out = "<";
    for (const auto& v : vs) {
      const auto* ref = std::get_if<ObjectRef>(&v);
      out += (ref ? dump(doc, ref->id, depth + 1) : dump_scalar(std::get<ScalarValue>(v))) + ";";
    }
    return out + ">";
  };
  const auto type = doc.object_type(obj).value();
  std::string out;
  if (type == ObjType::kMap) {
    const auto keys = doc.keys(obj).value();
    for (const auto& key : keys) out += key + ":" + values(doc.get_all(obj, key).value()) + ",";
    return "{" + out + "}";
  }
  const auto len = doc.length(obj).value();
  if (type == ObjType::kList) {
    const auto items = doc.list_items(obj).value();
    EXPECT_EQ(items.size(), len);
    for (std::size_t i = 0; i < len; ++i) {
      const auto winner = doc.get(obj, i).value();
      EXPECT_TRUE(winner && i < items.size() && *winner == items[i]) << "list index " << i;
      out += values(doc.get_all(obj, i).value()) + ",";
    }
    return "[" + out + "]";
  }
  out = "\"" + doc.text(obj).value() + "\"";
  EXPECT_EQ(out.size(), 2 + doc.text(obj).value().size());
  const auto marks = doc.marks(obj).value();
  for (const auto& m : marks) {
    EXPECT_LE(m.start, m.end);
    EXPECT_LE(m.end, len);
    out += " " + m.name + "=" + dump_scalar(m.value) + "@" + std::to_string(m.start) + "-" +
           std::to_string(m.end);
  }
  (void)doc.attribution(obj, 0, len).value();
  return out;
}

// Every object reachable from the root, depth first.
void objects(const Document& doc, ObjId obj, std::vector<std::pair<ObjId, ObjType>>& out) {
  if (out.size() > 64) return;
  const auto type = doc.object_type(obj).value();
  out.emplace_back(obj, type);
  const auto visit = [&](const std::vector<Value>& vs) {
    for (const auto& v : vs) {
      if (const auto* ref = std::get_if<ObjectRef>(&v)) objects(doc, ref->id, out);
    }
  };
  if (type == ObjType::kMap) {
    const auto keys = doc.keys(obj).value();
    for (const auto& key : keys) visit(doc.get_all(obj, key).value());
  } else if (type == ObjType::kList) {
    for (std::size_t i = 0; i < doc.length(obj).value(); ++i) visit(doc.get_all(obj, i).value());
  }
}

// Writes into every object, whichever of the writes the document takes.
void write_everywhere(Document& doc) {
  std::vector<std::pair<ObjId, ObjType>> found;
  objects(doc, kRoot, found);
  for (const auto& [obj, type] : found) {
    const auto len = doc.length(obj).value();
    if (type == ObjType::kMap) {
      (void)doc.put(obj, "w", std::int64_t{7});
      const auto keys = doc.keys(obj).value();
      for (const auto& key : keys) (void)doc.increment(obj, key, 2);
    } else if (type == ObjType::kList) {
      (void)doc.insert(obj, len, std::string("end"));
      for (std::size_t i = 0; i < len; ++i) (void)doc.increment(obj, i, 3);
      if (len > 0) {
        (void)doc.put(obj, 0, true);
        (void)doc.delete_index(obj, len - 1);
      }
    } else {
      (void)doc.splice_text(obj, len / 2, len > 0 ? 1 : 0, "xy");
      (void)doc.splice_text(obj, 0, 0, "<");
      (void)doc.mark(obj, 0, 1, "em", true, ExpandMark::kBoth);
    }
  }
  doc.commit({.time = 99});
}

// A document from a trusting load reads, writes, saves, loads back as it was, merges both ways
// and answers `verify` (either way), without crashing.
void expect_usable(Document& doc, const Bytes& original) {
  (void)dump(doc, kRoot);
  (void)doc.verify();
  write_everywhere(doc);
  const auto after = dump(doc, kRoot);
  const auto saved = doc.save();
  for (const auto state : {SavedState::kTrust, SavedState::kVerify}) {
    auto again = Document::load(ByteView(saved), state);
    if (state == SavedState::kVerify && !again) continue;  // the state may disagree: then it says so
    ASSERT_TRUE(again) << again.error().report();
    EXPECT_EQ(dump(*again, kRoot), after);
  }
  auto peer = Document::load(ByteView(original), SavedState::kVerify).value();
  peer.set_actor(ActorId::from_string("peer"));
  ASSERT_TRUE(peer.splice_text(std::get<ObjectRef>(*peer.get(kRoot, "text").value()).id, 0, 0, "P"));
  peer.commit({.time = 100});
  if (peer.merge(doc)) (void)dump(peer, kRoot);
  if (doc.merge(peer)) (void)dump(doc, kRoot);
}

// Two actors edit a map, a list of objects, a text with marks (one on deleted characters) and
// counters (one in a list), concurrently, then merge.
Document rich_document() {
  Document a(ActorId::from_string("alice"));
  const auto text = a.put_object(kRoot, "text", ObjType::kText).value();
  const auto list = a.put_object(kRoot, "list", ObjType::kList).value();
  EXPECT_TRUE(a.put(kRoot, "count", Counter{1}));
  EXPECT_TRUE(a.splice_text(text, 0, 0, "héllo world"));
  EXPECT_TRUE(a.insert(list, 0, Counter{10}));
  const auto inner = a.insert_object(list, 1, ObjType::kList).value();
  EXPECT_TRUE(a.insert(inner, 0, std::string("deep")));
  a.commit({.time = 1});
  auto b = Document::load(ByteView(a.save())).value();
  b.set_actor(ActorId::from_string("bob"));

  EXPECT_TRUE(a.mark(text, 6, 11, "bold", true, ExpandMark::kAfter));
  EXPECT_TRUE(a.splice_text(text, 6, 5, "there"));  // the mark's characters go
  EXPECT_TRUE(a.put(kRoot, "title", std::string("A")));
  const auto nested = a.insert_object(list, 2, ObjType::kMap).value();
  EXPECT_TRUE(a.put(nested, "k", 2.5));
  EXPECT_TRUE(a.increment(list, 0, 5));
  a.commit({.time = 2});

  EXPECT_TRUE(b.splice_text(text, 0, 1, "J"));
  EXPECT_TRUE(b.mark(text, 0, 3, "link", std::string("u"), ExpandMark::kNone));
  EXPECT_TRUE(b.put(kRoot, "title", std::string("B")));
  EXPECT_TRUE(b.increment(kRoot, "count", -3));
  EXPECT_TRUE(b.put_object(kRoot, "gone", ObjType::kText));
  EXPECT_TRUE(b.delete_key(kRoot, "gone"));
  b.commit({.time = 3});
  EXPECT_TRUE(a.merge(b));
  return a;
}

// Every state column damaged in every place (bits flipped, a byte dropped or repeated, the
// column cut short there): refused, or a document that goes on like any other.
TEST(SavedStateDamage, DamagedStateColumnsAreRefusedOrLoadIntoAUsableDocument) {
  const auto original = rich_document().save();
  const auto parts = split(original);
  const std::function<void(Bytes&, std::size_t)> damage[] = {
      [](Bytes& c, std::size_t i) { c[i] ^= 0x01; },
      [](Bytes& c, std::size_t i) { c[i] ^= 0x02; },
      [](Bytes& c, std::size_t i) { c[i] ^= 0x80; },
      [](Bytes& c, std::size_t i) { c[i] = 0; },
      [](Bytes& c, std::size_t i) { c.erase(c.begin() + static_cast<std::ptrdiff_t>(i)); },
      [](Bytes& c, std::size_t i) { c.insert(c.begin() + static_cast<std::ptrdiff_t>(i), c[i]); },
      [](Bytes& c, std::size_t i) { c.resize(i); },
  };
  std::size_t loaded = 0, tried = 0;
  for (std::size_t column = 0; column < kStateColumns; ++column) {
    for (std::size_t at = 0; at < parts.state[column].size(); ++at) {
      for (std::size_t d = 0; d < std::size(damage); ++d) {
        SCOPED_TRACE("column " + std::to_string(column) + " byte " + std::to_string(at) +
                     " damage " + std::to_string(d));
        auto damaged = parts;
        damage[d](damaged.state[column], at);
        const auto bytes = join(damaged);
        ++tried;
        auto doc = Document::load(ByteView(bytes));
        if (!doc) {
          EXPECT_EQ(doc.error().code(), kelp::ErrorCode::kMalformed) << doc.error().report();
          continue;
        }
        ++loaded;
        expect_usable(*doc, original);
        if (HasFatalFailure()) return;
      }
    }
  }
  // Most damage is caught; some (a character, a value) makes another well-formed state.
  EXPECT_GT(loaded, 0u);
  EXPECT_LT(loaded, tried);
}

// A visible character with no byte left in the text column.
TEST(SavedStateDamage, AVisibleCharacterWithoutItsBytesIsRefused) {
  Document doc(ActorId::from_string("a"));
  const auto text = doc.put_object(kRoot, "text", ObjType::kText).value();
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "ab"));
  doc.commit({.time = 1});
  for (std::size_t keep : {0, 1}) {
    auto parts = split(doc.save());
    parts.state[kText].resize(keep);
    const auto loaded = Document::load(ByteView(join(parts)));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code(), kelp::ErrorCode::kMalformed);
  }
}

// Saves whose history and state were changed alike: what a verifying load accepts, a trusting
// load accepts and reads the same; what it refuses is malformed.
TEST(SavedStateDamage, WhatAVerifyingLoadAcceptsATrustingLoadReadsTheSame) {
  Document doc(ActorId::from_string("a"));
  const auto text = doc.put_object(kRoot, "text", ObjType::kText).value();
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "hello"));
  ASSERT_TRUE(doc.mark(text, 0, 3, "bold", true, ExpandMark::kNone));
  ASSERT_TRUE(doc.put(kRoot, "key", std::string("v")));
  doc.commit({.time = 1});
  const auto saved = doc.save();

  const auto find = [](const Bytes& column, std::string_view what) {
    const auto it = std::ranges::search(column, what, {}, {}, [](char c) { return static_cast<std::uint8_t>(c); });
    EXPECT_FALSE(it.empty()) << what;
    return static_cast<std::size_t>(it.begin() - column.begin()) + what.size();
  };
  struct Case {
    const char* name;
    std::function<void(SaveParts&)> edit;
  };
  const Case cases[] = {
      {"a mark flag no writer sets, in its operation and in the state",
       [&](SaveParts& p) {
         p.history[kOpMarkColumn][find(p.history[kOpMarkColumn], "bold")] |= 0x10;
         p.state[kShape][find(p.state[kShape], "bold") + 1] |= 0x10;  // after the value's tag
       }},
      {"a map key that is not UTF-8, in its operation and in the state",
       [&](SaveParts& p) {
         p.history[10][find(p.history[10], "key") - 1] = 0xff;
         p.state[kShape][find(p.state[kShape], "key") - 1] = 0xff;
       }},
      {"the actor table naming its actor twice",
       [&](SaveParts& p) {
         Writer w;
         w.uleb(2);
         w.str("a");
         w.str("a");
         w.uleb(1);
         p.prefix = w.take();
       }},
      {"nothing changed", [](SaveParts&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = split(saved);
    c.edit(parts);
    const auto bytes = join(parts);
    auto verified = Document::load(ByteView(bytes), SavedState::kVerify);
    auto trusted = Document::load(ByteView(bytes));
    if (!verified) {
      EXPECT_EQ(verified.error().code(), kelp::ErrorCode::kMalformed) << verified.error().report();
      if (trusted) {
        EXPECT_FALSE(trusted->verify());
      }
      continue;
    }
    if (!trusted) {
      ADD_FAILURE() << "a verifying load accepts what a trusting one refuses: " << trusted.error().report();
      continue;
    }
    EXPECT_EQ(dump(*trusted, kRoot), dump(*verified, kRoot));
    EXPECT_TRUE(trusted->verify());
  }
}

// A forged state whose element ids run past what the history made: the history's own actor
// then writes (or a peer's change arrives) with ids below them.
TEST(SavedStateDamage, AStateWithIdsPastItsHistoryDoesNotBreakLaterWrites) {
  const auto counters = [](int padding) {
    Document doc(ActorId::from_string("a"));
    const auto list = doc.put_object(kRoot, "list", ObjType::kList).value();
    for (int i = 0; i < padding; ++i) EXPECT_TRUE(doc.put(kRoot, "pad", std::int64_t{i}));
    EXPECT_TRUE(doc.insert(list, 0, Counter{1}));
    doc.commit({.time = 1});
    return doc.save();
  };
  const auto honest = counters(0);
  auto parts = split(honest);
  parts.state = split(counters(40)).state;
  const auto forged = join(parts);
  ASSERT_FALSE(Document::load(ByteView(forged), SavedState::kVerify));

  auto doc = Document::load(ByteView(forged));
  if (!doc) return;  // refused: fine
  doc->set_actor(ActorId::from_string("a"));  // the same author goes on
  const auto list = std::get<ObjectRef>(*doc->get(kRoot, "list").value()).id;
  if (!doc->insert(list, 1, Counter{2})) return;  // refused: fine
  doc->commit({.time = 2});
  for (std::size_t i = 0; i < 2; ++i) {
    (void)doc->increment(list, i, 1);
    (void)doc->put(list, i, std::int64_t{5});
  }
  doc->commit({.time = 3});
  const auto reading = dump(*doc, kRoot);
  auto again = Document::load(ByteView(doc->save()));
  ASSERT_TRUE(again) << again.error().report();
  EXPECT_EQ(dump(*again, kRoot), reading);
}


// The saved heads in another order than the writer's: `heads` answers the same before and after
// the history is decoded.
TEST(SavedStateDamage, HeadsReadTheSameBeforeAndAfterTheHistoryIsDecoded) {
  auto a = rich_document();  // two heads
  auto heads = a.heads();
  ASSERT_EQ(heads.size(), 2u);
  std::ranges::reverse(heads);
  const auto body = document_body(ByteView(a.save())).value();
  const auto reordered = wrap_document_body(ByteView(body), heads);
  ASSERT_TRUE(Document::load(ByteView(reordered), SavedState::kVerify));
  auto doc = Document::load(ByteView(reordered)).value();
  const auto before = doc.heads();
  (void)doc.changes();
  EXPECT_EQ(doc.heads(), before);
}


// A list element that holds no value, which no history builds: refused, or read alike by every
// list read.
TEST(SavedStateDamage, AListElementWithoutValuesIsRefusedOrReadsConsistently) {
  Document doc(ActorId::from_string("a"));
  const auto list = doc.put_object(kRoot, "l", ObjType::kList).value();
  ASSERT_TRUE(doc.insert(list, 0, std::int64_t{5}));
  doc.commit({.time = 1});
  auto parts = split(doc.save());
  auto& shape = parts.state[kShape];
  // The shape ends with the element's values: count 1, id (actor, counter), kind 0, tag, 5.
  ASSERT_GE(shape.size(), 6u);
  ASSERT_EQ(shape[shape.size() - 6], 1);
  shape.resize(shape.size() - 6);
  shape.push_back(0);
  auto loaded = Document::load(ByteView(join(parts)));
  if (!loaded) return;
  (void)dump(*loaded, kRoot);
}

}  // namespace
}  // namespace crdt
