/*
 * Checks how the typed readers turn each kind of stored value into a string, integer, boolean or
 * object handle, giving a default instead of failing. A table drives one fresh document per stored
 * value through every reader. The other tests write raw values into a TestChat document to pin
 * down several rules: which value claims a document, how channel kind and order are parsed, what
 * happens to keys and names that are not UTF-8, how reactions are grouped, and when a message's
 * optional parts are present. Expected values follow the readers' rules, such as integers clamped
 * to 64 bits and orders cut to 32.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "apps/chat/src/doc_records.h"
#include "apps/chat/src/test_document.h"

namespace chat::doc {
namespace {

using chat::testing::TestChat;
// Integer reads clamp to these bounds when the stored number does not fit in a signed 64-bit
// value.
constexpr auto kMaxInt = std::numeric_limits<std::int64_t>::max();
constexpr auto kMinInt = std::numeric_limits<std::int64_t>::min();

// What each typed read gives for one stored value.
struct StoredCase {
  const char* name;
  std::optional<crdt::ScalarValue> scalar;  // absent: `object` (or nothing when that is absent too)
  std::optional<crdt::ObjType> object;
  // str, integer and boolean are what read_str, read_int and read_bool must return for the case.
  std::string str;
  std::int64_t integer;
  bool boolean;
};

// Non-UTF-8 strings read empty; floats truncate toward zero (2.9 gives 2, -2.9 gives -2), NaN
// gives 0 and out-of-range values clamp; counters and timestamps read as integers; only the scalar
// true reads as true.
const StoredCase kStored[] = {
    {"string", crdt::ScalarValue(std::string("x")), {}, "x", 0, false},
    {"string not UTF-8", crdt::ScalarValue(std::string("a\xff")), {}, "", 0, false},
    {"string with a cut sequence", crdt::ScalarValue(std::string("\xc3")), {}, "", 0, false},
    {"integer", crdt::ScalarValue(std::int64_t{-5}), {}, "", -5, false},
    {"unsigned", crdt::ScalarValue(std::uint64_t{7}), {}, "", 7, false},
    {"unsigned past 2^63", crdt::ScalarValue(std::uint64_t{1} << 63), {}, "", kMaxInt, false},
    {"float 2.9", crdt::ScalarValue(2.9), {}, "", 2, false},
    {"float -2.9", crdt::ScalarValue(-2.9), {}, "", -2, false},
    {"float NaN", crdt::ScalarValue(std::nan("")), {}, "", 0, false},
    {"float 2^63", crdt::ScalarValue(9223372036854775808.0), {}, "", kMaxInt, false},
    {"float -1e300", crdt::ScalarValue(-1e300), {}, "", kMinInt, false},
    {"float -infinity", crdt::ScalarValue(-INFINITY), {}, "", kMinInt, false},
    {"counter", crdt::ScalarValue(crdt::Counter{3}), {}, "", 3, false},
    {"timestamp", crdt::ScalarValue(crdt::Timestamp{9}), {}, "", 9, false},
    {"true", crdt::ScalarValue(true), {}, "", 0, true},
    {"null", crdt::ScalarValue(crdt::Null{}), {}, "", 0, false},
    {"text object", {}, crdt::ObjType::kText, "", 0, false},
    {"map", {}, crdt::ObjType::kMap, "", 0, false},
    {"list", {}, crdt::ObjType::kList, "", 0, false},
    {"missing", {}, {}, "", 0, false},
};

TEST(TypedReads, EachStoredValueReadsAsItsKindOrTheDefault) {
  for (const auto& c : kStored) {
    // A new document per case, so no value from an earlier case stays under "k".
    crdt::Document doc;
    if (c.scalar) {
      ASSERT_TRUE(doc.put(crdt::kRoot, "k", *c.scalar)) << c.name;
    }
    if (c.object) {
      ASSERT_TRUE(doc.put_object(crdt::kRoot, "k", *c.object)) << c.name;
    }
    EXPECT_EQ(read_str(doc, crdt::kRoot, "k"), c.str) << c.name;
    EXPECT_EQ(read_int(doc, crdt::kRoot, "k"), c.integer) << c.name;
    EXPECT_EQ(read_bool(doc, crdt::kRoot, "k"), c.boolean) << c.name;
    // Comparing the optional with t is false when no object is stored, so for scalars every object
    // reader must return nothing.
    const auto is = [&](crdt::ObjType t) { return c.object == t; };
    EXPECT_EQ(read_map(doc, crdt::kRoot, "k").has_value(), is(crdt::ObjType::kMap)) << c.name;
    EXPECT_EQ(read_list(doc, crdt::kRoot, "k").has_value(), is(crdt::ObjType::kList)) << c.name;
    EXPECT_EQ(read_text_obj(doc, crdt::kRoot, "k").has_value(), is(crdt::ObjType::kText)) << c.name;
  }
}

TEST(TypedReads, OnlyTheBooleanTrueClaimsADocument) {
  // Values that only look true, and false itself, must not claim; then an empty document does not,
  // and storing true makes it.
  const std::pair<const char*, crdt::ScalarValue> cases[] = {
      {"string true", std::string("true")}, {"integer 1", std::int64_t{1}}, {"false", false}};
  for (const auto& [name, value] : cases) {
    crdt::Document doc;
    ASSERT_TRUE(doc.put(crdt::kRoot, kSeeded, value));
    EXPECT_FALSE(claims(doc)) << name;
  }
  crdt::Document doc;
  EXPECT_FALSE(claims(doc));
  ASSERT_TRUE(doc.put(crdt::kRoot, kSeeded, true));
  EXPECT_TRUE(claims(doc));
}

TEST(Listings, ChannelsReadTheirKindAndOrderByTheRules) {
  TestChat t;
  struct Row {
    const char* id;
    crdt::ScalarValue kind, order;
  };
  // Two-letter ids keep these rows apart from any other channels in the TestChat document, which
  // the size filter below drops.
  const Row rows[] = {{"c1", std::string("VOICE"), 2.9},
                      {"c2", std::string("voice"), std::string("3")},
                      {"c3", std::string("text"), std::int64_t{-1}},
                      {"c0", std::string("text"), std::int64_t{2}}};
  for (const auto& r : rows) {
    auto m = t.raw_map(kChannels, r.id);
    ASSERT_TRUE(t.doc.put(m, "kind", r.kind));
    ASSERT_TRUE(t.doc.put(m, "order", r.order));
  }
  std::vector<std::string> order;
  for (const auto& c : channels(t.doc)) {
    if (c.id.size() == 2) order.push_back(c.id + ":" + std::to_string(c.order));
  }
  // "3" reads 0; 2.9 reads 2 and keeps key order with c0's 2; -1 is 2^32 - 1 held in 32 bits.
  EXPECT_EQ(order, (std::vector<std::string>{"c2:0", "c0:2", "c1:2", "c3:4294967295"}));
  const auto all = channels(t.doc);
  // "VOICE" differs in case from "voice", so c1 reads as text.
  EXPECT_EQ(std::ranges::find(all, "c1", &Channel::id)->kind, ChannelKind::kText);
  EXPECT_EQ(std::ranges::find(all, "c2", &Channel::id)->kind, ChannelKind::kVoice);
}

TEST(Listings, KeysAndNamesThatAreNotUtf8AreLeftOut) {
  TestChat t;
  // A user whose key is not UTF-8 disappears; one whose name is not UTF-8 stays with an empty
  // name, as u_cy= shows.
  auto bad_key = t.raw_map(kUsers, "u_\xff");
  ASSERT_TRUE(t.doc.put(bad_key, "name", std::string("Eve")));
  auto bad_name = t.raw_map(kUsers, "u_cy");
  ASSERT_TRUE(t.doc.put(bad_name, "name", std::string("C\xffy")));
  std::vector<std::string> seen;
  for (const auto& u : users(t.doc)) seen.push_back(u.id + "=" + u.name);
  EXPECT_EQ(seen, (std::vector<std::string>{"u_ann=Ann", "u_ben=Ben", "u_cy="}));
}

TEST(Messages, ReactionsGroupByEmojiMostUsersFirst) {
  TestChat t;
  t.send("c_general", "m1", "hi");
  // Sending creates the message's reactions list, and the raw entries below are inserted into it.
  auto reactions = read_list(t.doc, t.message("c_general", "m1"), "reactions").value();
  const std::pair<const char*, const char*> stored[] = {{"😀", "a"}, {"👍", "b"}, {"😀", "c"}};
  for (std::size_t i = 0; i < 3; ++i) {
    auto r = t.doc.insert_object(reactions, i, crdt::ObjType::kMap).value();
    ASSERT_TRUE(t.doc.put(r, "emoji", std::string(stored[i].first)));
    ASSERT_TRUE(t.doc.put(r, "user", std::string(stored[i].second)));
  }
  ASSERT_TRUE(t.doc.insert(reactions, 3, std::int64_t{1}));  // not a map: skipped
  // Two 😀 reactions outrank one 👍, and users keep list order.
  EXPECT_EQ(t.read("c_general", "m1").reactions,
            (std::vector<ReactionGroup>{{"😀", {"a", "c"}}, {"👍", {"b"}}}));
}

TEST(Messages, OptionalPartsReadOrStayAbsent) {
  TestChat t;
  t.send("c_general", "m1", "hi");
  const auto m = t.message("c_general", "m1");
  EXPECT_FALSE(t.read("c_general", "m1").parent);  // stored as ""
  auto attachment = t.doc.put_object(m, "attachment", crdt::ObjType::kMap).value();
  ASSERT_TRUE(t.doc.put(attachment, "kind", std::string("image")));
  // The empty blob makes the reader use the path instead.
  ASSERT_TRUE(t.doc.put(attachment, "blob", std::string("")));
  ASSERT_TRUE(t.doc.put(attachment, "path", std::string("/tmp/x.png")));
  ASSERT_TRUE(t.doc.put(attachment, "w", std::int64_t{4294967297}));  // low 32 bits: 1
  ASSERT_TRUE(t.doc.put(m, "reference", std::string("{\"kind\":\"k\"")));
  auto read = t.read("c_general", "m1");
  // name and h were never written, so they read "" and 0; w reads the low 32 bits, 1.
  EXPECT_EQ(read.attachment, Attachment(attachment::Image{"", "/tmp/x.png", 1, 0}));
  EXPECT_FALSE(read.reference);
  // An unknown kind drops the whole attachment, even though its fields are still stored.
  ASSERT_TRUE(t.doc.put(attachment, "kind", std::string("sticker")));
  ASSERT_TRUE(t.doc.put(m, "reference", std::string(R"({"kind":"k","id":"i","label":"l"})")));
  read = t.read("c_general", "m1");
  EXPECT_FALSE(read.attachment);
  // The complete JSON parses; the absent fourth field stays nullopt.
  EXPECT_EQ(read.reference, (ResourceRef{"k", "i", "l", std::nullopt}));
}

}  // namespace
}  // namespace chat::doc
