/*
 * Tests for the JSON codec, run over a small sample vocabulary that has a record, an optional
 * field, a byte list, an enum, newtypes, a unit, and both externally and internally tagged
 * variants. The sample types are described in `kelp_actions::describe` before any test uses them.
 * Most cases check both directions: `to_json` against parsed text, then `from_json` back to the
 * value. Refusals are compared by their full message, which lists the path from the outermost
 * record inward. `refusal` also asserts that the error code is kMalformed.
 */
#include "runtime/actions/json_codec.h"

#include <gtest/gtest.h>

#include <limits>

// A small vocabulary with every form the codec knows.
namespace sample {

// The writer indexes the enum's names by the enumerator's value, so the names given to
// KELP_DESCRIBE_ENUM must follow the enumerators' order.
enum class Shade { kLight, kDark };

// Signed 64-bit members, so the integer test can reach both ends of `std::int64_t`.
struct Point {
  std::int64_t x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// One member of each leaf form, seven in all, which is the "with 7 fields" in every Note refusal.
// `page` tests absent and null, `level` the byte bound, and `bytes` the byte-list path with its
// own limit.
struct Note {
  std::string text;
  std::optional<std::uint32_t> page;
  std::uint8_t level = 0;
  double weight = 0;
  Shade shade = Shade::kLight;
  std::vector<Point> points;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Note&, const Note&) = default;
};

// Externally tagged, with a record, two newtypes, a unit and an enum among its alternatives.
struct Move {
  // The record alternative of Step, written as {"Move":{"to":...}}.
  Point to;
  friend bool operator==(const Move&, const Move&) = default;
};
// A newtype alternative: its bool goes straight under "Flag", with no inner object.
struct Flag {
  bool value = false;
  friend bool operator==(const Flag&, const Flag&) = default;
};
// A newtype over `std::uint64_t`, used to read the type's largest value.
struct Count {
  std::uint64_t value = 0;
  friend bool operator==(const Count&, const Count&) = default;
};
// A unit alternative, written as the bare string "Reset".
struct Reset {
  friend bool operator==(const Reset&, const Reset&) = default;
};
using Step = std::variant<Move, Flag, Count, Reset, Shade>;

// Internally tagged: the alternative's name in "status" beside its fields.
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
// Its one field sits beside the tag member, so "busy" with no `why` is refused as a missing field.
struct Busy {
  std::string why;
  friend bool operator==(const Busy&, const Busy&) = default;
};
using Status = std::variant<Idle, Busy>;

// Three fields, the "Job with 3 fields" that opens every refusal in the path test.
struct Job {
  std::string id;
  Status status;
  std::vector<Step> steps;
  friend bool operator==(const Job&, const Job&) = default;
};

}  // namespace sample

namespace kelp_actions::describe {
KELP_DESCRIBE_ENUM(sample::Shade, "Shade", "Light", "Dark");
KELP_DESCRIBE(sample::Point, "Point", field("x", &Self::x), field("y", &Self::y));
KELP_DESCRIBE(sample::Note, "Note", field("text", &Self::text), field("page", &Self::page),
              field("level", &Self::level), field("weight", &Self::weight),
              field("shade", &Self::shade), field("points", &Self::points),
              field("bytes", &Self::bytes));
KELP_DESCRIBE(sample::Move, "Move", field("to", &Self::to));
KELP_DESCRIBE_NEWTYPE(sample::Flag, "Flag", value);
KELP_DESCRIBE_NEWTYPE(sample::Count, "Count", value);
KELP_DESCRIBE_UNIT(sample::Reset, "Reset");
KELP_DESCRIBE_VARIANT(sample::Step, "Step");
// Idle is described as a record with no fields rather than as a unit, because the internally
// tagged Status accepts only record alternatives. The lowercase names are what appear in the tag
// member.
KELP_DESCRIBE(sample::Idle, "idle");
KELP_DESCRIBE(sample::Busy, "busy", field("why", &Self::why));
// The third argument is the name of the tag member, "status". A Job therefore holds
// {"status":{"status":"idle"}}, one name for the field and one for the tag.
KELP_DESCRIBE_INTERNALLY_TAGGED(sample::Status, "Status", "status");
KELP_DESCRIBE(sample::Job, "Job", field("id", &Self::id), field("status", &Self::status),
              field("steps", &Self::steps));
}  // namespace kelp_actions::describe

namespace kelp_actions::json_codec {
namespace {

using nlohmann::json;
using namespace sample;

// The message of a refused decode, after checking that it was refused as malformed.
template <typename T>
std::string refusal(const json& value, const Limits& limits = {}) {
  // On success this returns "(decoded)", so the caller's EXPECT_EQ fails and shows that the value
  // was wrongly accepted.
  auto decoded = from_json<T>(value, limits);
  if (decoded) return "(decoded)";
  // A kInternal result would mean that a json exception leaked past the readers. The check reports
  // that case separately from a wrong message.
  EXPECT_EQ(decoded.error().code(), kelp::ErrorCode::kMalformed) << decoded.error().message();
  return decoded.error().message();
}

// "hé" is valid UTF-8 and must pass through unchanged. The bytes 0 and 255 are the two ends of the
// byte range, and y = -2 exercises a signed value.
const Note kNote{"hé", 7, 3, 1.5, Shade::kDark, {{1, -2}}, {0, 255}};
// The integer and list tests start from this text and replace one member at a time.
constexpr const char* kNoteText =
    R"({"text":"hé","page":7,"level":3,"weight":1.5,"shade":"Dark","points":[{"x":1,"y":-2}],
        "bytes":[0,255]})";

TEST(JsonCodec, RecordsAreObjectsOfTheirFields) {
  // JSON objects compare by their members, not by their order, so the field order in the text does
  // not matter.
  EXPECT_EQ(to_json(kNote), json::parse(kNoteText));
  EXPECT_EQ(from_json<Note>(json::parse(kNoteText)).value(), kNote);
  Note empty_page = kNote;
  empty_page.page.reset();
  // An empty optional is written as null, not left out.
  EXPECT_EQ(to_json(empty_page)["page"], json(nullptr));
}

TEST(JsonCodec, OptionalFieldsMayBeAbsentOrNullAndUnknownMembersAreIgnored) {
  Note expected = kNote;
  expected.page.reset();
  // The first text omits `page`. The second gives null, plus unknown members both inside a point
  // ("z") and at the top level ("colour"). Both must decode to the same Note.
  const char* texts[] = {
      R"({"text":"hé","level":3,"weight":1.5,"shade":"Dark","points":[{"x":1,"y":-2}],
          "bytes":[0,255]})",
      R"({"text":"hé","page":null,"level":3,"weight":1.5,"shade":"Dark",
          "points":[{"x":1,"y":-2,"z":9}],"bytes":[0,255],"colour":"red"})",
  };
  for (const char* text : texts) {
    auto decoded = from_json<Note>(json::parse(text));
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, expected) << text;
  }
}

TEST(JsonCodec, VariantsWriteEachAlternativeInItsForm) {
  struct Case {
    Step step;
    const char* text;
  };
  // Reset and Shade come back from plain strings, because Step has bare alternatives. The others
  // must be one-member objects.
  const Case steps[] = {
      {Move{{1, 2}}, R"({"Move":{"to":{"x":1,"y":2}}})"},
      {Flag{true}, R"({"Flag":true})"},  // a newtype is its value
      {Count{3}, R"({"Count":3})"},
      {Reset{}, R"("Reset")"},      // a unit is its bare name
      {Shade::kDark, R"("Dark")"},  // so is an enum
  };
  for (const auto& c : steps) {
    EXPECT_EQ(to_json(c.step), json::parse(c.text)) << c.text;
    auto decoded = from_json<Step>(json::parse(c.text));
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, c.step) << c.text;
  }
  struct StatusCase {
    Status status;
    const char* text;
  };
  // Idle has no fields, so its object holds only the tag. Busy's field sits beside the tag at the
  // same level.
  const StatusCase statuses[] = {
      {Idle{}, R"({"status":"idle"})"},
      {Busy{"io"}, R"({"status":"busy","why":"io"})"},
  };
  for (const auto& c : statuses) {
    EXPECT_EQ(to_json(c.status), json::parse(c.text)) << c.text;
    auto decoded = from_json<Status>(json::parse(c.text));
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, c.status) << c.text;
  }
}

TEST(JsonCodec, RefusalsNameThePathToWhatDidNotFit) {
  struct Case {
    const char* text;
    std::string message;
  };
  // For Step, `read_one` writes "Step::" before the record's own "Move with 1 fields" context. For
  // the newtype it writes "Step::Flag: " itself, since a newtype's value carries no name. A bare
  // "idle" is refused because an internally tagged variant reads only objects. {"Reset":{}} is an
  // unknown variant because object forms are matched only against record and newtype alternatives.
  // In ["Reset","Jump"] the first item reads and the second fails, so the index counts items in
  // order.
  const Case jobs[] = {
      {R"([])", "Job with 3 fields: expected an object"},
      {R"({"status":{"status":"idle"},"steps":[]})", "Job with 3 fields: missing field `id`"},
      {R"({"id":1,"status":{"status":"idle"},"steps":[]})",
       "Job with 3 fields: field `id`: expected a string"},
      {R"({"id":"j","status":{"status":"sleeping"},"steps":[]})",
       "Job with 3 fields: field `status`: unknown variant `sleeping` of Status"},
      {R"({"id":"j","status":{},"steps":[]})",
       "Job with 3 fields: field `status`: expected Status with a `status` name"},
      {R"({"id":"j","status":"idle","steps":[]})",
       "Job with 3 fields: field `status`: expected Status as an object"},
      {R"({"id":"j","status":{"status":"busy"},"steps":[]})",
       "Job with 3 fields: field `status`: Status::busy with 1 fields: missing field `why`"},
      {R"({"id":"j","status":{"status":"idle"},"steps":[{"Move":[]}]})",
       "Job with 3 fields: field `steps`: item 0: Step::Move with 1 fields: expected an object"},
      {R"({"id":"j","status":{"status":"idle"},"steps":[{"Jump":{}}]})",
       "Job with 3 fields: field `steps`: item 0: unknown variant `Jump` of Step"},
      {R"({"id":"j","status":{"status":"idle"},"steps":["Reset","Jump"]})",
       "Job with 3 fields: field `steps`: item 1: unknown variant `Jump` of Step"},
      {R"({"id":"j","status":{"status":"idle"},"steps":[{"Flag":1}]})",
       "Job with 3 fields: field `steps`: item 0: Step::Flag: expected a boolean"},
      {R"({"id":"j","status":{"status":"idle"},"steps":[{"Move":{"to":{"x":1}}}]})",
       "Job with 3 fields: field `steps`: item 0: Step::Move with 1 fields: field `to`: "
       "Point with 2 fields: missing field `y`"},
      // A unit alternative is only its bare name; an object is not it.
      {R"({"id":"j","status":{"status":"idle"},"steps":[{"Reset":{}}]})",
       "Job with 3 fields: field `steps`: item 0: unknown variant `Reset` of Step"},
      {R"({"id":"j","status":{"status":"idle"},"steps":[{"Flag":true,"Count":1}]})",
       "Job with 3 fields: field `steps`: item 0: expected a Step as an object with one member"},
      {R"({"id":"j","status":{"status":"idle"},"steps":[4]})",
       "Job with 3 fields: field `steps`: item 0: expected a Step as an object with one member"},
      {R"({"id":"j","status":{"status":"idle"},"steps":{}})",
       "Job with 3 fields: field `steps`: expected a list"},
  };
  for (const auto& c : jobs) EXPECT_EQ(refusal<Job>(json::parse(c.text)), c.message) << c.text;
  // A bad enum name is refused with every accepted name listed in order.
  EXPECT_EQ(refusal<Note>(json::parse(R"({"text":"","level":0,"weight":0,"shade":"Grey",
                                          "points":[],"bytes":[]})")),
            R"(Note with 7 fields: field `shade`: expected a Shade name: "Light" or "Dark")");
}

// Each integer reads up to the bound of its type and is refused one past it.
TEST(JsonCodec, IntegersAreCheckedAgainstTheirType) {
  struct Case {
    const char* field;
    json value;
    // When `error` is empty, the value must decode and then write back to the same JSON.
    std::optional<std::string> error;  // the message after "Note with 7 fields: "
  };
  const auto u64_max = std::numeric_limits<std::uint64_t>::max();
  const auto i64_max = std::numeric_limits<std::int64_t>::max();
  const auto i64_min = std::numeric_limits<std::int64_t>::min();
  // `level` is `std::uint8_t`: 255 reads, 256 fails with the byte message, and -1 fails before any
  // range is checked. `page` is 32-bit: 4294967295 reads and 4294967296 fails. i64_max + 1 arrives
  // as an unsigned JSON number and is refused as out of range. For `weight`, the integer 3 is
  // accepted, and json compares it as equal to the written 3.0.
  const Case cases[] = {
      {"level", 255, std::nullopt},
      {"level", 256, "field `level`: expected a byte (0 to 255)"},
      {"level", -1, "field `level`: expected an unsigned integer"},
      {"page", 4'294'967'295u, std::nullopt},
      {"page", 4'294'967'296u, "field `page`: expected a 32-bit unsigned integer"},
      {"page", 1.5, "field `page`: expected an unsigned integer"},
      {"page", "1", "field `page`: expected an unsigned integer"},
      {"points", json::array({{{"x", i64_max}, {"y", i64_min}}}), std::nullopt},
      {"points", json::array({{{"x", static_cast<std::uint64_t>(i64_max) + 1}, {"y", 0}}}),
       "field `points`: item 0: Point with 2 fields: field `x`: integer out of range"},
      {"points", json::array({{{"x", 0}, {"y", 0.5}}}),
       "field `points`: item 0: Point with 2 fields: field `y`: expected an integer"},
      {"weight", 3, std::nullopt},
      {"weight", true, "field `weight`: expected a number"},
  };
  for (const auto& c : cases) {
    json note = json::parse(kNoteText);
    note[c.field] = c.value;
    if (!c.error) {
      auto decoded = from_json<Note>(note);
      ASSERT_TRUE(decoded) << note.dump() << ": " << decoded.error().message();
      // The value that was accepted re-encodes to the value that was put in.
      EXPECT_EQ(to_json(*decoded)[c.field], c.value);
      continue;
    }
    EXPECT_EQ(refusal<Note>(note), "Note with 7 fields: " + *c.error) << note.dump();
  }
  // The largest `std::uint64_t` passes through a newtype unchanged.
  EXPECT_EQ(from_json<Count>(json(u64_max)).value().value, u64_max);
}

// Lists are refused by their length alone, before anything is reserved or read: an item past
// the bound is never looked at. Byte lists have their own bound.
TEST(JsonCodec, ListsAreCountedBeforeTheyAreRead) {
  struct Case {
    const char* field;
    const char* items;
    std::optional<std::string> error;
  };
  // With max_items = 2 the third point is refused even when it is not a point at all, which shows
  // that items past the bound are never read. The same holds for [1,2,3,"x"] against max_bytes =
  // 3. Within the bound, each item is checked and named by its index.
  const Case cases[] = {
      {"points", R"([{"x":0,"y":0},{"x":1,"y":1}])", std::nullopt},
      {"points", R"([{"x":0,"y":0},{"x":1,"y":1},{"x":2,"y":2}])", "more than 2 items"},
      {"points", R"([{"x":0,"y":0},{"x":1,"y":1},"not a point"])", "more than 2 items"},
      {"bytes", "[1,2,3]", std::nullopt},
      {"bytes", "[1,2,3,4]", "more than 3 bytes"},
      {"bytes", R"([1,2,3,"x"])", "more than 3 bytes"},
      {"bytes", R"([1,"x"])", "item 1: expected a byte (0 to 255)"},
      {"bytes", "[1,256]", "item 1: expected a byte (0 to 255)"},
      {"bytes", "[-1]", "item 0: expected a byte (0 to 255)"},
      {"bytes", "{}", "expected a list"},
  };
  // `max_items` bounds `points` and `max_bytes` bounds `bytes`; neither limit applies to the other
  // list.
  const Limits limits{.max_items = 2, .max_bytes = 3};
  for (const auto& c : cases) {
    json note = json::parse(kNoteText);
    note[c.field] = json::parse(c.items);
    if (!c.error) {
      auto decoded = from_json<Note>(note, limits);
      EXPECT_TRUE(decoded) << c.items << ": " << decoded.error().message();
      continue;
    }
    EXPECT_EQ(refusal<Note>(note, limits),
              std::string("Note with 7 fields: field `") + c.field + "`: " + *c.error);
  }
  EXPECT_EQ(Limits{}.max_items, 65'536u);
}

TEST(JsonCodec, TextThatIsNotUtf8IsWrittenRepaired) {
  // "\xff" is never valid UTF-8, and "\xc3" is a lead byte with nothing after it. Each bad byte is
  // written as EF BF BD, the UTF-8 form of U+FFFD.
  const Job job{"j\xff", Busy{"\xc3"}, {}};
  std::string text;
  // nlohmann's `dump` throws on invalid UTF-8 by default, so this passes only if the writer has
  // already repaired the text.
  ASSERT_NO_THROW(text = to_json(job).dump());
  EXPECT_EQ(text,
            "{\"id\":\"j\xEF\xBF\xBD\",\"status\":{\"status\":\"busy\",\"why\":\"\xEF\xBF\xBD\"},"
            "\"steps\":[]}");
  // Valid UTF-8 text is written unchanged.
  EXPECT_EQ(to_json(Note{"ok é", {}, 0, 0, Shade::kLight, {}, {}})["text"], json("ok é"));
}

}  // namespace
}  // namespace kelp_actions::json_codec
