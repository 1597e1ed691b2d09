// Compact increments: what a peer sends for each change, rebuilt on receipt to the very change
// (same canonical bytes, same hash) that the canonical form carries.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "runtime/crdt/change.h"
#include "runtime/crdt/document.h"

namespace crdt {
namespace {

// Two replicas of one document, each writing as a random actor as people's editors do.
// Fixed actors: two random ones share their one-byte tag once in 256 runs, and are then named
// at greater length, which the size checks below would take for a fault.
struct Peers {
  Document a{ActorId::from_string("alice")};
  Document b;
  ObjId text;

  Peers() {
    text = a.put_object(kRoot, "text", ObjType::kText).value();
    (void)a.splice_text(text, 0, 0, "shared");
    a.commit({.time = 1'700'000'000'000});
    b = Document::load(ByteView(a.save())).value();
    b.set_actor(ActorId::from_string("bob"));
    (void)b.save_incremental();
  }

  void sync_both() {
    ASSERT_TRUE(a.merge(b));
    ASSERT_TRUE(b.merge(a));
  }

  // `from`'s new changes in both forms: canonical (as saved since `since`) and compact.
  static std::pair<Bytes, Bytes> both_forms(Document& from, const std::vector<ChangeHash>& since) {
    auto canonical = from.save_since(since);
    auto compact = from.save_incremental();
    return {std::move(canonical), std::move(compact)};
  }
};

TEST(CompactIncrements, ATypedCharacterTravelsInUnderHalfTheCanonicalBytes) {
  Peers p;
  const auto since = p.a.heads();
  (void)p.a.save_incremental();
  ASSERT_TRUE(p.a.splice_text(p.text, 6, 0, "!"));
  p.a.commit({.time = 1'700'000'000'250});
  const auto [canonical, compact] = Peers::both_forms(p.a, since);
  EXPECT_LT(compact.size() * 2, canonical.size()) << compact.size() << " vs " << canonical.size();
  // Frame 2 (its magic implying the flags), the previous change 2, time 2, the character 3
  // (head, left origin, its byte: the text and the right origin are the left origin's), check 4.
  EXPECT_LE(compact.size(), 13u);

  ASSERT_TRUE(p.b.load_incremental(ByteView(compact)));
  EXPECT_EQ(p.b.heads(), p.a.heads());
  EXPECT_EQ(p.b.text(p.text).value(), "shared!");
  const auto change = p.b.change_by_hash(p.a.heads()[0]).value();
  EXPECT_EQ(change.time, 1'700'000'000'250);
  EXPECT_EQ(change.actor, p.a.actor());

  // Backspace: the character 2 (head, element).
  ASSERT_TRUE(p.a.splice_text(p.text, 6, 1, ""));
  p.a.commit({.time = 1'700'000'000'400});
  const auto deleted = p.a.save_incremental();
  EXPECT_LE(deleted.size(), 12u);
  ASSERT_TRUE(p.b.load_incremental(ByteView(deleted)));
  EXPECT_EQ(p.b.heads(), p.a.heads());
  EXPECT_EQ(p.b.text(p.text).value(), "shared");
}

// Typing into a text another actor made: the entry leaves out the text and the right origin
// (the receiver knows both from the element typed after), so the change names no other actor
// and travels like a character typed into one's own text.
TEST(CompactIncrements, TypingIntoAnotherActorsTextNamesNeitherTheTextNorItsMaker) {
  Peers p;
  (void)p.b.save_incremental();
  std::vector<Bytes> sent;
  for (const char* typed : {"x", "y", "z"}) {
    const auto at = sent.size() + 2;
    ASSERT_TRUE(p.b.splice_text(p.text, at, 0, typed));
    p.b.commit({.time = 1'700'000'000'000 + static_cast<std::int64_t>(at)});
    sent.push_back(p.b.save_incremental());
  }
  for (std::size_t k = 1; k < sent.size(); ++k) EXPECT_LE(sent[k].size(), 14u) << "change " << k;
  for (const auto& bytes : sent) ASSERT_TRUE(p.a.load_incremental(ByteView(bytes)));
  EXPECT_EQ(p.a.heads(), p.b.heads());
  EXPECT_EQ(p.a.text(p.text).value(), "shxyzared");
}

// Increments kept and then taken in one go: a change of a later one types after, or deletes,
// what an earlier one inserts, which the receiver reads before applying either.
TEST(CompactIncrements, IncrementsJoinedIntoOneAreReadAsOne) {
  Peers p;
  (void)p.b.save_incremental();
  Bytes joined;
  const auto keep = [&](std::int64_t time) {
    p.b.commit({.time = time});
    const auto bytes = p.b.save_incremental();
    joined.insert(joined.end(), bytes.begin(), bytes.end());
  };
  ASSERT_TRUE(p.b.splice_text(p.text, 3, 0, "q"));
  keep(1);
  ASSERT_TRUE(p.b.splice_text(p.text, 4, 0, "rst"));
  keep(2);
  ASSERT_TRUE(p.b.splice_text(p.text, 5, 2, "u"));
  keep(3);
  ASSERT_TRUE(p.b.splice_text(p.text, 3, 1, ""));
  keep(4);
  ASSERT_TRUE(p.a.load_incremental(ByteView(joined)));
  EXPECT_EQ(p.a.heads(), p.b.heads());
  EXPECT_EQ(p.a.text(p.text).value(), "sharured");
}

TEST(CompactIncrements, APasteAndItsDeletionTakeAboutAByteACharacter) {
  Peers p;
  (void)p.a.save_incremental();
  const std::string paste(2000, 'p');
  (void)p.a.splice_text(p.text, 3, 0, paste);
  p.a.commit({.time = 1});
  const auto pasted = p.a.save_incremental();
  EXPECT_LT(pasted.size(), paste.size() + 64);
  (void)p.a.splice_text(p.text, 3, paste.size(), "");
  p.a.commit({.time = 2});
  const auto deleted = p.a.save_incremental();
  EXPECT_LT(deleted.size(), paste.size());

  ASSERT_TRUE(p.b.load_incremental(ByteView(pasted)));
  ASSERT_TRUE(p.b.load_incremental(ByteView(deleted)));
  EXPECT_EQ(p.b.heads(), p.a.heads());
  EXPECT_EQ(p.b.text(p.text).value(), "shared");
}

// Every way a change can refer to others: each is sent compactly by one peer and must rebuild
// at the other to the change the canonical form carries.
TEST(CompactIncrements, EveryKindOfChangeRebuildsToItsCanonicalBytes) {
  struct Case {
    const char* what;
    std::function<void(Peers&)> write;  // leaves new changes in `a` since the fixture
  };
  const std::vector<Case> cases = {
      {"a message and a time before the previous change's",
       [](Peers& p) {
         (void)p.a.put(kRoot, "title", std::string("Plan"));
         p.a.commit({.message = "retitled", .time = -5});
       }},
      {"several changes in one increment, each after the one before",
       [](Peers& p) {
         for (int i = 0; i < 3; ++i) {
           (void)p.a.splice_text(p.text, 0, 0, "x");
           p.a.commit({.time = 1'700'000'000'000 + i});
         }
       }},
      {"a merge of two branches, typed after the other actor's characters",
       [](Peers& p) {
         (void)p.b.splice_text(p.text, 6, 0, " by bob");
         p.b.commit({.time = 5});
         (void)p.a.splice_text(p.text, 0, 0, "A ");
         p.a.commit({.time = 6});
         ASSERT_TRUE(p.a.merge(p.b));
         (void)p.b.save_incremental();
         ASSERT_TRUE(p.b.load_incremental(ByteView(p.a.save_since(p.b.heads()))));
         (void)p.b.save_incremental();
         (void)p.a.splice_text(p.text, 15, 0, "?");  // after bob's last character
         (void)p.a.delete_index(p.text, 2);           // one of the fixture's
         p.a.commit({.time = 7});
       }},
      {"an actor's first change, long values and many operations",
       [](Peers& p) {
         p.a.set_actor(ActorId::random());
         const auto list = p.a.put_object(kRoot, "list", ObjType::kList).value();
         for (std::size_t i = 0; i < 300; ++i) (void)p.a.insert(list, i, std::int64_t(i) << 40);
         (void)p.a.mark(p.text, 0, 3, "bold", true, ExpandMark::kAfter);
         (void)p.a.put(kRoot, "n", Counter{2});
         (void)p.a.splice_text(p.text, 0, 0, std::string(5000, 'z'));
         p.a.commit({.time = 9});
       }},
      {"a paste deleted in part, from the middle and backwards",
       [](Peers& p) {
         (void)p.a.splice_text(p.text, 3, 0, "paste of thirty-two characters!!");
         p.a.commit({.time = 10});
         (void)p.a.splice_text(p.text, 5, 21, "");       // consecutive elements, in runs
         (void)p.a.splice_text(p.text, 0, 3, "ünï");     // the fixture's, then multibyte text
         for (int i = 0; i < 3; ++i) (void)p.a.delete_index(p.text, 8 - i);  // backwards
         p.a.commit({.time = 11});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Peers p;
    (void)p.a.save_incremental();
    const auto since = p.a.heads();
    c.write(p);
    const auto [canonical, compact] = Peers::both_forms(p.a, since);
    ASSERT_FALSE(compact.empty());
    EXPECT_LT(compact.size(), canonical.size());

    auto by_compact = Document::load(ByteView(p.b.save())).value();
    auto by_canonical = Document::load(ByteView(p.b.save())).value();
    const auto taken = by_compact.load_incremental(ByteView(compact));
    ASSERT_TRUE(taken) << taken.error().message();
    ASSERT_TRUE(by_canonical.load_incremental(ByteView(canonical)));
    EXPECT_EQ(by_compact.heads(), p.a.heads());
    EXPECT_EQ(by_compact.heads(), by_canonical.heads());
    EXPECT_EQ(by_compact.text(p.text).value(), p.a.text(p.text).value());
  }
}

// Two people pasting long runs and typing into each other's runs at once, their increments
// crossing on the way (each direction in order, as a link delivers them): every compact
// increment resolves where it arrives, and both end with the same history and text.
TEST(CompactIncrements, LongRunsSplitByConcurrentEditsConverge) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    Peers p;
    Document* doc[2] = {&p.a, &p.b};
    (void)p.a.save_incremental();
    std::deque<Bytes> in_flight[2];  // towards a, towards b
    for (int step = 0; step < 40; ++step) {
      const std::size_t who = pick(2);
      Document& d = *doc[who];
      const auto len = d.length(p.text).value();
      const auto at = pick(len + 1);
      if (pick(4) == 0 && len > 0) {
        const auto from = std::min(at, len - 1);
        ASSERT_TRUE(d.splice_text(p.text, from, std::min<std::size_t>(1 + pick(12), len - from), ""));
      } else {
        std::string run;
        for (std::size_t k = 1 + pick(60); k > 0; --k) run += static_cast<char>('a' + pick(26));
        if (pick(5) == 0) run += "ü🙂";
        ASSERT_TRUE(d.splice_text(p.text, at, 0, run));
      }
      d.commit({.time = step});
      in_flight[1 - who].push_back(d.save_incremental());
      // Now and then what is on its way arrives, in order.
      for (std::size_t to = 0; to < 2; ++to) {
        while (!in_flight[to].empty() && pick(3) == 0) {
          const auto taken = doc[to]->load_incremental(ByteView(in_flight[to].front()));
          ASSERT_TRUE(taken) << taken.error().message();
          in_flight[to].pop_front();
          (void)doc[to]->save_incremental();  // what arrived is not this side's to send
        }
      }
    }
    for (std::size_t to = 0; to < 2; ++to) {
      for (const auto& bytes : in_flight[to]) ASSERT_TRUE(doc[to]->load_incremental(ByteView(bytes)));
    }
    EXPECT_EQ(p.a.heads(), p.b.heads());
    EXPECT_EQ(p.a.text(p.text).value(), p.b.text(p.text).value());
  }
}

TEST(CompactIncrements, AWholeHistoryInOneIncrementRefersToItsOwnEarlierChanges) {
  Peers p;
  for (int i = 0; i < 20; ++i) {
    Document& who = i % 3 == 0 ? p.b : p.a;
    (void)who.splice_text(p.text, static_cast<std::size_t>(i % 5), 0, i % 2 ? "ab" : "c");
    who.commit({.time = i});
    if (i % 4 == 3) p.sync_both();
  }
  p.sync_both();
  Document replayed;
  ASSERT_TRUE(replayed.load_incremental(ByteView(p.a.save())));
  const auto everything = replayed.save_incremental();  // every change, compact, in causal order
  auto fresh = Document::load(ByteView(everything));
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(fresh->heads(), p.a.heads());
  EXPECT_EQ(fresh->text(p.text).value(), p.a.text(p.text).value());
}

TEST(CompactIncrements, AReceiverWithoutWhatTheChangeRefersToRefusesItWithoutATrace) {
  Peers p;
  (void)p.a.save_incremental();
  (void)p.a.splice_text(p.text, 0, 0, "1");
  p.a.commit({.time = 1});
  const auto first = p.a.save_incremental();
  (void)p.a.splice_text(p.text, 0, 0, "2");
  p.a.commit({.time = 2});
  const auto second = p.a.save_incremental();

  const auto heads = p.b.heads();
  auto early = p.b.load_incremental(ByteView(second));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().code(), kelp::ErrorCode::kNotFound);
  EXPECT_EQ(p.b.heads(), heads);
  EXPECT_TRUE(p.b.missing_deps({}).empty());  // nothing is kept for later

  // In order, both are taken; the second again changes nothing.
  ASSERT_TRUE(p.b.load_incremental(ByteView(first)));
  ASSERT_TRUE(p.b.load_incremental(ByteView(second)));
  EXPECT_EQ(p.b.heads(), p.a.heads());
  const auto again = p.b.load_incremental(ByteView(second));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->applied, 0u);
}

// The author's previous change is named by the low byte of its sequence number: a receiver
// takes the author's latest change with that byte, so what arrives twice is known again as long
// as at most 254 of the author's changes came after it, and is never taken as another change.
TEST(CompactIncrements, ChangesArrivingTwiceAreKnownAgainAcrossSequenceNumberWraps) {
  Peers p;
  (void)p.a.save_incremental();
  std::vector<Bytes> sent;
  for (int i = 0; i < 300; ++i) {
    (void)p.a.splice_text(p.text, 0, 0, i % 2 ? "a" : "b");
    p.a.commit({.time = i});
    sent.push_back(p.a.save_incremental());
    const auto taken = p.b.load_incremental(ByteView(sent.back()));
    ASSERT_TRUE(taken) << i << ": " << taken.error().message();
  }
  ASSERT_EQ(p.b.heads(), p.a.heads());
  for (const std::size_t again : {299u, 250u, 45u}) {
    const auto taken = p.b.load_incremental(ByteView(sent[again]));
    ASSERT_TRUE(taken) << again << ": " << taken.error().message();
    EXPECT_EQ(taken->applied, 0u) << again;
  }
  // From further back, the change cannot be rebuilt here; it is refused, never mistaken.
  const auto old = p.b.load_incremental(ByteView(sent[10]));
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().code(), kelp::ErrorCode::kNotFound);
  EXPECT_EQ(p.b.heads(), p.a.heads());
  EXPECT_EQ(p.b.text(p.text).value(), p.a.text(p.text).value());

  // A writer that holds many later changes of an author names that author's old changes by
  // hash prefixes: the whole history sent again is known at a receiver holding it all.
  Document replayed;
  ASSERT_TRUE(replayed.load_incremental(ByteView(p.a.save())));
  const auto everything = replayed.save_incremental();
  const auto again = p.b.load_incremental(ByteView(everything));
  ASSERT_TRUE(again) << again.error().report();
  EXPECT_EQ(again->applied, 0u);
}

// Actors in two pairs whose ids hash to the same tag: the writer knows one of each pair, the
// receiver all four, so the author's previous change and another actor named by tag may each
// mean two; the receiver rebuilds after each combination and takes the one its check bytes
// confirm.
TEST(CompactIncrements, ActorsSharingATagAreToldApartByTheCheckBytes) {
  std::map<std::uint8_t, std::vector<ActorId>> by_tag;
  std::vector<std::uint8_t> pairs;
  for (int i = 0; pairs.size() < 2; ++i) {
    auto actor = ActorId::from_string("editor-" + std::to_string(i));
    auto& same = by_tag[hash_bytes(ByteView(actor.bytes)).bytes[0]];
    same.push_back(std::move(actor));
    if (same.size() == 2) pairs.push_back(hash_bytes(ByteView(same[0].bytes)).bytes[0]);
  }
  const ActorId author = by_tag[pairs[0]][0], author_twin = by_tag[pairs[0]][1];
  const ActorId other = by_tag[pairs[1]][0], other_twin = by_tag[pairs[1]][1];

  Peers p;
  p.a.set_actor(author);
  auto typist = Document::load(ByteView(p.a.save())).value();
  typist.set_actor(other);
  (void)typist.splice_text(p.text, 0, 0, "yy");
  typist.commit({.time = 1});
  ASSERT_TRUE(p.a.merge(typist));
  ASSERT_TRUE(p.b.merge(typist));
  auto twin = Document::load(ByteView(p.b.save())).value();
  twin.set_actor(author_twin);
  auto other_twin_doc = Document::load(ByteView(p.b.save())).value();
  other_twin_doc.set_actor(other_twin);
  (void)p.a.save_incremental();
  for (int round = 0; round < 3; ++round) {
    for (Document* doc : {&twin, &other_twin_doc}) {
      (void)doc->splice_text(p.text, 0, 0, "t");
      doc->commit({.time = round});
      ASSERT_TRUE(p.b.merge(*doc));
    }
    (void)p.a.splice_text(p.text, 1, 0, "a");  // after the typist's first character
    p.a.commit({.time = round});
    const auto taken = p.b.load_incremental(ByteView(p.a.save_incremental()));
    ASSERT_TRUE(taken) << round << ": " << taken.error().report();
    EXPECT_EQ(taken->applied, 1u);
    for (const auto& head : p.a.heads()) EXPECT_TRUE(p.b.change_by_hash(head)) << round;
  }
}

// A tag shared by more actors than a change may be tried against is not searched: the change
// is refused as one the receiver cannot resolve, and the canonical form still goes through.
TEST(CompactIncrements, ATagSharedByTooManyActorsIsRefusedWithoutATrace) {
  std::map<std::uint8_t, std::vector<ActorId>> by_tag;
  std::vector<ActorId>* crowd = nullptr;
  for (int i = 0; crowd == nullptr; ++i) {
    auto actor = ActorId::from_string("editor-" + std::to_string(i));
    auto& same = by_tag[hash_bytes(ByteView(actor.bytes)).bytes[0]];
    same.push_back(std::move(actor));
    if (same.size() == 18) crowd = &same;
  }
  Peers p;
  for (std::size_t k = 1; k < crowd->size(); ++k) {
    auto doc = Document::load(ByteView(p.b.save())).value();
    doc.set_actor((*crowd)[k]);
    (void)doc.splice_text(p.text, 0, 0, "c");
    doc.commit({.time = 1});
    ASSERT_TRUE(p.b.merge(doc));
  }
  p.a.set_actor((*crowd)[0]);
  (void)p.a.splice_text(p.text, 0, 0, "1");
  p.a.commit({.time = 2});
  ASSERT_TRUE(p.b.load_incremental(ByteView(p.a.save_since(p.b.heads()))));
  (void)p.a.save_incremental();
  (void)p.a.splice_text(p.text, 0, 0, "2");
  p.a.commit({.time = 3});

  const auto heads = p.b.heads();
  const auto refused = p.b.load_incremental(ByteView(p.a.save_incremental()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), kelp::ErrorCode::kNotFound);
  EXPECT_EQ(p.b.heads(), heads);
  ASSERT_TRUE(p.b.load_incremental(ByteView(p.a.save_since({}))));
  EXPECT_TRUE(p.b.change_by_hash(p.a.heads()[0]));
}

// Increments of earlier writers still load: the two-byte frame with the previous change named
// by a hash prefix and the entries counted, and the one-byte frame with its flags written and
// a typed or deleted character as a counted run or an operation.
TEST(CompactIncrements, OlderEncodingsStillLoad) {
  struct History {
    std::vector<const char*> increments;
    const char* head;
    const char* text;
  };
  const History histories[] = {
      {{"4b44180652b4d30828fc41b1f403010b1c04000601210051d61e8e",
        "4b442e100f626f622d656469746f722d3030303201a8140152b4d30828fc41b10102010b1b0100170106013f00"
        "94b2ccec",
        "4b44271751d61e8e919c44cfac020374776f0194b2ccecd9062ffc0103010f2003011c027879c3df0d6d",
        "4b441406c3df0d6db7e462ecc8010107282401194bbefe"},
       "194bbefee694a06a6f6328e5abefb18cebef86b5cec57492e5d575cff891d19b",
       "?xyred!"},
      {{"6b0f668d0190030f1c040001210b9d3b0b", "6b0d668d02c80104201c000a45d129",
        "6b27d00f626f622d656469746f722d3030303201f015018d0301030f230117011301025859ccdc9660",
        "6b17f28d0390030114010104042c200007300b010067326794"},
       "67326794320e4d19a6d786685dcf493056ec054113fe4a01a41125675f83d13f",
       "hred!"},
  };
  for (const auto& history : histories) {
    Document r;
    r.set_actor(ActorId::from_string("alice-editor-0001"));
    const auto text = r.put_object(kRoot, "text", ObjType::kText).value();
    (void)r.splice_text(text, 0, 0, "shared");
    r.commit({.time = 1000});
    for (const char* hex : history.increments) {
      Bytes bytes;
      for (std::size_t i = 0; hex[i] != 0; i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
      }
      const auto taken = r.load_incremental(ByteView(bytes));
      ASSERT_TRUE(taken) << hex << ": " << taken.error().message();
    }
    ASSERT_EQ(r.heads().size(), 1u);
    EXPECT_EQ(r.heads()[0].to_hex(), history.head);
    EXPECT_EQ(r.text(text).value(), history.text);
  }
}

TEST(CompactIncrements, DamageAnywhereIsRefusedWithoutATrace) {
  Peers p;
  (void)p.a.save_incremental();
  (void)p.a.splice_text(p.text, 3, 1, "ARE");
  p.a.commit({.message = "edit", .time = 3});
  const auto compact = p.a.save_incremental();
  const auto saved = p.b.save();
  const auto heads = p.b.heads();
  // Damaged bytes are refused without a trace, or (when the damage only respells a reference)
  // rebuild the very change that was sent.
  const auto refused_or_same = [&](const Bytes& damaged, const std::string& what) {
    auto b = Document::load(ByteView(saved)).value();
    if (b.load_incremental(ByteView(damaged))) {
      EXPECT_EQ(b.heads(), p.a.heads()) << what;
    } else {
      EXPECT_EQ(b.heads(), heads) << what;
    }
  };
  for (std::size_t at = 0; at < compact.size(); ++at) {
    for (const int flip : {0x01, 0x80}) {
      Bytes damaged = compact;
      damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ flip);
      refused_or_same(damaged, "byte " + std::to_string(at) + " flipped by " + std::to_string(flip));
    }
    const Bytes cut(compact.begin(), compact.begin() + static_cast<std::ptrdiff_t>(at));
    if (!cut.empty()) {
      EXPECT_FALSE(p.b.load_incremental(ByteView(cut))) << "cut at " << at;
    }
  }
  ASSERT_TRUE(p.b.load_incremental(ByteView(compact)));
  EXPECT_EQ(p.b.heads(), p.a.heads());
}

}  // namespace
}  // namespace crdt
