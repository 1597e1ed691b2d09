#include "apps/agent/src/suggest.h"

#include <gtest/gtest.h>

#include <random>

#include "apps/agent/src/block_diff.h"
#include "apps/word-processor/src/apply.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"
#include "runtime/folio/ids.h"

namespace kelp_agent::suggest {
namespace {

using folio::model::BlockView;
using folio::model::Region;
namespace act = word_processor::act;

// Two copies of one document with a few blocks: one takes actions outright, the other as
// suggestions.
struct Drafts {
  crdt::Document outright{crdt::ActorId::from_string("Claude#0001")};
  crdt::Document suggested;
  folio::model::Handles h;
  std::vector<std::string> ids;

  Drafts() {
    h = folio::model::create(outright).value();
    folio::history::commit_schema(outright);
    auto gen = folio::seeded_id_gen(outright);
    folio::DocMut mut(outright, h);
    std::optional<std::string> after;
    for (const char* text : {"Intro words", "milk: 2", "eggs: 12", "Claude: do it"}) {
      const auto kind = ids.size() == 1 || ids.size() == 2 ? "list_item" : "paragraph";
      const auto id = mut.insert_block(after, kind, gen).value();
      (void)mut.splice_text(id, 0, 0, text);
      after = id;
      ids.push_back(id);
    }
    (void)mut.set_mark(Region::kBody, ids[1], 0, 4, "bold", true);
    outright.commit();
    suggested = crdt::Document::load(crdt::ByteView(outright.save())).value();
    suggested.set_actor(outright.actor());
  }
  std::vector<BlockView> blocks(const crdt::Document& doc) const {
    return folio::model::materialize(doc, h).value();
  }
  // Whether the action applies; it is then applied to both.
  bool apply(const word_processor::WordProcessorAction& action) {
    if (!word_processor::apply_action(outright, action)) {
      outright.rollback();
      return false;
    }
    outright.commit();
    const auto before = before_edit(suggested, h).value();
    EXPECT_TRUE(word_processor::apply_action(suggested, action));
    EXPECT_TRUE(
        as_suggestions(suggested, h, before, suggested.actor().to_hex(), "run-a", "Claude"));
    suggested.commit();
    return true;
  }
  void settle(bool accept) {
    folio::DocMut mut(suggested, h);
    // Format changes last, as the agent settles them.
    auto ids_pending = pending(suggested, h, "run-a", "Claude").value();
    std::ranges::stable_partition(ids_pending, [&](const std::string& id) {
      const auto change = folio::model::read_obj(suggested, h.changes, id, crdt::ObjType::kMap);
      return folio::model::read_str(suggested, *change, "kind") != "format";
    });
    for (const auto& id : ids_pending) {
      ASSERT_TRUE(accept ? mut.accept_change(id) : mut.reject_change(id));
    }
    suggested.commit();
    EXPECT_TRUE(pending(suggested, h, "run-a", "Claude").value().empty());
  }
};

// Blocks as a person reads them.
std::vector<std::string> readable(const std::vector<BlockView>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) {
    std::string line = b.id + " " + b.kind + " " + b.text;
    for (const auto& [key, value] : b.attrs) {
      if (const auto* s = std::get_if<std::string>(&value)) line += " " + key + "=" + *s;
      if (const auto* i = std::get_if<std::int64_t>(&value))
        line += " " + key + "=" + std::to_string(*i);
    }
    for (const auto& m : b.marks) {
      line += " [" + m.name + " " + std::to_string(m.start) + "-" + std::to_string(m.end) + "]";
    }
    out.push_back(line);
  }
  return out;
}

// Rejecting an action's suggestions gives back the document as it was; accepting them gives what
// the action does outright. Until then the old text and removed blocks stay in view. The
// instruction paragraph is edited outright.
TEST(Suggestions, RejectedRestoreAndAcceptedMatchTheActionOutright) {
  std::mt19937 rng(7);
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  int applied = 0;
  for (int round = 0; round < 160; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool accept = round % 2 == 0;
    Drafts d;
    const auto& target = d.ids[pick(3)];
    const auto body = word_processor::Region::kBody;
    std::vector<word_processor::WordProcessorAction> choices = {
        act::SpliceText{body, target, pick(4), pick(4), pick(2) ? "new" : ""},
        act::SetParagraphStyle{body, {target}, "heading", 1, std::nullopt},
        act::InsertParagraph{target, "added"},
        act::RemoveBlocks{{target}},
        act::SetMark{body, {{target, 1, 3}}, "italic", word_processor::MarkBool{true}, {}},
        act::InsertTable{target, 1, 2},
        act::SpliceText{body, d.ids[3], 0, 13, "Claude: done"},
    };
    const auto original = readable(d.blocks(d.suggested));
    if (!d.apply(choices[pick(choices.size())])) continue;
    ++applied;
    // Nothing a person had is out of view while suggestions are pending.
    const auto pending_view = d.blocks(d.suggested);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NE(std::ranges::find(pending_view, d.ids[i], &BlockView::id), pending_view.end());
    }
    d.settle(accept);
    EXPECT_EQ(
        readable(d.blocks(d.suggested)), accept ? readable(d.blocks(d.outright)) : [&] {
          auto want = original;
          // The instruction was edited outright, and stays edited.
          want[3] = readable({d.blocks(d.outright).back()})[0];
          return want;
        }());
  }
  EXPECT_GT(applied, 80);
}

// Several edits of one block in one run, text and format, each a suggestion: settled in the
// agent's order (format changes last), rejecting gives the block back as it was and accepting
// gives what the edits do outright. A comment on the block stays either way.
TEST(Suggestions, TextAndFormatOfOneBlockSettleTogether) {
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "rejected");
    Drafts d;
    const auto body = word_processor::Region::kBody;
    for (auto* doc : {&d.outright, &d.suggested}) {
      auto ids = folio::seeded_id_gen(*doc);
      ASSERT_TRUE(
          folio::DocMut(*doc, d.h).insert_comment(d.ids[0], 0, 5, "ann", "2026-01-01", ids));
      doc->commit();
    }
    const auto original = readable(d.blocks(d.suggested));
    ASSERT_TRUE(d.apply(act::SetParagraphStyle{body, {d.ids[0]}, "heading", 1, std::nullopt}));
    ASSERT_TRUE(d.apply(act::SpliceText{body, d.ids[0], 6, 5, "wards"}));
    ASSERT_TRUE(d.apply(
        act::SetMark{body, {{d.ids[0], 0, 2}}, "bold", word_processor::MarkBool{true}, {}}));
    d.settle(accept);
    EXPECT_EQ(readable(d.blocks(d.suggested)), accept ? readable(d.blocks(d.outright)) : original);
  }
}

// Tracked changes live in the body: an edit of anything else is refused while suggesting.
TEST(Suggestions, EditsOutsideTheBodyAreRefused) {
  Drafts d;
  const auto before = before_edit(d.suggested, d.h).value();
  ASSERT_TRUE(word_processor::apply_action(
      d.suggested, act::SetStyleProperty{"heading1", "bold", word_processor::PropBool{false}}));
  const auto made = as_suggestions(d.suggested, d.h, before, "x", "run-a", "Claude");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code(), kelp::ErrorCode::kInvalidArgument);
}

// The table recipe's edits as suggestions: the table and its text are pending insertions, the
// bullets pending removals; rejecting gives the bullets back exactly, accepting leaves the table.
TEST(Suggestions, ATableFromBulletsSettlesEitherWay) {
  for (bool accept : {true, false}) {
    Drafts d;
    const auto original = readable(d.blocks(d.suggested));
    ASSERT_TRUE(d.apply(act::InsertTable{d.ids[2], 2, 2}));
    std::vector<std::string> cells;
    for (const auto& b : d.blocks(d.outright)) {
      if (b.kind == "cell") cells.push_back(b.id);
    }
    ASSERT_EQ(cells.size(), 4u);
    const char* words[] = {"milk", "2", "eggs", "12"};
    for (std::size_t i = 0; i < cells.size(); ++i) {
      ASSERT_TRUE(
          d.apply(act::SpliceText{word_processor::Region::kBody, cells[i], 0, 0, words[i]}));
    }
    ASSERT_TRUE(d.apply(act::RemoveBlocks{{d.ids[1], d.ids[2]}}));
    // Six pending: the four cells, the two bullets; what is written in a cell is its insertion.
    EXPECT_EQ(pending(d.suggested, d.h, "run-a", "Claude").value().size(), 6u);
    EXPECT_TRUE(pending(d.suggested, d.h, "run-a", "Helper").value().empty());
    EXPECT_EQ(d.blocks(d.suggested).size(), 8u);
    d.settle(accept);
    EXPECT_EQ(readable(d.blocks(d.suggested)), accept ? readable(d.blocks(d.outright)) : original);
  }
}

}  // namespace
}  // namespace kelp_agent::suggest
