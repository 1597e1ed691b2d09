// The kept view against a fresh reading of the whole body, on random peers' edits.
#include "apps/agent/src/instruction_index.h"

#include <gtest/gtest.h>

#include <random>

#include "apps/agent/src/test_rig.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"

namespace kelp_agent {
namespace {

// A peer with its own document and the model handles created in it.
struct Person {
  crdt::Document doc{crdt::ActorId::from_string("ann")};
  folio::model::Handles h = folio::model::create(doc).value();
};

// The instruction the whole body holds, read afresh.
std::optional<Instruction> naive(const crdt::Document& doc) {
  // Fresh handles and a whole materialized body: the reference the kept index must match at every
  // step.
  auto h = folio::model::open(doc).value();
  return find_instruction(folio::model::materialize(doc, h).value(), "Claude");
}

// One random edit of `doc`: typing pieces that make and unmake instructions into a block, a new
// block, another kind, a removed block.
void edit(crdt::Document& doc, const folio::model::Handles& h, std::mt19937& rng) {
  // The pieces both make and break an address to "Claude" in either letter case, so typing can
  // turn a paragraph into an instruction and back.
  static const char* const kPieces[] = {"Claude:", " insert a table", "x", "claude: ", " ", "Claude, "};
  folio::DocMut mut(doc, h);
  const auto blocks = folio::model::blocks_in_order(doc, h, folio::model::Region::kBody).value();
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  // An empty body allows only an insertion; otherwise one edit in ten inserts a block.
  const auto choice = blocks.empty() ? 0 : pick(10);
  if (choice == 0) {
    auto ids = folio::seeded_id_gen(doc);
    std::optional<std::string_view> after;
    if (!blocks.empty()) after = blocks[pick(blocks.size())];
    (void)mut.insert_block(after, pick(3) == 0 ? "list_item" : "paragraph", ids);
    return;
  }
  const auto& block = blocks[pick(blocks.size())];
  // Choice 1 changes the kind and choice 2 removes the block, but only when more than three blocks
  // exist; every other choice types.
  if (choice == 1) {
    (void)mut.set_kind(folio::model::Region::kBody, block, pick(2) == 0 ? "heading" : "paragraph");
  } else if (choice == 2 && blocks.size() > 3) {
    (void)mut.tombstone_block_in(folio::model::Region::kBody, block);
  } else {
    const auto len = doc.length(mut.text_obj(block).value()).value();
    // `at` ranges over 0 to len inclusive, so typing can append at the end. One character is
    // deleted only when `at` is before the end, and only about a third of the time.
    const auto at = pick(len + 1);
    const auto del = at < len && pick(3) == 0 ? 1 : 0;
    (void)mut.splice_text(block, at, del, kPieces[pick(std::size(kPieces))]);
  }
}

TEST(InstructionIndex, AgreesWithAFreshReadingOnRandomEdits) {
  // Each run draws a new seed and reports it in the trace, so a failing run can be repeated.
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  Person person;
  folio::history::commit_schema(person.doc);
  RoomReplicas replicas(testing::room_applications(), "Claude", "0a1b2c3d");
  ASSERT_TRUE(replicas.receive_whole(crdt::ByteView(person.doc.save())).value());
  auto& agent = replicas.main()->document;
  InstructionIndex index("Claude");
  for (int step = 0; step < 400; ++step) {
    edit(person.doc, person.h, rng);
    person.doc.commit();
    (void)replicas.receive_incremental(crdt::ByteView(person.doc.save_incremental()));
    // Every fiftieth step the agent edits its own replica. The last delta then no longer ends at
    // the replica's heads, which forces a whole read; the person loads the edit so both stay in
    // step.
    if (step % 50 == 49) {
      // The agent's own edit: its replica moves without a peer's change.
      edit(agent, folio::model::open(agent).value(), rng);
      agent.commit();
      ASSERT_TRUE(person.doc.load_incremental(crdt::ByteView(agent.save_incremental())));
    }
    // The index must agree with `naive` after every step, whether it refreshed from a delta or
    // read the whole body.
    ASSERT_TRUE(index.refresh(agent, folio::model::open(agent).value(), replicas.last_main_delta()));
    const auto kept = index.first();
    const auto fresh = naive(agent);
    // Whether an instruction exists must match first; block, position and paragraph are then
    // compared.
    ASSERT_EQ(kept.has_value(), fresh.has_value()) << "step " << step;
    if (kept) {
      EXPECT_EQ(kept->block, fresh->block) << "step " << step;
      EXPECT_EQ(kept->position, fresh->position) << "step " << step;
      EXPECT_EQ(kept->paragraph, fresh->paragraph) << "step " << step;
    }
  }
}

// Typing into a known paragraph is read from the change alone: the delta names only its text.
TEST(InstructionIndex, APeersTypingNamesOnlyTheTextItWroteTo) {
  Person person;
  folio::history::commit_schema(person.doc);
  folio::DocMut mut(person.doc, person.h);
  auto ids = folio::seeded_id_gen(person.doc);
  const auto block = mut.insert_block(std::nullopt, "paragraph", ids).value();
  person.doc.commit();
  RoomReplicas replicas(testing::room_applications(), "Claude", "0a1b2c3d");
  ASSERT_TRUE(replicas.receive_whole(crdt::ByteView(person.doc.save())).value());
  (void)person.doc.save_incremental();
  ASSERT_TRUE(mut.splice_text(block, 0, 0, "Claude: insert a table"));
  person.doc.commit();
  // The change must be taken, or there would be no delta to inspect.
  ASSERT_EQ(replicas.receive_incremental(crdt::ByteView(person.doc.save_incremental())), ChangeFate::kTaken);
  const auto& agent = replicas.main()->document;
  const auto h = folio::model::open(agent).value();
  ASSERT_TRUE(replicas.last_main_delta());
  // A delta naming only this one text object is what lets `refresh` take the update path for
  // typing.
  EXPECT_EQ(replicas.last_main_delta()->objects,
            std::vector<crdt::ObjId>{folio::model::block_text_obj(agent, h, folio::model::Region::kBody, block).value()});
}

}  // namespace
}  // namespace kelp_agent
