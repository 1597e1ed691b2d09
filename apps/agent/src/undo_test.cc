#include "apps/agent/src/undo.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "apps/agent/src/block_diff.h"
#include "apps/word-processor/src/apply.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"
#include "runtime/folio/ids.h"
#include "runtime/kelp_ui/history_source.h"

namespace kelp_agent::undo {
namespace {

using folio::model::BlockView;
using folio::model::Region;
namespace act = word_processor::act;
namespace runs = kelp_ui::history_source::runs;

// A person's replica and the agent's, of one word-processor document.
struct UndoRoom {
  crdt::Document person{crdt::ActorId::from_string("ann")};
  crdt::Document agent{crdt::ActorId::from_string("Claude#0001")};
  folio::model::Handles h;
  std::vector<runs::RunStep> steps;

  UndoRoom() {
    h = folio::model::create(person).value();
    folio::history::commit_schema(person);
    agent = crdt::Document::load(crdt::ByteView(person.save())).value();
    agent.set_actor(crdt::ActorId::from_string("Claude#0001"));
  }
  void sync() {
    ASSERT_TRUE(person.merge(agent));
    ASSERT_TRUE(agent.merge(person));
  }
  std::string person_adds(const std::string& after, const std::string& kind,
                          const std::string& text) {
    auto ids = folio::seeded_id_gen(person);
    folio::DocMut mut(person, h);
    const auto id =
        mut.insert_block(after.empty() ? std::nullopt : std::optional<std::string_view>(after),
                         kind, ids)
            .value();
    EXPECT_TRUE(mut.splice_text(id, 0, 0, text));
    person.commit();
    return id;
  }
  void person_types(const std::string& block, std::size_t at, const std::string& text) {
    folio::DocMut mut(person, h);
    ASSERT_TRUE(mut.splice_text(block, at, 0, text));
    person.commit();
  }
  // One step of a run: the action, committed as its own version.
  bool agent_does(const word_processor::WordProcessorAction& action) {
    if (!word_processor::apply_action(agent, action)) {
      agent.rollback();
      return false;
    }
    const auto hash = agent.commit();
    if (!hash) return false;
    steps.push_back({"word-processor", "", "step", hash->to_hex()});
    return true;
  }
  void record(const std::string& instruction) {
    ASSERT_TRUE(runs::record_run_with_details(agent, instruction, agent.actor().to_hex(),
                                              std::nullopt, instruction, "test", steps));
    agent.commit();
    steps.clear();
  }
  std::map<std::string, BlockView> blocks(const crdt::Document& doc) const {
    std::map<std::string, BlockView> out;
    const auto read = folio::model::materialize(doc, h).value();
    for (const auto& b : read) out.emplace(b.id, b);
    return out;
  }
  // Takes back the latest run as the agent does: what is as the run left it goes back, the
  // rest stays; gives the ids of the blocks left because they were edited since.
  std::set<std::string> undo() {
    const auto target = undo_target(agent, h, "Claude").value();
    EXPECT_TRUE(target.has_value());
    if (!target) return {};
    std::set<std::string> left;
    for (const auto& unit : units_of(target->effects)) {
      const auto now = blocks(agent);
      const auto fate = fate_of(unit, now);
      if (fate.fate == Fate::kEditedSince) {
        for (const auto& member : unit.members) left.insert(member.block);
      } else if (fate.fate == Fate::kTakeBack) {
        EXPECT_TRUE(take_back(agent, h, unit, now));
      }
    }
    agent.commit();
    return left;
  }
};

std::vector<std::string> texts(const std::map<std::string, BlockView>& blocks,
                               const std::vector<std::string>& order) {
  std::vector<std::string> out;
  for (const auto& id : order) {
    auto it = blocks.find(id);
    out.push_back(it == blocks.end() ? "(gone)" : it->second.text);
  }
  return out;
}

TEST(Undo, TakesBackATableKeepingWhatAPersonWroteOrEditedSince) {
  UndoRoom room;
  const auto title = room.person_adds("", "paragraph", "Shopping");
  const auto milk = room.person_adds(title, "list_item", "milk, 2");
  const auto eggs = room.person_adds(milk, "list_item", "eggs, 12");
  const auto ask = room.person_adds(eggs, "paragraph", "Claude: turn the bullets into a table");
  {
    folio::DocMut mut(room.person, room.h);
    ASSERT_TRUE(mut.set_mark(Region::kBody, milk, 0, 4, "bold", true));
    room.person.commit();
  }
  room.sync();
  const auto before = room.blocks(room.agent);

  // The table recipe's steps: the table, its cells, the bullets removed, the instruction gone.
  ASSERT_TRUE(room.agent_does(act::InsertTable{eggs, 2, 2}));
  std::vector<std::string> cells;
  for (const auto& [id, b] : room.blocks(room.agent)) {
    if (b.kind == "cell") cells.push_back(id);
  }
  ASSERT_EQ(cells.size(), 4u);
  const char* words[] = {"milk", "2", "eggs", "12"};
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(
        room.agent_does(act::SpliceText{word_processor::Region::kBody, cells[i], 0, 0, words[i]}));
  }
  ASSERT_TRUE(room.agent_does(act::RemoveBlocks{{milk, eggs}}));
  ASSERT_TRUE(room.agent_does(act::RemoveBlocks{{ask}}));
  room.record("turn the bullets into a table");
  room.sync();

  // After the run, a person adds a paragraph and edits one cell.
  const auto later = room.person_adds(title, "paragraph", "Written after the run");
  room.person_types(cells[2], 0, "brown ");
  room.sync();

  // A table is one unit: with one cell edited since, all of it stays.
  const auto left = room.undo();
  EXPECT_EQ(left, std::set<std::string>(cells.begin(), cells.end()));
  room.sync();
  for (const auto* doc : {&room.agent, &room.person}) {
    const auto now = room.blocks(*doc);
    // The bullets are back as they were, marks included; the instruction is not.
    EXPECT_TRUE(same_block(now.at(milk), before.at(milk)));
    EXPECT_TRUE(same_block(now.at(eggs), before.at(eggs)));
    EXPECT_FALSE(now.contains(ask));
    EXPECT_EQ(now.at(later).text, "Written after the run");
    EXPECT_EQ(texts(now, cells), (std::vector<std::string>{"milk", "2", "brown eggs", "12"}));
  }

  // That run is undone: the next undo finds nothing of this agent's, and never an undo.
  const auto target = undo_target(room.agent, room.h, "Claude").value();
  ASSERT_TRUE(target);
  ASSERT_TRUE(runs::link_undo(room.agent, target->run.id, "run-x"));
  room.agent.commit();
  EXPECT_FALSE(undo_target(room.agent, room.h, "Claude").value().has_value());
}

// Two paragraphs a person wrote, "Alpha beta" and "Gamma", and a first run of the agent that
// made the first one a heading, recorded as `first`; the paragraphs' ids.
std::pair<std::string, std::string> heading_run(UndoRoom& room, const std::string& first) {
  const auto a = room.person_adds("", "paragraph", "Alpha beta");
  const auto b = room.person_adds(a, "paragraph", "Gamma");
  room.sync();
  EXPECT_TRUE(room.agent_does(
      act::SetParagraphStyle{word_processor::Region::kBody, {a}, "heading", 1, std::nullopt}));
  room.record(first);
  return {a, b};
}

TEST(Undo, PicksTheAgentsLatestRunAndRestoresStylesTextAndMarks) {
  UndoRoom room;
  const auto [a, b] = heading_run(room, "first");
  const auto before = room.blocks(room.agent);
  ASSERT_TRUE(room.agent_does(act::SpliceText{word_processor::Region::kBody, b, 1, 3, "é"}));
  ASSERT_TRUE(room.agent_does(act::SetMark{
      word_processor::Region::kBody, {{b, 0, 2}}, "italic", word_processor::MarkBool{true}, {}}));
  room.record("second");
  // A later run that only answered in place of its instruction did nothing to take back.
  const auto ask = room.person_adds(b, "paragraph", "Claude: order lunch");
  room.sync();
  ASSERT_TRUE(room.agent_does(
      act::SpliceText{word_processor::Region::kBody, ask, 0, 19, "Claude: I can't."}));
  room.record("order lunch");
  // Another agent's run, and a run of this one with a step in another application, come later
  // and are not this document's to take back.
  {
    crdt::Document other = crdt::Document::load(crdt::ByteView(room.agent.save())).value();
    other.set_actor(crdt::ActorId::from_string("Helper#0002"));
    ASSERT_TRUE(word_processor::apply_action(
        other, act::SpliceText{word_processor::Region::kBody, a, 0, 0, "x"}));
    const auto hash = other.commit().value();
    ASSERT_TRUE(runs::record_run_with_details(other, "other", other.actor().to_hex(), std::nullopt,
                                              "other", "test",
                                              {{"word-processor", "", "s", hash.to_hex()}}));
    other.commit();
    ASSERT_TRUE(room.agent.merge(other));
    room.steps.push_back({"chat", "", "post", std::string(64, 'a')});
    room.record("post in chat");
  }

  const auto target = undo_target(room.agent, room.h, "Claude").value();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->run.instruction, "second");
  EXPECT_TRUE(room.undo().empty());
  const auto now = room.blocks(room.agent);
  EXPECT_TRUE(same_block(now.at(b), before.at(b))) << now.at(b).text;
  EXPECT_EQ(now.at(a).kind, "heading");  // the first run is left alone
}

// A person whose copy lags behind types into a bullet the agent's run removes: undo brings the
// bullet back with their words, not as it was before the run.
TEST(Undo, ABlockWrittenIntoAfterItsRemovalComesBackWithThoseWords) {
  UndoRoom room;
  const auto title = room.person_adds("", "paragraph", "Shopping");
  const auto milk = room.person_adds(title, "list_item", "milk");
  room.sync();
  ASSERT_TRUE(room.agent_does(
      act::SetParagraphStyle{word_processor::Region::kBody, {milk}, "heading", 2, std::nullopt}));
  ASSERT_TRUE(room.agent_does(act::RemoveBlocks{{milk}}));
  room.record("tidy up");
  room.person_types(milk, 4, " (twice!)");  // made before the removal reached them
  room.sync();
  EXPECT_FALSE(room.blocks(room.agent).contains(milk));
  EXPECT_TRUE(room.undo().empty());
  const auto now = room.blocks(room.agent);
  ASSERT_TRUE(now.contains(milk));
  EXPECT_EQ(now.at(milk).text, "milk (twice!)");
  EXPECT_EQ(now.at(milk).kind, "list_item") << "what the run changed goes back";
}

// Words after "undo" choose the run they name, by its instruction or by what it changed; words
// that name none leave the choice to the latest run.
TEST(Undo, WordsChooseTheRunTheyName) {
  UndoRoom room;
  const auto b = heading_run(room, "make the draft a document").second;
  ASSERT_TRUE(room.agent_does(act::SpliceText{word_processor::Region::kBody, b, 5, 0, " rays"}));
  room.record("Add a Word");
  struct Case {
    const char* words;
    const char* instruction;
  };
  const Case cases[] = {
      {"", "Add a Word"},
      {"that", "Add a Word"},
      {"the DRAFT", "make the draft a document"},
      {"the heading", "make the draft a document"},  // what it changed: a block became a heading
      {"gamma rays", "Add a Word"},
      {"the moon", "Add a Word"},
  };
  for (const auto& c : cases) {
    const auto target = undo_target(room.agent, room.h, "Claude", c.words).value();
    ASSERT_TRUE(target) << c.words;
    EXPECT_EQ(target->run.instruction, c.instruction) << c.words;
  }
}

// A run that only removed its instruction did its work through an application (a brokered
// edit): it is still the latest run, with nothing of the agent's to take back, so undo does not
// reach past it to an older one.
TEST(Undo, ARunCarriedOutByAnApplicationIsLatestWithNothingToTakeBack) {
  UndoRoom room;
  const auto a = room.person_adds("", "paragraph", "Alpha");
  room.sync();
  ASSERT_TRUE(room.agent_does(act::SpliceText{word_processor::Region::kBody, a, 0, 0, "x"}));
  room.record("first");
  const auto ask = room.person_adds(a, "paragraph", "Claude: insert a table");
  room.sync();
  ASSERT_TRUE(room.agent_does(act::RemoveBlocks{{ask}}));
  room.record("insert a table");
  const auto target = undo_target(room.agent, room.h, "Claude").value();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->run.instruction, "insert a table");
  EXPECT_TRUE(target->effects.empty());
}

// A run record is document content: one that names the agent but lists a person's version
// takes nothing of that person's back.
TEST(Undo, ARecordListingAPersonsVersionTakesNothingBack) {
  UndoRoom room;
  const auto a = room.person_adds("", "paragraph", "Mine");
  const auto mine = room.person.heads();
  room.sync();
  ASSERT_EQ(mine.size(), 1u);
  ASSERT_TRUE(runs::record_run_with_details(room.agent, "forged", room.agent.actor().to_hex(),
                                            std::nullopt, "forged", "test",
                                            {{"word-processor", "", "s", mine[0].to_hex()}}));
  room.agent.commit();
  EXPECT_FALSE(undo_target(room.agent, room.h, "Claude").value().has_value());
  EXPECT_EQ(room.blocks(room.agent).at(a).text, "Mine");
}

// For random runs of word-processor actions, with a person editing before, during and after
// them, undo takes back exactly what the run changed that nobody changed after it, and both
// replicas agree.
TEST(Undo, TakesBackExactlyWhatNoLaterEditTouched) {
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    UndoRoom room;
    std::string last;
    for (int i = 0; i < 5; ++i)
      last = room.person_adds(last, i % 2 ? "list_item" : "paragraph", "text " + std::to_string(i));
    room.sync();

    // The run: each step seen against the agent's replica before and after.
    std::map<std::string, std::optional<BlockView>>
        first_before;                    // by block, before the run first changed it
    std::set<std::string> edited_after;  // blocks a person changed after the run first changed them
    const int nsteps = 2 + static_cast<int>(pick(5));
    for (int s = 0; s < nsteps; ++s) {
      const auto live = room.blocks(room.agent);
      std::vector<std::string> ids;
      for (const auto& [id, b] : live) ids.push_back(id);
      const auto& target = ids[pick(ids.size())];
      word_processor::WordProcessorAction action;
      switch (pick(5)) {
        case 0:
          action = act::SpliceText{word_processor::Region::kBody, target, 0, pick(2),
                                   "w" + std::to_string(s)};
          break;
        case 1:
          action = act::SetParagraphStyle{word_processor::Region::kBody,
                                          {target},
                                          pick(2) ? "heading" : "list_item",
                                          2,
                                          std::nullopt};
          break;
        case 2:
          action = act::InsertParagraph{target, "new " + std::to_string(s)};
          break;
        case 3:
          action = act::RemoveBlocks{{target}};
          break;
        default:
          action = act::SetMark{word_processor::Region::kBody,
                                {{target, 0, 1}},
                                "bold",
                                word_processor::MarkBool{true},
                                {}};
          break;
      }
      if (ids.size() < 3 && std::holds_alternative<act::RemoveBlocks>(action)) continue;
      if (!room.agent_does(action)) continue;
      const auto after = room.blocks(room.agent);
      for (const auto& [id, b] : after) {
        auto was = live.find(id);
        if (was == live.end() || !same_block(was->second, b))
          first_before.try_emplace(
              id, was == live.end() ? std::nullopt : std::optional<BlockView>(was->second));
      }
      for (const auto& [id, b] : live) {
        if (!after.contains(id)) first_before.try_emplace(id, b);
      }
      room.sync();
      if (pick(3) == 0) {  // a person types during the run
        const auto now = room.blocks(room.person);
        auto it = now.begin();
        std::advance(it, static_cast<long>(pick(now.size())));
        room.person_types(it->first, 0, "p");
        if (first_before.contains(it->first)) edited_after.insert(it->first);
        room.sync();
      }
    }
    room.record("random run");
    if (room.blocks(room.agent).empty()) continue;
    // After the run: a person types into some blocks and adds one of their own.
    for (int k = 0; k < 2; ++k) {
      const auto now = room.blocks(room.person);
      auto it = now.begin();
      std::advance(it, static_cast<long>(pick(now.size())));
      room.person_types(it->first, 0, "q");
      if (first_before.contains(it->first)) edited_after.insert(it->first);
    }
    const auto own = room.person_adds("", "paragraph", "mine");
    room.sync();
    const auto before_undo = room.blocks(room.agent);

    if (first_before.empty()) continue;
    room.undo();
    room.sync();
    const auto after_agent = room.blocks(room.agent);
    const auto after_person = room.blocks(room.person);
    ASSERT_EQ(after_agent.size(), after_person.size());
    for (const auto& [id, b] : after_agent) EXPECT_TRUE(same_block(b, after_person.at(id)));

    const auto state = [](const std::map<std::string, BlockView>& m, const std::string& id) {
      auto it = m.find(id);
      return it == m.end() ? std::optional<BlockView>() : std::optional<BlockView>(it->second);
    };
    const auto same_opt = [](const std::optional<BlockView>& x, const std::optional<BlockView>& y) {
      return x && y ? same_block(*x, *y) : x.has_value() == y.has_value();
    };
    std::set<std::string> every;
    for (const auto& [id, b] : before_undo) every.insert(id);
    for (const auto& [id, b] : after_agent) every.insert(id);
    for (const auto& [id, b] : first_before) every.insert(id);
    for (const auto& id : every) {
      SCOPED_TRACE("block " + id);
      const auto now = state(after_agent, id);
      if (!first_before.contains(id)) {
        EXPECT_TRUE(same_opt(now, state(before_undo, id)));  // not the run's: untouched
      } else if (!edited_after.contains(id)) {
        EXPECT_TRUE(same_opt(now, first_before.at(id)));  // as before the run
      } else if (state(before_undo, id)) {
        EXPECT_TRUE(same_opt(now, state(before_undo, id)));  // edited since: left as it is
      } else {
        EXPECT_EQ(now.has_value(), first_before.at(id).has_value());  // removed by the run: back
      }
    }
    EXPECT_TRUE(after_agent.contains(own));
  }
}

}  // namespace
}  // namespace kelp_agent::undo
