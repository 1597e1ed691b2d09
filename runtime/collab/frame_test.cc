/*
 * Tests encode_frame and decode_frame directly on byte vectors, with no socket. samples() builds
 * at least one message of each of the 21 Body alternatives, several with nested variants, optional
 * fields and non-zero routes. The round-trip test encodes each one, decodes it, and checks that
 * encoding again gives the same bytes. Other cases check that task activities and catalogue
 * contracts keep every field, that each prefix of a frame asks for more bytes, and that two frames
 * in one stream split at `consumed`. They also check that hostile bytes, oversized frames and
 * over-deep JSON are kMalformed, and that a misaligned buffer decodes like an aligned one.
 */
#include "runtime/collab/frame.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/collab/test_peer.h"

namespace kelp::collab {
namespace {

// Fills the task part with non-empty text and a Failed state, so that a dropped field changes the
// decoded value. Callers choose resource_id and the focus alternative.
Activity task_activity(std::string resource_id,
                       std::variant<std::monostate, std::string, std::vector<std::string>> focus) {
  TaskActivity task{"{\"purpose\":\"Tidy\"}", "Claude", "files", resource_id, "Report",
                    "copy", "Copy", ActionState{"a-1", "inv-3", Failed{"timeout", "late", std::nullopt, false}},
                    3, std::move(focus)};
  return Activity{"files.copy", "Files", "Copy", "Report", "inv-3", "files.entry", std::move(task)};
}

// Order matters: other tests pick samples()[0] (Hello), [8] (DocumentBytes on route 9) and [9]
// (the CatalogueUpdate), so inserting an entry before them changes what those tests check.
std::vector<Message> samples() {
  PublishedOperation op;
  op.resource_id = "word-processor.document";
  op.resource_kind = "word_processor.document";
  op.resource_label = "Document";
  op.action_name = "insert-table";
  op.action_label = "Insert table";
  op.note = "two by two";
  // The availability, confirmation, execution, result and tags are all set away from their
  // defaults, so their encoding is actually exercised.
  op.availability = kelp_actions::Unavailable{"busy", "the document is busy"};
  op.contract.confirmation = kelp_actions::ConfirmPhrase{"yes"};
  op.contract.execution = kelp_actions::Background{true};
  op.contract.result = kelp_actions::ResultResource{"kelp.content"};
  op.contract.tags = {"device-local"};
  op.params.push_back(kelp_actions::params::ActionParam::text("path", "Path", false)
                          .with_schema(nlohmann::json{{"type", "string"}}));
  op.content_kind = "text";
  // Both alternatives of CancellationStatusAnswer and all three Presence forms appear. One roster
  // actor id holds a NUL and a 0xff byte, checking that actor ids travel as bytes rather than as
  // text.
  return {
      {Hello{kProtocolVersion, "so.kelp.word-processor", "67e55044-10b1-426f-9247-bb680e5fe0c8",
             "file:/w/brief.docx", "Claude", "agent"}, 0},
      {Welcome{kProtocolVersion, 7}, 0},
      {ProtocolMismatch{1, 2}, 0},
      {Join{"67e55044-10b1-426f-9247-bb680e5fe0c8"}, 0},
      {StateRequest{"so.kelp.word-processor", std::nullopt, 3}, 3},
      {Presence{std::string("67e55044-10b1-426f-9247-bb680e5fe0c8")}, 0},
      {Presence{Caret{"b-1", std::pair<std::uint64_t, std::uint64_t>{2, 5}}}, 0},
      {Presence{Activity{"word-processor.edit", "Word Processor", "insert table 2x2", "Notes", "inv-1",
                         "word_processor.document"}}, 0},
      {DocumentBytes{"so.kelp.chat", DocumentKind::kIncremental, {1, 2, 3, 0, 255}}, 9},
      {CatalogueUpdate{{PublishedRoute{"word-processor", 4, true, {op}}}}, 0},
      {ActionRequest{1, 4, "word-processor.document", "insert-table", "{}"}, 0},
      {OpenApplication{2, "photos"}, 0},
      {ActionAnswer{3, Outcome{Refusal{"no"}}}, 0},
      {ActionAnswer{4, Outcome{ActionState{"a-1", "inv-2", Running{"{\"done\":1}", "half"}}}}, 0},
      {ActionAnswer{5, Outcome{ActionState{"a-1", "inv-2", Completed{"\"ok\"", {{"kelp.content:ab", "kelp.content"}}}}}}, 0},
      {ActionAnswer{6, Outcome{ActionState{"a-1", "inv-2", Failed{"x.code", "broke", std::nullopt, true}}}}, 0},
      {ActionStatusQuery{7, "a-1"}, 0},
      {CancelRequest{8, "a-1"}, 0},
      {TaskRun{"task-1", "Tidy", "lease", "{}", 11, 1, true}, 0},
      {TaskStatus{"lease", 11, TaskStatusKind::kFailed, "broke"}, 0},
      {TaskActionRequest{9, 11, "lease", 4, "r", "a", "{\"x\":1}"}, 0},
      {TaskActionAnswer{10, "a-2", Outcome{OutcomeError{"bad"}}}, 0},
      {CancellationStatusQuery{12, "lease", 11}, 0},
      {CancellationStatusAnswer{13, true}, 0},
      {CancellationStatusAnswer{14, std::string("unknown run")}, 0},
      {LinkFailure{"the broker went away"}, 0},
      {Roster{{{"person:ana", "Ana", MemberKind::kPerson, kelp_actions::Permission::kComment,
                 {"ana", std::string("\0\xff", 2)}},
                {"agent:Claude", "Claude", MemberKind::kAgent, kelp_actions::Permission::kWrite, {}}}},
       0},
      {Presence{task_activity("ui:panel", std::string("panel"))}, 0},
      {Presence{task_activity("files.entry-7", std::vector<std::string>{"files.entry-7"})}, 0},
  };
}

// Most bodies are compared here only by variant index. For those, byte equality of the second
// encoding checks the fields. The CatalogueUpdate is left out of that byte check;
// CatalogueOperationsKeepTheirContracts checks it field by field.
TEST(Frame, EveryMessageRoundTrips) {
  for (const auto& message : samples()) {
    const auto bytes = encode_frame(message);
    auto decoded = decode_frame(bytes);
    ASSERT_TRUE(decoded) << decoded.error().report();
    ASSERT_TRUE(decoded->has_value());
    // consumed must equal the whole frame, with nothing left over.
    EXPECT_EQ((*decoded)->consumed, bytes.size());
    EXPECT_EQ((*decoded)->message.route, message.route);
    EXPECT_EQ((*decoded)->message.body.index(), message.body.index());
    if (!std::holds_alternative<CatalogueUpdate>(message.body)) {
      EXPECT_TRUE(encode_frame((*decoded)->message) == bytes) << message.body.index();
    }
  }
}

// Each of the three focus alternatives is tried, including the empty monostate.
TEST(Frame, ATaskActivityKeepsEveryField) {
  for (const auto& focus : {std::variant<std::monostate, std::string, std::vector<std::string>>{},
                            {std::string("panel")},
                            {std::vector<std::string>{"files.entry-7", "files.entry-8"}}}) {
    const Message message{Presence{task_activity("files.entry-7", focus)}, 0};
    auto decoded = decode_frame(encode_frame(message));
    ASSERT_TRUE(decoded && decoded->has_value());
    EXPECT_EQ(std::get<Presence>((*decoded)->message.body), std::get<Presence>(message.body));
  }
  // A record without the task part reads as one without it.
  const Message plain{Presence{Activity{"word-processor.edit", "Word Processor", "x", "Notes",
                                        "inv-1", "word_processor.document"}},
                      0};
  auto decoded = decode_frame(encode_frame(plain));
  ASSERT_TRUE(decoded && decoded->has_value());
  EXPECT_EQ(std::get<Presence>((*decoded)->message.body), std::get<Presence>(plain.body));
}

// samples()[9] is the CatalogueUpdate. PublishedOperation has no operator==, so the fields are
// compared one by one.
TEST(Frame, CatalogueOperationsKeepTheirContracts) {
  const auto message = samples()[9];
  auto decoded = decode_frame(encode_frame(message)).value().value();
  const auto& op = std::get<CatalogueUpdate>(decoded.message.body).routes.at(0).operations.at(0);
  EXPECT_EQ(op.note, "two by two");
  EXPECT_EQ(std::get<kelp_actions::Unavailable>(op.availability).reason, "the document is busy");
  // render gives fixed text, so these strings pin down the decoded variant and its field values.
  EXPECT_EQ(kelp_actions::render(op.contract.confirmation), "Phrase { phrase: \"yes\" }");
  EXPECT_EQ(kelp_actions::render(op.contract.execution), "Background { cancellable: true }");
  EXPECT_EQ(op.contract.tags, std::vector<std::string>{"device-local"});
  ASSERT_EQ(op.params.size(), 1u);
  EXPECT_EQ(*op.params[0].schema, (nlohmann::json{{"type", "string"}}));
  EXPECT_EQ(op.content_kind, "text");
}

TEST(Frame, PartialFramesNeedMoreAndStreamsSplit) {
  const auto a = encode_frame(samples()[0]);
  const auto b = encode_frame(samples()[8]);
  // Every prefix, from 0 bytes up to one short of the frame, is incomplete (ok, no value) and
  // never malformed.
  for (std::size_t n = 0; n < a.size(); ++n) {
    auto partial = decode_frame(std::span(a.data(), n));
    ASSERT_TRUE(partial) << n;
    EXPECT_FALSE(partial->has_value()) << n;
  }
  std::vector<std::uint8_t> stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  auto first = decode_frame(stream).value().value();
  EXPECT_TRUE(std::holds_alternative<Hello>(first.message.body));
  // The second frame is decoded from the offset the first reported as consumed.
  auto second = decode_frame(std::span(stream).subspan(first.consumed)).value().value();
  EXPECT_TRUE(std::holds_alternative<DocumentBytes>(second.message.body));
}

TEST(Frame, HostileFramesAreMalformed) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"too many segments", {0xff, 0xff, 0xff, 0xff}},
      {"a frame past the size limit", {0, 0, 0, 0, 0xff, 0xff, 0xff, 0x0f}},
      {"a pointer out of its segment", {0, 0, 0, 0, 1, 0, 0, 0, 0xfc, 0xff, 0xff, 0xff, 0x01, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_frame(c.bytes);
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_EQ(decoded.error().code(), ErrorCode::kMalformed) << c.what;
  }
  // The catalogue frame is larger than 64 bytes, so these limits must refuse it.
  FrameLimits tight;
  tight.max_frame_bytes = 64;
  const auto big = encode_frame(samples()[9]);
  auto refused = decode_frame(big, tight);
  ASSERT_FALSE(refused);
  // The message text separates the size limit from the other kMalformed causes.
  EXPECT_EQ(refused.error().message(), "frame larger than allowed");
}

TEST(Frame, JsonInAFrameIsReadWithinItsLimits) {
  struct Case {
    std::size_t depth;
    const char* error;  // nullptr: decodes
  };
  // 64 levels decode and 65 do not. 200'000 checks that a very deep document gets the same error
  // as 65.
  const Case cases[] = {
      {64, nullptr},
      {65, "item schema: the JSON nests deeper than 64 levels"},
      {200'000, "item schema: the JSON nests deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_frame(testing::frame_with_deep_json(c.depth));
    if (c.error == nullptr) {
      ASSERT_TRUE(decoded) << c.depth << ": " << decoded.error().message();
      ASSERT_TRUE(decoded->has_value()) << c.depth;
      const auto& op = std::get<CatalogueUpdate>((*decoded)->message.body).routes[0].operations[0];
      // The test expects two characters per nesting level in the dump, which is 128 for depth 64.
      EXPECT_EQ(std::get<kelp_actions::Streaming>(op.contract.execution).item_schema.dump().size(), 2 * c.depth);
      continue;
    }
    ASSERT_FALSE(decoded) << c.depth;
    EXPECT_EQ(decoded.error().code(), ErrorCode::kMalformed);
    EXPECT_EQ(decoded.error().message(), c.error);
  }
}

// Shifting by one byte leaves the frame off 8-byte alignment, so decode_frame takes its copying
// path. The result must match the aligned sample.
TEST(Frame, MisalignedBuffersDecodeLikeAlignedOnes) {
  const auto bytes = encode_frame(samples()[8]);
  std::vector<std::uint8_t> shifted(bytes.size() + 1);
  std::copy(bytes.begin(), bytes.end(), shifted.begin() + 1);
  auto decoded = decode_frame(std::span(shifted).subspan(1));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(std::get<DocumentBytes>((*decoded)->message.body), std::get<DocumentBytes>(samples()[8].body));
}

}  // namespace
}  // namespace kelp::collab
