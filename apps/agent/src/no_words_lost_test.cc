// No word a person types is lost: people and the agent edit one document, every change reaching
// the others after a random lag and in a random order per link, while the agent carries out
// instructions (table, heading pass, undo, accept, reject; outright or as suggestions) and people
// type, add and remove blocks. Once all is delivered and answered, every word a person typed is
// in view, or inside a block a person removed. A failure prints its trial and the document.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <set>

#include "apps/agent/src/test_rig.h"
#include "runtime/base/text.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"
#include "runtime/folio/ids.h"

namespace kelp_agent {
namespace {

using namespace std::chrono_literals;
using folio::model::BlockView;
using folio::model::Region;
namespace collab = kelp::collab;

// One run of the room: its random seed, how many rounds people act in, the longest a change
// travels (in rounds), and whether the agent suggests its edits.
struct Trial {
  std::uint32_t seed = 0;
  int rounds = 30;
  int most_lag = 4;
  bool suggest = false;
};
constexpr std::array<std::string_view, 6> kAsks = {"Claude: turn the bullets into a table",
                                                   "Claude: make the draft a document",
                                                   "Claude: undo",
                                                   "Claude: undo the table",
                                                   "Claude: accept",
                                                   "Claude: reject"};

bool an_ask(std::string_view text) {
  return std::ranges::any_of(kAsks, [&](std::string_view ask) { return text.starts_with(ask); });
}

struct Typist {
  crdt::Document doc;
  std::vector<crdt::Bytes> waiting;  // changes whose dependencies have not arrived yet
};

struct InFlight {
  int due = 0;
  int to = 0;  // a person's index, or -1 for the agent
  crdt::Bytes bytes;
  std::size_t sent = 0;  // the order the room took it in
};

// One replayable run: the agent, two or three people, and what travels between them. The room's
// own copy (the broker's application) takes every change at once and answers the agent's state
// requests; the agent's link delivers changes in the order the room took them, as the broker's
// socket does, while people's copies take them in any order.
class LaggingRoom {
 public:
  explicit LaggingRoom(const Trial& trial)
      : rng_(trial.seed), most_lag_(trial.most_lag), rig_(unpaced(trial.suggest)) {
    crdt::Document first(crdt::ActorId::from_string("p0"));
    h_ = folio::model::create(first).value();
    folio::history::commit_schema(first);
    build_draft(first);
    const auto saved = first.save();
    room_copy_ = crdt::Document::load(crdt::ByteView(saved)).value();
    rig_.peer->write(
        collab::DocumentBytes{"so.kelp.word-processor", collab::DocumentKind::kWhole, saved});
    const auto people = 2 + pick(2);
    for (std::size_t i = 0; i < people; ++i) {
      Typist p{crdt::Document::load(crdt::ByteView(saved)).value(), {}};
      p.doc.set_actor(crdt::ActorId::from_string("p" + std::to_string(i)));
      p.doc.skip_incremental();  // what it loaded is not its own to send
      people_.push_back(std::move(p));
    }
    (void)rig_.session->tick(100ms);
  }

  void round() {
    ++now_;
    const auto who = pick(people_.size());
    switch (pick(10)) {
      case 0:
      case 1:
      case 2:
      case 3:
        type_word(who);
        break;
      case 4:
        ask(who);
        break;
      case 5:
        remove_block(who);
        break;
      case 6:
        add_bullet(who);
        break;
      default:
        break;
    }
    deliver(false);
    agent_turn();
  }

  // Everything delivered, the agent's answers included, until nothing moves.
  void settle() {
    for (int i = 0; i < 40 && (!parcels_.empty() || i < 3); ++i) {
      ++now_;
      deliver(true);
      agent_turn();
    }
  }

  // Words typed that are neither in view nor inside a block a person removed. Words typed into an
  // ask are the ask's: the agent reads them with it and answers in its place.
  std::vector<std::string> lost() const {
    const auto& doc = rig_.session->replicas().main()->document;
    const auto blocks = folio::model::materialize(doc, h_).value();
    std::string shown;
    for (const auto& b : blocks) shown += b.text + "\n";
    // A person's removal takes the words with it, wherever they were: the agent may have moved
    // them (a bullet's words into a cell) before the removal.
    std::string removed;
    for (const auto& block : removed_by_people_) {
      const auto gone = folio::model::removed_block(doc, h_, Region::kBody, block);
      if (gone) removed += gone->block.text + "\n";
    }
    std::vector<std::string> out;
    for (const auto& [word, block] : typed_) {
      if (shown.find(word) != std::string::npos) continue;
      if (removed_by_people_.contains(block) || removed.find(word) != std::string::npos) continue;
      if (into_asks_.contains(word)) continue;  // the ask's own words, answered in its place
      out.push_back(word + " (typed into " + block + ")");
    }
    return out;
  }
  std::size_t words() const { return typed_.size(); }
  // The agent's copy, one block a line, for a failure's message.
  std::string shown() const {
    std::string out;
    const auto& doc = rig_.session->replicas().main()->document;
    const auto blocks = folio::model::materialize(doc, h_).value();
    for (const auto& b : blocks) {
      out += "[" + b.kind + "] " + b.id + " " + b.text + "\n";
    }
    return out;
  }

 private:
  static Cli unpaced(bool suggest) {
    Cli cli;
    cli.pace_ms = 0;
    cli.suggest = suggest;
    return cli;
  }
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  void build_draft(crdt::Document& doc) {
    folio::DocMut mut(doc, h_);
    auto ids = folio::seeded_id_gen(doc);
    std::optional<std::string> after;
    for (const auto& [kind, text] : std::vector<std::pair<std::string, std::string>>{
             {"paragraph", "Quarterly review"},
             {"paragraph", "Summary"},
             {"paragraph", "The team shipped the editor to every room."},
             {"list_item", "Editor: shipped"},
             {"list_item", "Load time: down"},
             {"list_item", "Filters: two new"},
             {"paragraph", "Closing words of the review."}}) {
      const auto id = mut.insert_block(after, kind, ids).value();
      (void)mut.splice_text(id, 0, 0, text);
      after = id;
    }
    doc.commit();
  }

  std::vector<BlockView> live(const Typist& p) const {
    return folio::model::materialize(p.doc, h_).value_or(std::vector<BlockView>{});
  }
  void sent_by(std::size_t who) {
    auto& doc = people_[who].doc;
    folio::history::commit_stamped(doc);
    const auto bytes = doc.save_incremental();
    if (bytes.empty()) return;
    (void)room_copy_.load_incremental(crdt::ByteView(bytes));
    post(-1, bytes);
    for (std::size_t i = 0; i < people_.size(); ++i) {
      if (i != who) post(static_cast<int>(i), bytes);
    }
  }
  // To the agent, changes keep the room's order; to people, any order.
  void post(int to, const crdt::Bytes& bytes) {
    int due = now_ + static_cast<int>(pick(static_cast<std::size_t>(most_lag_) + 1));
    if (to < 0) {
      due = std::max(due, agent_due_);
      agent_due_ = due;
    }
    parcels_.push_back(InFlight{due, to, bytes, ++sent_});
  }

  void type_word(std::size_t who) {
    auto blocks = live(people_[who]);
    if (blocks.empty()) return;
    const auto& b = blocks[pick(blocks.size())];
    const auto word = " w" + std::to_string(++words_) + "x";
    folio::DocMut mut(people_[who].doc, h_);
    if (!mut.splice_text(b.id, kelp::scalar_count(b.text), 0, word)) return;
    typed_.emplace(word.substr(1), b.id);
    if (an_ask(b.text)) into_asks_.insert(word.substr(1));
    sent_by(who);
  }
  void ask(std::size_t who) {
    auto blocks = live(people_[who]);
    if (blocks.empty()) return;
    // Right under the last bullet of a list, where the table recipe looks.
    auto at = std::ranges::find(blocks, "list_item", &BlockView::kind);
    if (at == blocks.end()) at = blocks.begin();
    while (std::next(at) != blocks.end() && std::next(at)->kind == "list_item") ++at;
    if (at == blocks.end()) return;
    folio::DocMut mut(people_[who].doc, h_);
    auto ids = folio::seeded_id_gen(people_[who].doc);
    const auto id = mut.insert_block(at->id, "paragraph", ids);
    const auto a = kAsks[pick(kAsks.size())];
    if (!id || !mut.splice_text(*id, 0, 0, a)) return;
    sent_by(who);
  }
  void remove_block(std::size_t who) {
    auto blocks = live(people_[who]);
    std::erase_if(blocks, [](const BlockView& b) { return b.text.starts_with("Claude:"); });
    if (blocks.size() < 3) return;
    const auto& b = blocks[pick(blocks.size())];
    folio::DocMut mut(people_[who].doc, h_);
    if (!mut.tombstone_block_in(Region::kBody, b.id)) return;
    removed_by_people_.insert(b.id);
    sent_by(who);
  }
  void add_bullet(std::size_t who) {
    auto blocks = live(people_[who]);
    auto at = std::ranges::find(blocks, "list_item", &BlockView::kind);
    if (at == blocks.end()) return;
    folio::DocMut mut(people_[who].doc, h_);
    auto ids = folio::seeded_id_gen(people_[who].doc);
    const auto id = mut.insert_block(at->id, "list_item", ids);
    if (!id || !mut.splice_text(*id, 0, 0, "Added: item")) return;
    sent_by(who);
  }

  // Parcels due by now (all of them when `everything`), in a random order.
  void deliver(bool everything) {
    std::vector<InFlight> due;
    std::erase_if(parcels_, [&](InFlight& p) {
      if (!everything && p.due > now_) return false;
      due.push_back(std::move(p));
      return true;
    });
    std::ranges::shuffle(due, rng_);
    // People's parcels in a random order; the agent's in the room's.
    std::ranges::stable_sort(
        due, {}, [](const InFlight& p) { return std::pair(p.due, p.to < 0 ? p.sent : 0); });
    for (auto& p : due) {
      if (p.to < 0) {
        rig_.peer->write(collab::DocumentBytes{"so.kelp.word-processor",
                                               collab::DocumentKind::kIncremental, p.bytes});
      } else {
        take(people_[static_cast<std::size_t>(p.to)], std::move(p.bytes));
      }
    }
  }
  // A compact change whose references the person does not hold yet waits for them.
  static void take(Typist& person, crdt::Bytes bytes) {
    person.waiting.push_back(std::move(bytes));
    for (bool progress = true; progress;) {
      progress = false;
      std::erase_if(person.waiting, [&](const crdt::Bytes& b) {
        const bool taken = person.doc.load_incremental(crdt::ByteView(b)).has_value();
        progress = progress || taken;
        return taken;
      });
    }
  }
  // The agent takes what arrived, carries out what is asked, and its changes go out.
  void agent_turn() {
    for (int i = 0; i < 4; ++i) (void)rig_.session->tick(0ms);
    for (const auto& m : rig_.sent()) {
      if (std::holds_alternative<collab::StateRequest>(m.body)) {
        rig_.peer->write(collab::DocumentBytes{"so.kelp.word-processor",
                                               collab::DocumentKind::kWhole, room_copy_.save()});
      }
      const auto* bytes = std::get_if<collab::DocumentBytes>(&m.body);
      if (bytes == nullptr || bytes->kind != collab::DocumentKind::kIncremental) continue;
      (void)room_copy_.load_incremental(crdt::ByteView(bytes->bytes));
      for (std::size_t i = 0; i < people_.size(); ++i) post(static_cast<int>(i), bytes->bytes);
    }
  }

  std::mt19937 rng_;
  int most_lag_;
  testing::Rig rig_;
  folio::model::Handles h_;
  std::vector<Typist> people_;
  std::vector<InFlight> parcels_;
  crdt::Document room_copy_;
  int agent_due_ = 0;     // the latest due round of a change to the agent
  std::size_t sent_ = 0;  // changes the room took
  int now_ = 0;
  std::size_t words_ = 0;
  std::map<std::string, std::string> typed_;  // word -> the block it was typed into
  std::set<std::string> into_asks_;           // words typed into an ask
  std::set<std::string> removed_by_people_;
};

std::string lost_in(const Trial& trial) {
  LaggingRoom room(trial);
  for (int r = 0; r < trial.rounds; ++r) room.round();
  room.settle();
  const auto lost = room.lost();
  if (lost.empty()) return {};
  return std::to_string(lost.size()) + " words lost, the first: " + lost.front() +
         "\nthe document:\n" + room.shown();
}

std::string name_of(const Trial& t) {
  return "seed " + std::to_string(t.seed) + ", " + std::to_string(t.rounds) +
         " rounds, lag up to " + std::to_string(t.most_lag) + (t.suggest ? ", suggesting" : "");
}

TEST(NoWordsLost, EveryWordTypedEndsInViewOrInsideABlockAPersonRemoved) {
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    const Trial trial{seed, 30, 2 + static_cast<int>(seed % 9), seed % 2 == 0};
    SCOPED_TRACE(name_of(trial));
    EXPECT_EQ(lost_in(trial), "");
  }
}

// Trials that found faults, kept as they were found.
TEST(NoWordsLost, TrialsThatFoundFaults) {
  const std::vector<std::pair<Trial, std::string>> found = {
      {{66, 60, 10, true}, "accepting a suggested removal dropped the words typed since"},
      {{130, 60, 10, true}, "withdrawing a suggested table dropped the words typed into its cells"},
  };
  for (const auto& [trial, fault] : found) {
    SCOPED_TRACE(name_of(trial) + ": " + fault);
    EXPECT_EQ(lost_in(trial), "");
  }
}

}  // namespace
}  // namespace kelp_agent
