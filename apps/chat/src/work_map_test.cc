/*
 * Checks how an agent's work record attached to one chat message is written, read back and laid
 * out in the document. Each test builds a WorkChat, which posts a single message and keeps its
 * object id, then writes work through write_work and commits. The assertions read both the decoded
 * record from read_work and raw stored fields such as "transition", "reasoning" and each trace
 * entry's "present" flag. write_legacy builds the older layout by hand, so that both reading it
 * and rewriting it over the new layout can be checked.
 */
#include "apps/chat/src/work_map.h"

#include <gtest/gtest.h>

#include "apps/chat/src/doc_values.h"
#include "apps/chat/src/test_document.h"

namespace chat::doc {
namespace {

using chat::testing::TestChat;

// Builds a trace step whose channel and text are fixed; only the id, sequence and outcome vary
// between tests, and the outcome defaults to Applied.
AgentStep step(std::string id, std::uint64_t sequence,
               AgentStepOutcome outcome = step_outcome::Applied{}) {
  return {std::move(id), sequence, "chat.channel:c_general", "Post message", std::move(outcome)};
}

struct WorkChat : TestChat {
  crdt::ObjId m;
  // The message is posted before its id is looked up, so every helper below works on an existing
  // message.
  WorkChat() {
    send("c_general", "m1", "");
    m = message("c_general", "m1");
  }
  // The stored work from read_work is passed as the previous value, so write_work can compare old
  // and new trace entries. ASSERT_TRUE inside a void helper ends only this helper, not the calling
  // test.
  void write(const AgentWork& work) {
    ASSERT_TRUE(write_work(doc, m, read_work(doc, m), work));
    doc.commit();
  }
  // Both lookups call value(), so a missing "work" or "trace" map throws instead of returning an
  // empty id.
  crdt::ObjId work_map() { return read_map(doc, m, "work").value(); }
  crdt::ObjId trace_entry(const std::string& key) {
    return read_map(doc, read_map(doc, work_map(), "trace").value(), key).value();
  }
};

TEST(WorkMap, WrittenWorkReadsBack) {
  WorkChat t;
  const AgentWork work{work_state::Doing{"posted", "the summary"},
                       42,
                       AgentReasoning{ReasoningRoute::kFloor, "no api key"},
                       {step("s1", 1), step("s2", 2, step_outcome::Refused{"no channel"})}};
  t.write(work);
  EXPECT_EQ(read_work(t.doc, t.m), work);
  // The transition is stored as one JSON text; the expected string has its keys in byte order,
  // both at the top level and inside "state".
  EXPECT_EQ(read_str(t.doc, t.work_map(), "transition"),
            R"({"since":42,"state":{"about":"the summary","did":"posted","state":"doing"}})");
}

TEST(WorkMap, AStepThatLeavesTheTraceStaysStoredAndIsNoLongerRead) {
  WorkChat t;
  t.write({work_state::Taken{}, 1, std::nullopt, {step("s1", 1), step("s2", 2)}});
  // s1 leaves the trace here. Its entry must still exist with present set to false, and a
  // reasoning of nullopt is stored as the text "null".
  t.write({work_state::Done{"done"}, 2, std::nullopt, {step("s2", 2)}});
  EXPECT_FALSE(read_bool(t.doc, t.trace_entry("s1"), "present"));
  EXPECT_EQ(read_work(t.doc, t.m)->trace, (std::vector<AgentStep>{step("s2", 2)}));
  EXPECT_EQ(read_str(t.doc, t.work_map(), "reasoning"), "null");
}

TEST(WorkMap, AStepKeepsItsFirstFieldsUntilItReturns) {
  WorkChat t;
  t.write({work_state::Taken{}, 1, std::nullopt, {step("s1", 1)}});
  // Same id as the stored step but a new sequence and outcome: the sequence stays 1 while the
  // outcome is updated.
  auto moved = step("s1", 9, step_outcome::NoChange{});
  t.write({work_state::Taken{}, 1, std::nullopt, {moved}});
  auto read = read_work(t.doc, t.m).value();
  EXPECT_EQ(read.trace[0].sequence, 1u);  // written once
  EXPECT_EQ(read.trace[0].outcome, AgentStepOutcome(step_outcome::NoChange{}));
  // Emptying the trace and then writing the step again makes it a returning step, so its sequence
  // is taken fresh (9).
  t.write({work_state::Taken{}, 1, std::nullopt, {}});
  t.write({work_state::Taken{}, 1, std::nullopt, {moved}});  // back in the trace: fresh fields
  EXPECT_EQ(read_work(t.doc, t.m)->trace[0].sequence, 9u);
}

// Writes the older layout: a "state" map, a "reasoning" map and plain outcome texts.
void write_legacy(WorkChat& t, const char* kind, const char* step_key) {
  auto work = t.doc.put_object(t.m, "work", crdt::ObjType::kMap).value();
  auto state = t.doc.put_object(work, "state", crdt::ObjType::kMap).value();
  ASSERT_TRUE(t.doc.put(state, "kind", std::string(kind)));
  ASSERT_TRUE(t.doc.put(state, "since", std::int64_t{7}));
  ASSERT_TRUE(t.doc.put(state, "did", std::string("read it")));
  ASSERT_TRUE(t.doc.put(state, "about", std::string("the plan")));
  auto reasoning = t.doc.put_object(work, "reasoning", crdt::ObjType::kMap).value();
  ASSERT_TRUE(t.doc.put(reasoning, "present", true));
  ASSERT_TRUE(t.doc.put(reasoning, "route", std::string("model")));
  ASSERT_TRUE(t.doc.put(reasoning, "why", std::string("asked")));
  auto trace = t.doc.put_object(work, "trace", crdt::ObjType::kMap).value();
  // The caller's key becomes the trace entry's key, which decides the step id that read_work
  // reports.
  auto s = t.doc.put_object(trace, step_key, crdt::ObjType::kMap).value();
  ASSERT_TRUE(t.doc.put(s, "present", true));
  ASSERT_TRUE(t.doc.put(s, "sequence", std::int64_t{3}));
  ASSERT_TRUE(t.doc.put(s, "outcome", std::string("refused")));
  ASSERT_TRUE(t.doc.put(s, "why", std::string("stale")));
  t.doc.commit();
}

TEST(WorkMap, TheOlderLayoutReads) {
  struct Case {
    const char* kind;
    const char* key;
    std::optional<AgentWorkState> state;  // none: the work is unreadable
    std::string step_id;
  };
  // An eight-digit hexadecimal key in either case reads as "legacy_step_" plus the key, a key with
  // a non-hexadecimal digit or only seven digits keeps the key as its id, and an unknown kind
  // makes the whole record unreadable.
  const Case cases[] = {
      {"doing", "0a1b2c3d", work_state::Doing{"read it", "the plan"}, "legacy_step_0a1b2c3d"},
      {"done", "0A1B2C3D", work_state::Done{"read it"}, "legacy_step_0A1B2C3D"},
      {"taken", "0a1b2c3g", work_state::Taken{}, "0a1b2c3g"},
      {"taken", "0a1b2c3", work_state::Taken{}, "0a1b2c3"},
      {"paused", "s", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    WorkChat t;
    write_legacy(t, c.kind, c.key);
    auto work = read_work(t.doc, t.m);
    ASSERT_EQ(work.has_value(), c.state.has_value()) << c.kind;
    if (!work) continue;
    EXPECT_EQ(work->state, *c.state) << c.kind;
    EXPECT_EQ(work->since, 7u);
    // The legacy route text "model" reads as ReasoningRoute::kModel, with "why" as the reason.
    EXPECT_EQ(work->reasoning, (AgentReasoning{ReasoningRoute::kModel, "asked"}));
    ASSERT_EQ(work->trace.size(), 1u);
    EXPECT_EQ(work->trace[0].id, c.step_id) << c.key;
    EXPECT_EQ(work->trace[0].outcome, AgentStepOutcome(step_outcome::Refused{"stale"}));
  }
}

TEST(WorkMap, RewritingAnOlderRecordMovesLegacyStepsWhole) {
  WorkChat t;
  write_legacy(t, "doing", "0a1b2c3d");
  auto work = read_work(t.doc, t.m).value();
  work.state = work_state::Done{"all"};
  t.write(work);
  // After the rewrite the legacy key stays stored but is marked absent, and the step lives under
  // its new key with sequence 3 kept.
  EXPECT_FALSE(read_bool(t.doc, t.trace_entry("0a1b2c3d"), "present"));
  EXPECT_EQ(read_work(t.doc, t.m), work);  // sequence 3 went to the new key too
}

}  // namespace
}  // namespace chat::doc
