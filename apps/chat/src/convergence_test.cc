// Two chat replicas edit at once and exchange their changes, shuffled and duplicated: both must
// read the same, and so must a save loaded again. The seed is printed; CHAT_SEED replays one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>

#include "apps/chat/src/codec.h"
#include "apps/chat/src/doc_records.h"
#include "apps/chat/src/test_document.h"
#include "runtime/crdt/test_delivery.h"

namespace chat {
namespace {

// Everything the readers give, as one text.
std::string snapshot(const crdt::Document& doc) {
  // Fields are written back to back, so each boolean shows as a 0 or 1 digit stuck to the value
  // before it; the text only has to match between replicas and is never parsed back.
  std::ostringstream out;
  for (const auto& w : doc::workspaces(doc)) out << "w " << w.id << " " << w.name << "\n";
  for (const auto& c : doc::categories(doc)) {
    out << "cat " << c.id << " " << c.name << " " << c.order << c.collapsed << "\n";
  }
  for (const auto& c : doc::channels(doc)) {
    out << "ch " << c.id << " " << c.category << " " << c.name << " " << c.order << c.archived
        << "\n";
    for (const auto& p : doc::call_participants(doc, c.id)) {
      out << "  call " << p.user << p.talking << p.muted << p.deafened << p.audio_only << "\n";
    }
    for (const auto& m : doc::messages(doc, c.id)) {
      out << "  m " << m.id << " " << m.author << " " << m.text << " " << m.parent.value_or("-")
          << m.edited << m.pinned << " h" << m.history.size() << " r";
      for (const auto& r : m.reactions) out << r.emoji << r.users.size();
      if (m.work)
        out << " work " << to_json(ChatAction{act::SetAgentWork{"", "", *m.work, {}}}).dump();
      out << "\n";
    }
  }
  return out.str();
}

class Replica {
 public:
  Replica(const crdt::Bytes& seed, const char* actor, std::uint32_t seed_value)
      : doc_(crdt::Document::load(crdt::ByteView(seed)).value()), name_(actor), rng_(seed_value) {
    // Each replica gets its own actor, so changes made at the same time by a and b stay distinct;
    // the incremental save right after is thrown away, so the loaded base is not queued as a
    // change.
    doc_.set_actor(crdt::ActorId::from_string(actor));
    (void)doc_.save_incremental();
  }

  crdt::Document& doc() { return doc_; }

  // One random action, committed; its change joins the outbox.
  void step() {
    (void)apply_action(doc_, random_action());
    doc_.commit();
    // Delivered shuffled: in the form a replica keeps until the changes before it arrive.
    auto bytes = doc_.save_incremental(crdt::IncrementForm::kCanonical);
    // Empty saves are not queued, so deliver_shuffled never gets an empty entry.
    if (!bytes.empty()) outbox_.push_back(std::move(bytes));
  }

  // Taking the outbox empties it, so each round delivers only the changes made since the last
  // delivery.
  std::vector<crdt::Bytes> take_outbox() { return std::exchange(outbox_, {}); }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  // c_x is also the id that CreateChannel below makes, so both replicas may create it concurrently
  // and then act on it.
  std::string channel() { return std::array{"c_general", "c_random", "c_x"}[pick(3)]; }
  std::string user() { return std::array{"u_ann", "u_ben"}[pick(2)]; }

  // A message id of this channel, or a made-up one.
  std::string message(const std::string& c) {
    auto all = doc::messages(doc_, c);
    // With no messages the id "none" is used, so edits, deletes, reactions and pins still run
    // against a missing message.
    return all.empty() ? "none" : all[pick(all.size())].id;
  }

  AgentWork work() {
    AgentWork w{work_state::Doing{"did", "about"}, pick(3), std::nullopt, {}};
    for (std::size_t i = 0, n = pick(3); i < n; ++i) {
      w.trace.push_back(
          {"s" + std::to_string(pick(4)), pick(5), "r", "l", step_outcome::Applied{}});
    }
    return w;
  }

  ChatAction random_action() {
    const auto c = channel();
    // Sends are cases 0 and 1, so they come twice as often as each other action; 13 falls to
    // JoinCall.
    switch (pick(14)) {
      case 0:
      case 1: {
        // One send in three replies to a message of the same channel, or to "none" when it has
        // none.
        const auto parent = pick(3) == 0 ? std::optional(message(c)) : std::nullopt;
        return act::SendMessage{
            c, name_ + std::to_string(++sent_), user(), 1, "hello", parent, {}, {}, {}};
      }
      case 2:
        return act::EditMessage{c, message(c), "edit " + std::to_string(pick(100)), 2};
      case 3:
        return act::DeleteMessage{c, message(c)};
      case 4:
        return act::AddReaction{c, message(c), pick(2) ? "👍" : "😀", user()};
      case 5:
        return act::RemoveReaction{c, message(c), "👍", user()};
      case 6:
        return act::PinMessage{c, message(c), pick(2) == 0};
      case 7:
        return act::CreateChannel{"w_team", pick(2) ? "" : "cat", "c_x", "x", ChannelKind::kVoice};
      case 8:
        return act::ReorderChannel{c, pick(2) == 0};
      case 9:
        // Same category id with a different name per replica, so concurrent creates disagree on
        // the name; DeleteCategory then races channels placed in it.
        return act::CreateCategory{"w_team", "cat", "Cat " + name_};
      case 10:
        return act::DeleteCategory{"cat"};
      case 11:
        return act::SetCallState{c, user(), pick(2) == 0, pick(2) == 0, false, pick(2) == 0};
      case 12:
        return act::SetAgentWork{c, message(c), work(), "answer"};
      default:
        return act::JoinCall{c, user()};
    }
  }

  crdt::Document doc_;
  std::string name_;
  std::mt19937 rng_;
  int sent_ = 0;
  std::vector<crdt::Bytes> outbox_;
};

TEST(ChatConvergence, TwoReplicasEditingAtOnceReadTheSame) {
  const auto* env = std::getenv("CHAT_SEED");
  // A CHAT_SEED that is not a number parses as 0; without the variable, seeds 1 to 20 run.
  const std::uint32_t first = env ? static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10)) : 1;
  const std::uint32_t runs = env ? 1 : 20;
  for (std::uint32_t seed = first; seed < first + runs; ++seed) {
    SCOPED_TRACE("CHAT_SEED=" + std::to_string(seed));
    testing::TestChat base({.agent_name = "Claude"});
    const auto bytes = base.doc.save();
    // b is seeded differently (seed 1 gives 7920), so the replicas make different choices.
    Replica a(bytes, "a", seed), b(bytes, "b", seed * 7919u + 1u);
    // Delivery order has its own generator, so shuffling does not shift either replica's choices.
    std::mt19937 rng(seed);
    for (int round = 0; round < 6; ++round) {
      for (int i = 0; i < 8; ++i) {
        a.step();
        b.step();
      }
      // After each round of 8 steps per replica, each outbox goes to the other replica only, in
      // shuffled order.
      crdt::testing::deliver_shuffled(a.take_outbox(), b.doc(), rng);
      crdt::testing::deliver_shuffled(b.take_outbox(), a.doc(), rng);
    }
    // ASSERT ends the whole test at the first seed that diverges, so later seeds do not run.
    ASSERT_EQ(snapshot(a.doc()), snapshot(b.doc()));
    EXPECT_EQ(snapshot(crdt::Document::load(crdt::ByteView(a.doc().save())).value()),
              snapshot(b.doc()));
  }
}

}  // namespace
}  // namespace chat
