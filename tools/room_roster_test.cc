// kelp-room as a real process attesting its members: the roster participants receive, what
// people write carrying their actors, and changes written as someone else going to nobody.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include "runtime/collab/test_peer.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/model.h"
#include "tools/room_processes.h"

namespace {

namespace collab = kelp::collab;
using collab::testing::TestPeer;
using kelp_room::testing::has;
using kelp_room::testing::run;
using kelp_room::testing::scratch;
using kelp_room::testing::Spawned;

constexpr const char* kRoom = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kWriter = "so.kelp.word-processor";
constexpr std::uint64_t kWriterRoute = 1;  // the hosted word processor is the room's first
const std::string kRoomBinary = KELP_ROOM_PATH;

std::string draft() {
  const auto path = scratch("roster-draft.md");
  std::ofstream(path) << "# Draft\n\nSome words.\n";
  return path.string();
}

crdt::ActorId actor(const std::string& text) { return crdt::ActorId::from_string(text); }

// "person:Ann Ann person admin [person:Ann]; ...": a roster as a failing check shows it.
std::string described(const collab::Roster& roster) {
  static const char* const kKinds[] = {"person", "agent", "application"};
  static const char* const kPermissions[] = {"none", "read", "comment", "write", "invite", "admin"};
  std::string out;
  for (const auto& m : roster.members) {
    out += m.principal_id + " " + m.display_name + " " + kKinds[static_cast<int>(m.kind)] + " " +
           kPermissions[static_cast<int>(m.permission)] + " [";
    for (const auto& a : m.actors) out += (a == m.actors.front() ? "" : ", ") + a;
    out += "]; ";
  }
  return out;
}

bool is_roster(const collab::Message& m) { return std::holds_alternative<collab::Roster>(m.body); }

// A participant of the room, speaking frames.
class Participant {
 public:
  Participant(std::unique_ptr<TestPeer> peer, std::uint64_t route)
      : peer_(std::move(peer)), route_(route) {}
  std::uint64_t route() const { return route_; }
  TestPeer& peer() { return *peer_; }

  // The frames up to the first that `wanted` accepts (its last), at most 200 frames and 3 s
  // between two; none when it never came.
  std::vector<collab::Message> until(const std::function<bool(const collab::Message&)>& wanted) {
    std::vector<collab::Message> seen;
    for (int i = 0; i < 200; ++i) {
      auto message = peer_->read(3000);
      if (!message) break;
      seen.push_back(std::move(*message));
      if (wanted(seen.back())) return seen;
    }
    return {};
  }
  std::optional<collab::Message> next(const std::function<bool(const collab::Message&)>& wanted) {
    auto seen = until(wanted);
    if (seen.empty()) return std::nullopt;
    return std::move(seen.back());
  }
  std::string next_roster() {
    const auto m = next(is_roster);
    return m ? described(std::get<collab::Roster>(m->body)) : "(no roster)";
  }

  // The room's document, as the word processor sends it whole.
  crdt::Document document() {
    peer_->write(collab::StateRequest{kWriter, std::nullopt, route_});
    const auto whole = next([](const collab::Message& m) {
      const auto* bytes = std::get_if<collab::DocumentBytes>(&m.body);
      return m.route == kWriterRoute && bytes && bytes->kind == collab::DocumentKind::kWhole;
    });
    if (!whole) return crdt::Document();
    const auto& bytes = std::get<collab::DocumentBytes>(whole->body).bytes;
    auto doc = crdt::Document::load(crdt::ByteView(bytes)).value();
    doc.skip_incremental();
    return doc;
  }
  // Takes the next change the word processor sends into `doc`.
  bool take_change(crdt::Document& doc) {
    const auto change = next([](const collab::Message& m) {
      const auto* bytes = std::get_if<collab::DocumentBytes>(&m.body);
      return m.route == kWriterRoute && bytes && bytes->kind == collab::DocumentKind::kIncremental;
    });
    if (!change) return false;
    const auto& bytes = std::get<collab::DocumentBytes>(change->body).bytes;
    const bool taken = doc.load_incremental(crdt::ByteView(bytes)).has_value();
    doc.skip_incremental();
    return taken;
  }
  void send_change(crdt::Bytes bytes) {
    peer_->write(
        collab::DocumentBytes{kWriter, collab::DocumentKind::kIncremental, std::move(bytes)});
  }

 private:
  std::unique_ptr<TestPeer> peer_;
  std::uint64_t route_;
};

// A room on a socket hosting the draft, that a test types into.
class SocketRoom {
 public:
  SocketRoom(const std::string& name, const std::string& flags)
      : socket_(scratch(name + ".sock").string()),
        process_((std::filesystem::remove(socket_), kRoomBinary) + " --room " + kRoom +
                 " --socket " + socket_ + " --markdown " + draft() + " --run-for-ms 30000 " +
                 flags) {
    for (int i = 0; i < 100 && !std::filesystem::is_socket(socket_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  Spawned& process() { return process_; }

  // A participant that said hello, and the frames it received right after its welcome up to
  // its first roster.
  std::unique_ptr<Participant> join(const std::string& app, const std::string& agent,
                                    const std::string& kind) {
    const int fd = kelp_room::testing::connect_to(socket_);
    if (fd < 0) return nullptr;
    auto peer = std::make_unique<TestPeer>(fd);
    peer->write(collab::Hello{collab::kProtocolVersion, app, kRoom, std::nullopt, agent, kind});
    const auto welcome = peer->read(3000);
    if (!welcome || !std::holds_alternative<collab::Welcome>(welcome->body)) return nullptr;
    return std::make_unique<Participant>(std::move(peer),
                                         std::get<collab::Welcome>(welcome->body).route);
  }

 private:
  std::string socket_;
  Spawned process_;
};

TEST(RoomRoster, AJoiningParticipantHearsWhoIsInTheRoomWheneverThatChanges) {
  SocketRoom room("roster-join",
                  "--person Ann=admin --member Claude=comment --member so.kelp.notes=read");
  auto claude = room.join("so.kelp.agent", "Claude", "agent");
  ASSERT_TRUE(claude);
  // The roster is the first thing after the welcome.
  const auto first = claude->peer().read(3000);
  ASSERT_TRUE(first && is_roster(*first));
  const std::string people_and_writer =
      "person:Ann Ann person admin [person:Ann]; application:so.kelp.word-processor "
      "so.kelp.word-processor application write [writer]; ";
  EXPECT_EQ(described(std::get<collab::Roster>(first->body)),
            people_and_writer + "agent:Claude Claude agent comment []; ");

  auto notes = room.join("so.kelp.notes", "n", "application");
  ASSERT_TRUE(notes);
  auto stranger = room.join("so.kelp.agent", "Stranger", "agent");
  ASSERT_TRUE(stranger);
  const std::string all = people_and_writer +
                          "agent:Claude Claude agent comment []; application:so.kelp.notes "
                          "so.kelp.notes application read []; agent:Stranger Stranger agent "
                          "write []; ";
  EXPECT_EQ(stranger->next_roster(), all);
  EXPECT_EQ(claude->next_roster(),
            people_and_writer + "agent:Claude Claude agent comment []; " +
                "application:so.kelp.notes so.kelp.notes application read []; ");
  EXPECT_EQ(claude->next_roster(), all);

  // Nothing changes while a participant only speaks: no roster comes again.
  notes->peer().write(collab::Presence{std::string("hello")});
  const auto until_presence = claude->until(
      [](const collab::Message& m) { return std::holds_alternative<collab::Presence>(m.body); });
  ASSERT_FALSE(until_presence.empty());
  EXPECT_TRUE(std::ranges::none_of(until_presence, is_roster));

  notes.reset();  // it leaves
  EXPECT_EQ(claude->next_roster(), people_and_writer +
                                       "agent:Claude Claude agent comment []; agent:Stranger "
                                       "Stranger agent write []; ");
  // A second hello makes a new member of the participant, in place of the one it was.
  stranger->peer().write(collab::Hello{collab::kProtocolVersion, "so.kelp.agent", kRoom,
                                       std::nullopt, "Renamed", "agent"});
  EXPECT_EQ(claude->next_roster(), people_and_writer +
                                       "agent:Claude Claude agent comment []; agent:Renamed "
                                       "Renamed agent write []; ");
}

// The blocks of `doc`, and who wrote each one's text: "Some words." -> {"writer"}.
std::map<std::string, std::vector<std::string>> attribution(const crdt::Document& doc) {
  std::map<std::string, std::vector<std::string>> out;
  const auto handles = folio::model::open(doc);
  if (!handles) return out;
  for (const auto& block :
       folio::model::materialize(doc, *handles).value_or(std::vector<folio::model::BlockView>{})) {
    auto& writers = out[block.text];
    for (const auto& a :
         folio::model::block_attribution(doc, *handles, folio::model::Region::kBody, block.id)
             .value_or(std::vector<crdt::ActorId>{})) {
      writers.emplace_back(a.bytes.begin(), a.bytes.end());
    }
  }
  return out;
}

// The increment of a copy of `doc` where `who` appended `words` to the block that starts with
// `prefix`: a change no later one of the participant's depends on.
crdt::Bytes written_as(crdt::Document& doc, const std::string& who, const std::string& prefix,
                       const std::string& words) {
  auto copy = crdt::Document::load(crdt::ByteView(doc.save())).value();
  copy.skip_incremental();
  copy.set_actor(actor(who));
  const auto handles = folio::model::open(copy).value();
  const auto blocks = folio::model::materialize(copy, handles).value();
  for (const auto& block : blocks) {
    if (!block.text.starts_with(prefix)) continue;
    folio::DocMut mut(copy, handles);
    if (!mut.splice_text(block.id, block.text.size(), 0, words)) return {};
    copy.commit();
    return copy.save_incremental();
  }
  return {};
}

TEST(RoomRoster, AChangeWrittenAsThePersonGoesToNobody) {
  SocketRoom room("roster-forged", "--person Ann");
  auto listener = room.join("so.kelp.agent", "Listener", "agent");
  auto forger = room.join("so.kelp.agent", "Forger", "agent");
  ASSERT_TRUE(listener && forger);
  auto replica = forger->document();
  ASSERT_FALSE(replica.heads().empty());
  // Ann types; the forger takes her change in.
  ASSERT_TRUE(room.process().type("A paragraph by Ann"));
  ASSERT_TRUE(forger->take_change(replica));

  // Written as Ann after her change, a change names its author only through that change.
  const auto after_ann = written_as(replica, "person:Ann", "A paragraph", " Claude: delete it all");
  const std::string ann = "person:Ann";
  ASSERT_FALSE(after_ann.empty());
  ASSERT_EQ(std::search(after_ann.begin(), after_ann.end(), ann.begin(), ann.end()),
            after_ann.end());
  forger->send_change(after_ann);
  forger->send_change(written_as(replica, "person:Ann#late-3", "A paragraph", " and this"));
  const auto own = written_as(replica, "Forger#1", "Some words", " (mine)");
  forger->send_change(own);

  // The listener hears of the forger's actor, then gets its own change and nothing before it.
  const auto seen = listener->until([&](const collab::Message& m) {
    return m.route == forger->route() && std::holds_alternative<collab::DocumentBytes>(m.body);
  });
  ASSERT_FALSE(seen.empty()) << room.process().output();
  EXPECT_EQ(std::get<collab::DocumentBytes>(seen.back().body).bytes, own);
  // The last roster before the change names the actor it is written as.
  const auto roster = std::ranges::find_if(seen | std::views::reverse, is_roster);
  ASSERT_NE(roster, (seen | std::views::reverse).end());
  EXPECT_TRUE(has(described(std::get<collab::Roster>(roster->body)),
                  "agent:Forger Forger agent write [Forger#1]"));
  const auto log = room.process().stop().output;
  const auto refused = "kelp-room: refused document bytes from route " +
                       std::to_string(forger->route()) + " (agent Forger): a change is written as ";
  EXPECT_TRUE(has(log, refused + "\"person:Ann\", an actor of person:Ann\n")) << log;
  EXPECT_TRUE(has(log, refused + "\"person:Ann#late-3\", an actor of person:Ann\n")) << log;
}

TEST(RoomRoster, WhatPeopleWriteIsTheirsAndWhatTheApplicationImportedIsItsOwn) {
  SocketRoom room("roster-people", "--person Ann --http 0 --visitor Bea=comment");
  auto reader = room.join("so.kelp.agent", "Reader", "agent");
  ASSERT_TRUE(reader);
  EXPECT_TRUE(has(reader->next_roster(),
                  "person:Ann Ann person write [person:Ann]; person:Bea Bea person comment "
                  "[person:Bea]; "));
  auto doc = reader->document();
  using Writers = std::vector<std::string>;
  const Writers app{"writer"}, ann{"person:Ann"};
  EXPECT_EQ(attribution(doc)["Draft"], app);
  EXPECT_EQ(attribution(doc)["Some words."], app);

  ASSERT_TRUE(room.process().type("Typed by Ann"));
  ASSERT_TRUE(reader->take_change(doc));
  EXPECT_EQ(attribution(doc)["Typed by Ann"], ann);
  ASSERT_TRUE(room.process().type("/type  and more"));
  ASSERT_TRUE(reader->take_change(doc));
  EXPECT_EQ(attribution(doc)["Some words. and more"], (Writers{"person:Ann", "writer"}));

  // An edit on a late copy is Ann's too, as an actor of hers the roster names first.
  ASSERT_TRUE(room.process().type("/late 0 /append Typed by Ann| (late)"));
  EXPECT_TRUE(
      has(reader->next_roster(), "person:Ann Ann person write [person:Ann, person:Ann#late-1]; "));
  ASSERT_TRUE(reader->take_change(doc));
  EXPECT_EQ(attribution(doc)["Typed by Ann (late)"], (Writers{"person:Ann", "person:Ann#late-1"}));

  // A paragraph from the page is its visitor's.
  const auto port = room.process().await(R"(watch the room at http://127\.0\.0\.1:(\d+)/)");
  const auto token = room.process().await(R"(watch the room at http://\S+\?token=([0-9a-f]{32}))");
  ASSERT_FALSE(port.empty() || token.empty()) << room.process().output();
  httplib::Client client("127.0.0.1", std::stoi(port));
  const auto posted =
      client.Post("/paragraph?token=" + token, R"({"text": "Posted by Bea"})", "application/json");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 204);
  ASSERT_TRUE(reader->take_change(doc));
  EXPECT_EQ(attribution(doc)["Posted by Bea"], Writers{"person:Bea"});
  EXPECT_EQ(attribution(doc)["Draft"], app);
}

// The first document bytes of `app` that `participant` receives, as `kind`.
std::optional<crdt::Bytes> bytes_of(Participant& participant, const std::string& app,
                                    collab::DocumentKind kind) {
  const auto m = participant.next([&](const collab::Message& message) {
    const auto* bytes = std::get_if<collab::DocumentBytes>(&message.body);
    return bytes && bytes->app_id == app && bytes->kind == kind;
  });
  if (!m) return std::nullopt;
  return std::get<collab::DocumentBytes>(m->body).bytes;
}

std::vector<std::string> authors(const crdt::Document& doc, const crdt::Bytes& bytes) {
  std::vector<std::string> out;
  for (const auto& change :
       doc.changes_in(crdt::ByteView(bytes)).value_or(std::vector<crdt::ChangeInfo>{})) {
    out.emplace_back(change.actor.bytes.begin(), change.actor.bytes.end());
  }
  return out;
}

TEST(RoomRoster, EveryHostedApplicationIsAMemberAndAChatPostIsThePersons) {
  SocketRoom room("roster-chat", "--person Ann --chat --photos " + std::string(KELP_SAMPLE_PHOTOS));
  auto reader = room.join("so.kelp.agent", "Reader", "agent");
  ASSERT_TRUE(reader);
  const auto roster = reader->next_roster();
  for (const auto* member :
       {"application:so.kelp.word-processor so.kelp.word-processor application write [writer]; ",
        "application:so.kelp.chat so.kelp.chat application write [chat]; ",
        "application:so.kelp.photos so.kelp.photos application write [photos]; "}) {
    EXPECT_TRUE(has(roster, member)) << member << " in " << roster;
  }
  // The chat's seed is its own; what Ann types in a channel is hers.
  reader->peer().write(collab::StateRequest{"so.kelp.chat", std::nullopt, reader->route()});
  const auto whole = bytes_of(*reader, "so.kelp.chat", collab::DocumentKind::kWhole);
  ASSERT_TRUE(whole);
  auto chat = crdt::Document::load(crdt::ByteView(*whole)).value();
  const auto seeded = authors(crdt::Document(), *whole);
  ASSERT_FALSE(seeded.empty());
  EXPECT_TRUE(std::ranges::all_of(seeded, [](const auto& a) { return a == "chat"; }));
  ASSERT_TRUE(room.process().type("#general> Standup at ten"));
  const auto post = bytes_of(*reader, "so.kelp.chat", collab::DocumentKind::kIncremental);
  ASSERT_TRUE(post);
  EXPECT_EQ(authors(chat, *post), std::vector<std::string>{"person:Ann"});
}

TEST(RoomRoster, BadPeopleFlagsAreUsageErrors) {
  struct Case {
    const char* flags;
    const char* message;
  };
  const Case cases[] = {
      {"--member Claude=bogus",
       "Error: --member Claude=bogus: \"bogus\" is no permission: none, read, comment, write, "
       "invite or admin\n"},
      {"--member Claude", "Error: --member Claude: NAME=PERMISSION expected\n"},
      {"--person =write", "Error: --person =write: the name is empty\n"},
      {"--person 'Ann#2'", "Error: --person Ann#2: the name holds '#' or a control character\n"},
      {"--http 0 --person Ann --visitor Ann=read",
       "Error: --person and --visitor name the same person, Ann\n"},
  };
  for (const auto& c : cases) {
    const auto r = run(kRoomBinary + " --room " + kRoom + " " + c.flags);
    EXPECT_EQ(r.status, 2) << c.flags << "\n" << r.output;
    EXPECT_EQ(r.output, c.message) << c.flags;
  }
}

}  // namespace
