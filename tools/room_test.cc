// kelp-room and kelp-agent as real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/collab/test_peer.h"
#include "tools/room_processes.h"

namespace {

using kelp_room::testing::count_of;
using kelp_room::testing::has;
using kelp_room::testing::last_listing;
using kelp_room::testing::run;
using kelp_room::testing::Run;
using kelp_room::testing::scratch;
using kelp_room::testing::Spawned;

constexpr const char* kRoom = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Shell text that waits (up to 5 s) until the room's socket exists.
std::string wait_for_socket(const std::string& path) {
  return "for i in $(seq 50); do [ -S " + path + " ] && break; sleep 0.1; done; ";
}

std::string draft() {
  const auto path = scratch("draft.md");
  std::ofstream(path) << "# Draft\n\nSome words.\n\n- a bullet\n";
  return path.string();
}

const std::string kAgent = KELP_AGENT_PATH;
// The room printing the whole document after each change, which these tests read.
const std::string kRoomBinary = std::string(KELP_ROOM_PATH) + " --print-document";

TEST(RealProcesses, AgentReceivesTheDocumentThroughAnInheritedDescriptor) {
  const auto r = run(kRoomBinary + " --room " + kRoom + " --markdown " + draft() +
                     " --run-for-ms 1500 -- " + kAgent + " --workspace " + kRoom);
  EXPECT_NE(r.output.find("kelp_agent::apply: received the document bytes="), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("transport=KELP_SVC_COLLAB_FD"), std::string::npos) << r.output;
}

TEST(RealProcesses, AgentReceivesTheDocumentThroughATypedEndpoint) {
  const auto socket = scratch("room.sock").string();
  const auto r = run("(" + kRoomBinary + " --room " + kRoom + " --socket " + socket + " --markdown " +
                     draft() + " --run-for-ms 4000 >/dev/null &) ; " + wait_for_socket(socket) +
                     "timeout 2 " + kAgent + " --workspace " + kRoom + " --endpoint " + socket);
  EXPECT_NE(r.output.find("received the document bytes="), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("transport=typed-endpoint"), std::string::npos) << r.output;
}

TEST(RealProcesses, AgentStaysInStepWhileAPeerTypes) {
  const auto r = run("(sleep 0.8; echo 'Claude: turn the bullets into a table'; sleep 1) | " +
                     std::string("SPDLOG_LEVEL=info,kelp_agent::apply=debug ") + kRoomBinary +
                     " --room " + kRoom + " --markdown " + draft() + " --run-for-ms 2500 -- " +
                     kAgent + " --workspace " + kRoom);
  EXPECT_NE(r.output.find("[paragraph] Claude: turn the bullets into a table"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("kelp_agent::apply: took a peer's change app=word-processor"),
            std::string::npos)
      << r.output;
}

TEST(RealProcesses, TheSocketIsOnlyForItsUser) {
  const auto socket = scratch("private.sock");
  const auto r = run("(" + kRoomBinary + " --socket " + socket.string() +
                     " --run-for-ms 2000 >/dev/null &) ; " + wait_for_socket(socket.string()) +
                     "stat -c %a " + socket.string());
  EXPECT_EQ(r.output, "600\n");
}

TEST(RealProcesses, NobodyAnsweringEndsWithTheAwaitLimitMessage) {
  // The agent told another room than the one it runs in waits there in vain, and says so.
  const std::string elsewhere = "0b5d3c1e-6f4a-4c2b-9e8d-7a6b5c4d3e2f";
  for (const auto& workspace : {std::string(kRoom), elsewhere}) {
    const auto r = run(kRoomBinary + " --room " + kRoom + " --markdown " + draft() +
                       " --record file:/w/a.docx --run-for-ms 5000 -- " + kAgent + " --workspace " +
                       workspace + " --await-document-ms 1000 --record file:/w/b.docx");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Error: no document arrived in room " + workspace +
                            ": no participant answered with a document in 1s. Announced "
                            "app=so.kelp.word-processor room=" +
                            workspace + " and record \"file:/w/b.docx\"."),
              std::string::npos)
        << r.output;
  }
}

TEST(RealProcesses, ConnectionFailuresAreReported) {
  const auto nowhere = scratch("nobody.sock").string();
  auto r = run(kAgent + " --workspace " + kRoom + " --endpoint " + nowhere);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Error: connect to typed endpoint at " + nowhere), std::string::npos) << r.output;
  r = run("env -u KELP_SVC_COLLAB_FD " + kAgent + " --workspace " + kRoom);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Error: connect through KELP_SVC_COLLAB_FD"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ServiceFdMissing"), std::string::npos) << r.output;
}

// The room hosts `markdown` with the agent launched through an inherited descriptor. Once the
// agent is `ready` (it holds the document), the `typed` lines reach the room's standard input one
// after another: `gap_s` seconds apart, or each instruction once the run before it is recorded
// (`one_run_at_a_time`). The session ends when the output shows `until` `until_count` times (by
// default once per typed instruction), when the agent exits, or after `limit_ms`; the room is
// then closed as a person closes it, so that what it does at its end (--check-agent-replica)
// still happens.
struct Session {
  std::string markdown = KELP_SAMPLE_DRAFT;
  std::vector<std::string> typed;
  double gap_s = 0.6;
  bool one_run_at_a_time = false;
  std::string ready = "received the document";
  std::string room_flags;
  std::string agent_flags = "--no-model --pace-ms 0";
  std::string until = "run recorded: ";
  int until_count = -1;
  int limit_ms = 30000;
};

Run run_session(const Session& s, const std::string& environment = "") {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(s.limit_ms);
  Spawned room(environment + kRoomBinary + " --room " + kRoom + " --markdown " + s.markdown +
               " --run-for-ms " + std::to_string(s.limit_ms) + " " + s.room_flags + " -- " +
               kAgent + " --workspace " + kRoom + " " + s.agent_flags);
  EXPECT_TRUE(room.await_count(s.ready, 1, deadline)) << "never ready:\n" << room.output();
  std::size_t instructions = 0;
  for (const auto& line : s.typed) {
    (void)room.type(line);
    const bool instruction = line.starts_with("Claude:");
    instructions += instruction ? 1 : 0;
    if (!s.one_run_at_a_time) {
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(s.gap_s * 1000)));
    } else if (instruction) {
      room.await_count(s.until, instructions, deadline);
    }
  }
  const auto wanted = s.until_count >= 0 ? static_cast<std::size_t>(s.until_count) : instructions;
  EXPECT_TRUE(room.await_count(s.until, wanted, deadline))
      << "expected \"" << s.until << "\" " << wanted << " times:\n"
      << room.output();
  return room.stop();
}

// The last document the room printed.
std::string last_document(const std::string& output) {
  const auto at = output.rfind("--- document ---\n");
  if (at == std::string::npos) return "";
  std::string doc;
  std::size_t line = at + 17;
  while (line < output.size() && output[line] == '[') {
    const auto end = output.find('\n', line);
    doc += output.substr(line, end - line + 1);
    line = end + 1;
  }
  return doc;
}

TEST(AgentSession, CarriesOutInstructionsThroughTheRoom) {
  struct Case {
    std::string instruction;
    std::vector<std::string> in_document;  // in the final document
    std::vector<std::string> absent;       // not in the final document
    std::string run;                       // the run the room saw recorded
  };
  const Case cases[] = {
      {"Claude: turn the bullets into a table",
       {"[cell (0,0)] Editor\n", "[cell (0,1)] shipped to all rooms\n", "[cell (2,1)] two new, one retired\n"},
       {"[list_item]", "Claude:"},
       "\"turn the bullets into a table\" decision=\"switched off\" steps=9"},
      {"Claude: make the draft a document",
       {"[heading 1] Quarterly review\n", "[heading 2] Summary\n", "[heading 2] Risks\n",
        "[paragraph] Highlights\n"},
       {"Claude:"},
       "\"make the draft a document\" decision=\"switched off\" steps=3"},
      {"Claude: add a caption",
       {"[image] team photo\n[paragraph] Figure 1\n"},
       {"Claude:"},
       "\"add a caption\" decision=\"switched off\" steps=2"},
      {"Claude: order lunch for the team",
       {"[paragraph] Claude: I can't \"order lunch for the team\", so I haven't done any of it.\n"},
       {},
       "\"order lunch for the team\" decision=\"switched off\" steps=1"},
      {"Claude: insert",
       {"[paragraph] Claude: I can't \"insert — that could mean insert table or insert page break. "
        "Which one?\", so I haven't done any of it.\n"},
       {},
       "\"insert\" decision=\"switched off\" steps=1"},
  };
  for (const auto& c : cases) {
    const auto r = run_session({.typed = {c.instruction}});
    const auto doc = last_document(r.output);
    for (const auto& part : c.in_document) EXPECT_TRUE(has(doc, part)) << c.instruction << "\n" << doc;
    for (const auto& part : c.absent) EXPECT_FALSE(has(doc, part)) << c.instruction << "\n" << doc;
    EXPECT_TRUE(has(r.output, "run recorded: run-")) << r.output;
    EXPECT_TRUE(has(r.output, c.run)) << c.instruction << "\n" << r.output;
  }
}

TEST(AgentSession, BrokeredOperationsRunInTheApplication) {
  const auto r = run_session({.typed = {"Claude: insert a table"}, .room_flags = "--publish-catalogue"});
  EXPECT_TRUE(has(r.output, "broker action completed id=wp-action-1")) << r.output;
  const auto doc = last_document(r.output);
  EXPECT_TRUE(has(doc, "[cell (1,1)] \n")) << doc;
  EXPECT_FALSE(has(doc, "Claude:")) << doc;
}

TEST(AgentSession, OnceEndsAfterTheFirstInstruction) {
  const auto r = run_session({.typed = {"Claude: add a caption", "Claude: insert a page break"},
                              .gap_s = 1.5,
                              .agent_flags = "--no-model --pace-ms 0 --once",
                              .until_count = 1});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r.output, "\"add a caption\"")) << r.output;
  EXPECT_FALSE(has(r.output, "\"insert a page break\"")) << r.output;
}

// A person still typing the instruction: it is taken once its text has stood still for the
// settle time, with nobody else typing, and never in its unfinished form.
TEST(AgentSession, AnInstructionSettlesBeforeItIsTaken) {
  const auto path = scratch("image-first.md");
  std::ofstream(path) << "![a photo](p.png)\n\n- a bullet\n";
  const auto r = run_session({.markdown = path.string(),
                              .typed = {"Claude: add a", "/type  capt", "/type ion"},
                              .gap_s = 0.3,
                              .agent_flags = "--no-model --pace-ms 0 --settle-ms 700"});
  EXPECT_TRUE(has(r.output, "run recorded: run-")) << r.output;
  EXPECT_TRUE(has(r.output, "\"add a caption\" decision=\"switched off\" steps=2")) << r.output;
  EXPECT_FALSE(has(r.output, "\"add a\"")) << r.output;
  EXPECT_TRUE(has(last_document(r.output), "[image] a photo\n[paragraph] Figure 1\n")) << r.output;
}

// A person keeps typing in the first paragraph while the agent's paced run goes on: both end
// with both people's work, and the agent's replica reads the same as the room's document.
TEST(AgentSession, APeerTypingDuringAPacedRunKeepsBothEdits) {
  const auto r = run_session({.typed = {"Claude: turn the bullets into a table", "/type  one",
                                        "/type  two", "/type  three"},
                              .gap_s = 0.3,
                              .room_flags = "--check-agent-replica",
                              .agent_flags = "--no-model --pace-ms 150"});
  const auto doc = last_document(r.output);
  EXPECT_TRUE(has(doc, "[paragraph] Quarterly review one two three\n")) << r.output;
  EXPECT_TRUE(has(doc, "[cell (2,1)] two new, one retired\n")) << r.output;
  EXPECT_FALSE(has(doc, "Claude:")) << r.output;
  EXPECT_TRUE(has(r.output, "agent replica matches: yes")) << r.output;
}

// A person edits one bullet and adds another while the agent's paced run makes the table from
// them: both stay, in the room's document and in the agent's replica, and the agent answers in
// place of the instruction, naming them.
TEST(AgentSession, BulletsAPersonChangesDuringATableRunAreKept) {
  const auto r =
      run_session({.typed = {"Claude: turn the bullets into a table", "/append Load time| (urgent)",
                             "/bullet-after Load time|Support: two new hires"},
                   .gap_s = 0.3,
                   .room_flags = "--check-agent-replica",
                   .agent_flags = "--no-model --pace-ms 400"});
  const auto doc = last_document(r.output);
  EXPECT_TRUE(has(doc, "[list_item] Load time: down by half (urgent)\n")) << r.output;
  EXPECT_TRUE(has(doc, "[list_item] Support: two new hires\n")) << r.output;
  EXPECT_FALSE(has(doc, "[list_item] Editor: shipped to all rooms\n")) << "unchanged bullets go: " << doc;
  EXPECT_TRUE(has(doc, "[cell (1,0)] Load time\n")) << doc;
  EXPECT_TRUE(has(doc, "[paragraph] Claude: I made the table, but kept the bullet \"Load time: down by half "
                       "(urgent)\" because it was edited meanwhile and the new bullet \"Support: two new "
                       "hires\" because it was added meanwhile.\n"))
      << doc;
  EXPECT_TRUE(has(r.output, "agent replica matches: yes")) << r.output;
}

// A person deletes the table the agent is filling: the next cell cannot be written, so the run
// stops there with an answer in place of the instruction, the bullets stay, nothing of the failed
// step reaches the room, and the agent's replica still reads as the room's document.
TEST(AgentSession, AStepThatFailsMidRunBecomesAnAnswer) {
  const auto r = run_session(
      {.typed = {"Claude: turn the bullets into a table", "/remove-tables", "/remove-tables"},
       .gap_s = 0.5,
       .room_flags = "--check-agent-replica",
       .agent_flags = "--no-model --pace-ms 300"});
  const auto doc = last_document(r.output);
  EXPECT_FALSE(has(doc, "[cell")) << doc;
  EXPECT_TRUE(has(doc, "[list_item] Load time: down by half\n")) << doc;
  EXPECT_TRUE(has(doc, "[paragraph] Claude: I couldn't do that - action targets are stale")) << r.output;
  EXPECT_TRUE(has(r.output, "activity: insert table 3x2 (word-processor.edit) on word_processor.document"))
      << r.output;
  EXPECT_TRUE(has(r.output, "agent replica matches: yes")) << r.output;
}

// Two agents of one name in one room (one launched, one started by hand): each writes as its own
// actor, so both keep taking the room's changes and both act on each instruction.
TEST(AgentSession, TwoAgentsOfOneNameBothKeepWorking) {
  const auto socket = scratch("twins.sock").string();
  std::filesystem::remove(socket);
  const std::string agent_flags = " --workspace " + std::string(kRoom) + " --no-model --pace-ms 0";
  Spawned room(kRoomBinary + " --room " + kRoom + " --socket " + socket + " --markdown " +
               std::string(KELP_SAMPLE_DRAFT) + " --run-for-ms 30000 -- " + kAgent + agent_flags);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
  ASSERT_TRUE(room.await_count("received the document", 1, deadline)) << room.output();
  Spawned second(kAgent + agent_flags + " --endpoint " + socket);
  ASSERT_TRUE(second.await_count("received the document", 1, deadline)) << second.output();
  const std::string asked[] = {"asked=\"add a caption\"", "asked=\"insert a page break\""};
  const std::pair<std::string, std::string> typed[] = {{"Claude: add a caption", asked[0]},
                                                       {"Claude: insert a page break", asked[1]}};
  for (const auto& [line, wanted] : typed) {
    ASSERT_TRUE(room.type(line));
    EXPECT_TRUE(room.await_count(wanted, 1, deadline)) << room.output();
    EXPECT_TRUE(second.await_count(wanted, 1, deadline)) << second.output();
  }
  // Both have carried both out once the room shows no instruction left.
  const auto gone = [&] { return !has(last_document(room.output()), "Claude:"); };
  while (!gone() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const auto first_out = room.stop().output, second_out = second.stop().output;
  for (const auto& wanted : asked) {
    EXPECT_EQ(count_of(first_out, wanted), 1u) << wanted << "\n" << first_out;
    EXPECT_EQ(count_of(second_out, wanted), 1u) << wanted << "\n" << second_out;
  }
  EXPECT_FALSE(has(last_document(first_out), "Claude:")) << first_out;
}

// An instruction a person wrote between two paragraphs: what it inserts lands where it was,
// whether the room's word processor runs it as a brokered action (at the caret the agent showed
// it) or the agent applies it to its own replica.
TEST(AgentSession, BrokeredInsertionsLandAtTheRequestersCaret) {
  for (const char* instruction : {"insert a table", "insert a page break"}) {
    const auto path = scratch("between.md");
    std::ofstream(path) << "Intro\n\nOutro\n";
    std::string documents[2];
    for (int published = 0; published < 2; ++published) {
      const auto r =
          run_session({.markdown = path.string(),
                       .typed = {std::string("/paragraph-after Intro|Claude: ") + instruction},
                       .room_flags = published ? "--publish-catalogue" : "",
                       .until_count = 1});
      const auto doc = last_document(r.output);
      EXPECT_EQ(has(r.output, "broker action completed"), published == 1) << r.output;
      const auto intro = doc.find("[paragraph] Intro\n"), outro = doc.find("[paragraph] Outro\n");
      ASSERT_NE(intro, std::string::npos) << doc;
      ASSERT_NE(outro, std::string::npos) << doc;
      EXPECT_EQ(doc.find("[paragraph] Intro\n[paragraph] Outro\n"), std::string::npos)
          << instruction << ": nothing landed between them\n" << doc;
      EXPECT_EQ(doc.substr(outro), "[paragraph] Outro\n") << instruction << ": something landed after Outro\n" << doc;
      documents[published] = doc;
    }
    EXPECT_EQ(documents[0], documents[1]) << instruction;
  }
}

// Instructions as word processors and people write them: a capitalised separator splits the
// asks, and typographic quotes separate words.
TEST(AgentSession, InstructionsAsPeopleTypeThem) {
  struct Case {
    std::string instruction;
    std::vector<std::string> in_document;
    std::string run;
  };
  const Case cases[] = {
      {"Claude: Add a caption. Then insert a page break",
       {"[image] team photo\n[paragraph] Figure 1\n"},
       "\"Add a caption. Then insert a page break\" decision=\"switched off\" steps=3"},
      {"Claude: insert a \u201Ctable\u201D",
       {"[cell (1,1)] \n"},
       "\"insert a \u201Ctable\u201D\" decision=\"switched off\""},
  };
  for (const auto& c : cases) {
    const auto r = run_session({.typed = {c.instruction}});
    const auto doc = last_document(r.output);
    for (const auto& part : c.in_document) EXPECT_TRUE(has(doc, part)) << c.instruction << "\n" << doc;
    EXPECT_FALSE(has(doc, "Claude:")) << c.instruction << "\n" << doc;
    EXPECT_TRUE(has(r.output, c.run)) << c.instruction << "\n" << r.output;
  }
}

// --- Hostile and hasty participants, speaking frames to a room on a socket ---

namespace collab = kelp::collab;
using collab::testing::TestPeer;
constexpr const char* kWriter = "so.kelp.word-processor";
constexpr std::uint64_t kWriterRoute = 1;  // the hosted word processor is the room's first participant

// A room hosting the word processor in the background (for at most 30 s), its standard output
// and error in a file.
class BackgroundRoom {
 public:
  // `flags` are added to the room's command line.
  explicit BackgroundRoom(const std::string& name, const std::string& flags = "")
      : socket_(scratch(name + ".sock").string()), log_(scratch(name + ".log").string()) {
    std::filesystem::remove(socket_);
    const std::string command = "exec " + kRoomBinary + " --room " + kRoom + " --socket " + socket_ +
                                " --markdown " + draft() + " " + flags + " --run-for-ms 30000 >" +
                                log_ + " 2>&1 </dev/null";
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    for (int i = 0; i < 100 && !std::filesystem::is_socket(socket_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~BackgroundRoom() { stop(); }
  // Stops the room; what it printed.
  std::string stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    std::stringstream text;
    text << std::ifstream(log_).rdbuf();
    return text.str();
  }
  // A new participant's end of a connection to the room.
  std::unique_ptr<TestPeer> connect() const {
    const int fd = kelp_room::testing::connect_to(socket_);
    if (fd < 0) return nullptr;
    return std::make_unique<TestPeer>(fd);
  }

 private:
  std::string socket_, log_;
  pid_t pid_ = -1;
};

std::vector<std::uint8_t> hello_bytes(const std::string& app, const std::string& kind) {
  return collab::encode_frame({collab::Hello{collab::kProtocolVersion, app, kRoom, std::nullopt, "p", kind}, 0});
}

// The next frame `peer` reads that `wanted` accepts, skipping others.
std::optional<collab::Message> read_until(TestPeer& peer, const std::function<bool(const collab::Message&)>& wanted) {
  for (int i = 0; i < 100; ++i) {
    auto message = peer.read(3000);
    if (!message || wanted(*message)) return message;
  }
  return std::nullopt;
}

// A participant that has joined; its route.
std::uint64_t join(TestPeer& peer, const std::string& app, const std::string& kind) {
  peer.write_bytes(hello_bytes(app, kind));
  const auto welcome = peer.read(3000);
  return welcome ? std::get<collab::Welcome>(welcome->body).route : 0;
}

// A saved document under fuzz/regressions/crdt_load, as a whole-document frame for the writer.
std::vector<std::uint8_t> save_bomb_frame(const char* name) {
  std::ifstream in(
      std::filesystem::path(KELP_SOURCE_DIR) / "fuzz/regressions/crdt_load" / name,
      std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  return collab::encode_frame(
      {collab::DocumentBytes{kWriter, collab::DocumentKind::kWhole, std::move(bytes)}, 0});
}

bool whole_document_from_writer(const collab::Message& m) {
  const auto* doc = std::get_if<collab::DocumentBytes>(&m.body);
  return m.route == kWriterRoute && doc != nullptr && doc->kind == collab::DocumentKind::kWhole;
}

// A session whose agent plans with a loopback provider (kelp-fake-provider) answering from
// `script`, one JSON line per request (the last one repeated). The provider's request log is
// returned after the room's output, behind a "--- provider log ---" line.
Run model_session(const std::vector<std::string>& script, const Session& s) {
  const auto script_path = scratch("provider-script.jsonl");
  {
    std::ofstream out(script_path);
    for (const auto& line : script) out << line << "\n";
  }
  const auto dir = scratch("provider");
  std::filesystem::create_directories(dir);
  const auto config = dir / "providers.json", log = dir / "requests.jsonl";
  std::filesystem::remove(log);
  Spawned provider(std::string(KELP_FAKE_PROVIDER_PATH) + " --script " + script_path.string() +
                   " --log " + log.string());
  const auto port = provider.await(R"(listening on (\d+))");
  EXPECT_FALSE(port.empty()) << provider.output();
  std::ofstream(config)
      << R"({"active":"local","profiles":[{"id":"local","label":"Loopback","enabled":true,)"
      << R"("tool_discovery":true,"selected_model":"model-a","models":[{"id":"model-a"}],)"
      << R"("provider":{"family":"messages","base_url":"http://127.0.0.1:)" << port
      << R"(","api_key_env":"KELP_TEST_PROVIDER_KEY"}}]})";
  auto r = run_session(
      s, "env KELP_PROVIDER_CONFIG=" + config.string() + " KELP_TEST_PROVIDER_KEY=test-key ");
  (void)provider.stop();
  std::stringstream requests;
  requests << std::ifstream(log).rdbuf();
  r.output += "--- provider log ---\n" + requests.str();
  return r;
}

std::string listing_turn() {
  return R"({"status":200,"body_json":{"content":[{"type":"text","text":"Looking."},{"type":"tool_use","id":"c1","name":"list_operations","input":{"search":"bullets"}}],"stop_reason":"tool_use"}})";
}
std::string plan_turn() {
  return R"({"status":200,"body_json":{"content":[{"type":"tool_use","id":"c2","name":"plan","input":{"steps":[{"operation":"table","arguments":{}}],"why":"the bullets become a table","then":null}}],"stop_reason":"tool_use"}})";
}
std::string with_delay(std::string turn, int ms) {
  return turn.insert(1, "\"delay_ms\":" + std::to_string(ms) + ",");
}

TEST(ModelRoad, AProvidersPlanIsCarriedOut) {
  struct Case {
    std::string name;
    std::vector<std::string> script;
    std::size_t requests;
  };
  const Case cases[] = {
      {"at once", {listing_turn(), plan_turn()}, 2},
      {"after the provider was overloaded once",
       {R"({"status":529,"headers":{"retry-after":"1"},"body_json":{"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}})",
        listing_turn(), plan_turn()},
       3},
  };
  for (const auto& c : cases) {
    const auto r = model_session(c.script, {.typed = {"Claude: turn the bullets into a table"},
                                            .agent_flags = "--pace-ms 0"});
    EXPECT_TRUE(has(r.output, "action choice: a model chooses from the app's exported actions")) << r.output;
    EXPECT_TRUE(has(r.output, "decided_by=model")) << c.name << "\n" << r.output;
    EXPECT_TRUE(has(r.output, "decision=\"model-a: the bullets become a table\" steps=9"))
        << r.output;
    EXPECT_TRUE(has(last_document(r.output), "[cell (2,1)] two new, one retired\n")) << r.output;
    const auto log = r.output.substr(r.output.find("--- provider log ---"));
    EXPECT_EQ(count_of(log, "max_tokens\\\":4096"), c.requests) << c.name << "\n" << log;
    EXPECT_FALSE(has(r.output, "test-key")) << "the key is never logged";
  }
}

// A provider slower than the model timeout: the keywords decide once it has passed, and the run
// happens long before the provider would have answered.
TEST(ModelRoad, ASlowProviderGivesWayToKeywords) {
  const auto r = model_session({with_delay(listing_turn(), 20'000)},
                               {.typed = {"Claude: turn the bullets into a table"},
                                .agent_flags = "--pace-ms 0 --model-timeout-ms 1000"});
  EXPECT_TRUE(has(r.output, "decision=\"the call failed: the call timed out\" steps=9")) << r.output;
  EXPECT_TRUE(has(last_document(r.output), "[cell (2,1)] two new, one retired\n")) << r.output;
}

// A peer floods the room while the model takes five seconds: the agent keeps reading, so the room
// keeps it, and the plan is carried out afterwards.
TEST(ModelRoad, AFloodDuringALongModelCallDoesNotDropTheAgent) {
  const auto r = model_session({with_delay(listing_turn(), 5'000), plan_turn()},
                               {.typed = {"Claude: turn the bullets into a table", "/flood 600"},
                                .gap_s = 1.0,
                                .agent_flags = "--pace-ms 0"});
  EXPECT_FALSE(has(r.output, "kelp-room: dropped")) << r.output;
  EXPECT_TRUE(has(r.output, "decided_by=model")) << r.output;
  EXPECT_TRUE(has(last_document(r.output), "[cell (2,1)] two new, one retired\n")) << r.output;
}

// The "[...]" lines the room printed last under `heading` (a line of its own).
std::string last_chat(const std::string& output) { return last_listing(output, "--- chat ---"); }

// An instruction in the document posts in the room's chat, as the agent and in the person's
// letter case, locally on the agent's chat replica or through the chat's published catalogue;
// a mention is stored where it is written.
TEST(ChatRoom, InstructionsPostInTheChat) {
  struct Case {
    std::string instruction;
    std::string room_flags;
    std::string posted;
    bool brokered = false;  // the chat's published catalogue offers the post, beside the document's
  };
  const Case cases[] = {
      {"Claude: post \"Hello Team\" in general", "--chat", "[#general] Claude: Hello Team\n"},
      {"Claude: post \"Hello Team\" in general", "--chat --publish-catalogue",
       "[#general] Claude: Hello Team\n", true},
      {"Claude: post \"Thanks @Ann, well done\" in general", "--chat",
       "[#general] Claude: Thanks @Ann, well done (mentions: @Ann)\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_session({.typed = {"#general> Morning all", c.instruction},
                                .room_flags = c.room_flags + " --chat-channels general,random"});
    const auto chat = last_chat(r.output);
    EXPECT_TRUE(has(chat, "[#general] Ann: Morning all\n")) << r.output;
    EXPECT_TRUE(has(chat, c.posted)) << c.instruction << " " << c.room_flags << "\n" << r.output;
    EXPECT_EQ(has(r.output, "broker action completed id=chat-action-1"), c.brokered) << r.output;
    EXPECT_FALSE(has(last_document(r.output), "Claude:")) << r.output;
  }
}

// The room hosts a photo library of the sample folder: one line per image, in file-name order,
// the licence beside them skipped with its reason, and an agent in the room takes the library's
// document as a second application's.
TEST(PhotosRoom, HostsTheSampleFolderAndHandsItsLibraryToTheAgent) {
  const auto r = run_session({.room_flags = "--photos " + std::string(KELP_SAMPLE_PHOTOS),
                              .until = "a second application's document joined the room",
                              .until_count = 1});
  EXPECT_EQ(last_listing(r.output, "--- photos ---"),
            "[photo] damaged_exif.jpg 8x8\n"
            "[photo] f1.jpg 40x80\n"
            "[photo] f6.jpg 80x40\n"
            "[photo] f8.jpg 80x40\n"
            "[photo] geo_as_text.jpg 205x102\n"
            "[photo] sample1.jpg 500x375\n"
            "[photo] stockholm.jpg 205x102\n")
      << r.output;
  EXPECT_TRUE(has(r.output, "kelp-room: the photo library skipped LICENSE: not a JPEG or PNG image\n"))
      << r.output;
  std::istringstream lines(r.output);
  bool joined = false;
  for (std::string line; std::getline(lines, line);) {
    joined = joined || (has(line, "a second application's document joined the room") &&
                        has(line, "app=photos"));
  }
  EXPECT_TRUE(joined) << r.output;
  const auto missing = run(kRoomBinary + " --photos " + scratch("no-such-folder").string());
  EXPECT_EQ(missing.status, 1) << missing.output;
  EXPECT_TRUE(has(missing.output, "Error: --photos: cannot list the folder")) << missing.output;
}

// The sample photographs in file-name order, as the library names them: "photos.photo:" and the
// file's SHA-256.
std::vector<std::string> sample_photo_ids() {
  const auto sums = run("cd " + std::string(KELP_SAMPLE_PHOTOS) + " && sha256sum *.jpg");
  std::vector<std::string> ids;
  std::istringstream lines(sums.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 64) ids.push_back("photos.photo:" + line.substr(0, 64));
  }
  return ids;
}

// A provider turn whose plan is one step: `operation` with `arguments`.
std::string one_step_plan(const std::string& operation, const nlohmann::json& arguments) {
  const nlohmann::json turn = {
      {"status", 200},
      {"body_json",
       {{"content",
         {{{"type", "tool_use"},
           {"id", "c-" + operation},
           {"name", "plan"},
           {"input",
            {{"steps", {{{"operation", operation}, {"arguments", arguments}}}},
             {"why", "as asked"},
             {"then", nullptr}}}}}},
        {"stop_reason", "tool_use"}}}};
  return turn.dump();
}

// An album made of all but the last sample photograph, then the last one added to it, which keeps
// the others in their order, through the model road; then the album renamed by keywords, after
// the provider fails. Locally on the agent's replica of the library, or as actions the library
// runs for the agent through its published catalogue.
TEST(PhotosRoom, AlbumsAreMadeGrownAndRenamedByTheAgent) {
  const auto ids = sample_photo_ids();
  ASSERT_EQ(ids.size(), 7u);
  const std::vector<std::string> first_six(ids.begin(), ids.end() - 1);
  const auto listing = R"({"status":200,"body_json":{"content":[{"type":"tool_use","id":"c1","name":"list_operations","input":{"application":"photos"}}],"stop_reason":"tool_use"}})";
  const auto refusal = R"({"status":400,"body_json":{"type":"error","error":{"type":"invalid_request_error","message":"no"}}})";
  struct Case {
    std::string room_flags;
    std::string prefix;  // of the operation ids the model is given
    bool brokered;
  };
  const Case cases[] = {
      {"", "", false},
      // The photos peer is the room's second hosted participant.
      {"--publish-catalogue", "broker:2:", true},
  };
  for (const auto& c : cases) {
    const auto r = model_session(
        {listing,
         one_step_plan(c.prefix + "photos.library#create-album",
                       {{"id", "photos.album:trip"}, {"name", "Trip"}, {"photo_ids", first_six}}),
         listing,
         one_step_plan(c.prefix + "photos.album:trip#add-photos", {{"photo_ids", {ids.back()}}}),
         refusal},
        {.typed = {"Claude: make an album Trip of my photos",
                   "Claude: add stockholm.jpg to the Trip album",
                   "Claude: rename the Trip album to \"Holiday\""},
         .one_run_at_a_time = true,
         // The library must have reached the agent before the model lists its operations.
         .ready = "a second application's document joined the room",
         .room_flags = "--photos " + std::string(KELP_SAMPLE_PHOTOS) + " " + c.room_flags,
         .agent_flags = "--pace-ms 0"});
    const std::string six = "damaged_exif.jpg, f1.jpg, f6.jpg, f8.jpg, geo_as_text.jpg, sample1.jpg";
    EXPECT_TRUE(has(r.output, "[album] Trip: " + six + "\n")) << c.room_flags << "\n" << r.output;
    EXPECT_TRUE(has(r.output, "[album] Trip: " + six + ", stockholm.jpg\n")) << r.output;
    EXPECT_TRUE(has(last_listing(r.output, "--- photos ---"),
                    "[album] Holiday: " + six + ", stockholm.jpg\n"))
        << c.room_flags << "\n" << r.output;
    EXPECT_TRUE(has(r.output, "decided_by=keywords")) << r.output;
    EXPECT_EQ(has(r.output, "broker action completed id=photos-action-3"), c.brokered) << r.output;
    EXPECT_FALSE(has(last_document(r.output), "Claude:")) << r.output;
  }
}

// The task center's runs with a real agent: a title the keywords match is posted in the chat as
// the agent, through the task center; with a slow action, a cancellation while it runs ends the
// run cancelled, and the action never takes effect.
TEST(TaskRunsWithTheAgent, ATaskRunsThroughTheTaskCenterUntilItEndsOrIsCancelled) {
  struct Case {
    const char* name;
    std::string room_flags;
    int run_for_ms;
    std::string ended;  // the run's last status line
    bool posted;
  };
  const Case cases[] = {
      {"carried out", "", 2000, "[task] 1 completed: Completed 1 broker-approved action(s)\n",
       true},
      {"cancelled while the action runs", "--broker-slow-ms 1500 --task-cancel-after-ms 500", 2800,
       "[task] 1 cancelled: Cancelled while an action was running\n", false},
  };
  for (const auto& c : cases) {
    const auto r = run(kRoomBinary + " --room " + kRoom +
                       " --chat --task 'post \"Standup at ten\" in general' " + c.room_flags +
                       " --run-for-ms " + std::to_string(c.run_for_ms) + " -- " + kAgent +
                       " --workspace " + kRoom + " --task-runs --no-model");
    EXPECT_TRUE(has(r.output, "[task] 1 accepted\n")) << c.name << "\n" << r.output;
    const auto ended = r.output.find(c.ended);
    ASSERT_NE(ended, std::string::npos) << c.name << "\n" << r.output;
    // One action was asked for, before the run ended, and nothing ran after it.
    EXPECT_EQ(count_of(r.output, "[task] 1 action: "), 1u) << c.name << "\n" << r.output;
    EXPECT_LT(r.output.find("[task] 1 action: Post message on # general\n"), ended) << r.output;
    EXPECT_EQ(count_of(r.output, "[task] 1 completed") + count_of(r.output, "[task] 1 cancelled") +
                  count_of(r.output, "[task] 1 failed"),
              1u)
        << c.name << "\n" << r.output;
    EXPECT_EQ(has(last_chat(r.output), "[#general] Claude: Standup at ten\n"), c.posted)
        << c.name << "\n" << r.output;
  }
}

TEST(HostileParticipants, TheRoomRefusesThemAndKeepsServingOthers) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;  // sent after the hello
    const char* logged;               // the room's line about it
  };
  const auto deep_arguments = collab::encode_frame(
      {collab::ActionRequest{7, kWriterRoute, "word-processor.document", "insert-table", std::string(100'000, '[')}, 0});
  const Case cases[] = {
      {"JSON nested 200,000 deep", collab::testing::frame_with_deep_json(200'000),
       "(so.kelp.chat application): item schema: the JSON nests deeper than 64 levels"},
      {"bytes that are not a frame", std::vector<std::uint8_t>(16, 0xff),
       "too many segments in a frame"},
      {"a frame of a gigabyte", {0, 0, 0, 0, 0, 0, 0, 0x08}, "frame larger than allowed"},
      {"a document that does not load",
       collab::encode_frame(
           {collab::DocumentBytes{kWriter, collab::DocumentKind::kWhole, {1, 2, 3, 4}}, 0}),
       "the word processor ignored a document from route"},
      {"a change that does not load",
       collab::encode_frame(
           {collab::DocumentBytes{kWriter, collab::DocumentKind::kIncremental, {5, 6, 7}}, 0}),
       "the word processor ignored a change from route"},
      {"action arguments nested deep", deep_arguments, nullptr},
      {"a save declaring 200 million operations", save_bomb_frame("save-declaring-200-million-ops"),
       "the word processor ignored a document from route"},
      {"a save with a column of almost 2 GiB",
       save_bomb_frame("save-with-a-column-of-almost-2-gib"),
       "the word processor ignored a document from route"},
  };
  BackgroundRoom room("hostile");
  auto good = room.connect();
  ASSERT_TRUE(good);
  const auto good_route = join(*good, "so.kelp.agent", "agent");
  ASSERT_NE(good_route, 0u);
  for (const auto& c : cases) {
    auto bad = room.connect();
    ASSERT_TRUE(bad) << c.what;
    ASSERT_NE(join(*bad, "so.kelp.chat", "application"), 0u) << c.what;
    bad->write_bytes(c.bytes);
    good->write(collab::StateRequest{kWriter, std::nullopt, good_route});
    EXPECT_TRUE(read_until(*good, whole_document_from_writer)) << "no answer after " << c.what;
  }
  // The word processor answered the deep arguments with a failure, not a crash.
  auto asker = room.connect();
  join(*asker, "so.kelp.chat", "application");
  asker->write_bytes(deep_arguments);
  const auto answer = read_until(*asker, [](const auto& m) { return std::holds_alternative<collab::ActionAnswer>(m.body); });
  ASSERT_TRUE(answer);
  const auto& state = std::get<collab::ActionState>(std::get<collab::ActionAnswer>(answer->body).outcome);
  EXPECT_EQ(std::get<collab::Failed>(state.state).message, "the arguments: the JSON nests deeper than 64 levels");
  const auto log = room.stop();
  for (const auto& c : cases) {
    if (c.logged != nullptr) {
      EXPECT_TRUE(has(log, c.logged)) << c.what << "\n" << log;
    }
  }
}

TEST(HastyParticipants, FramesSentRightBeforeClosingAreDelivered) {
  BackgroundRoom room("hasty");
  auto listener = room.connect();
  ASSERT_TRUE(listener);
  ASSERT_NE(join(*listener, "so.kelp.agent", "agent"), 0u);
  auto hasty = room.connect();
  ASSERT_TRUE(hasty);
  auto bytes = hello_bytes("so.kelp.chat", "application");
  for (const auto& frame : {collab::encode_frame({collab::Presence{std::string("last words")}, 0}),
                            collab::encode_frame({collab::DocumentBytes{"so.kelp.chat", collab::DocumentKind::kIncremental, {9, 9}}, 0})}) {
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  hasty->write_bytes(bytes);
  hasty->close();
  const auto presence = read_until(*listener, [](const auto& m) { return std::holds_alternative<collab::Presence>(m.body); });
  ASSERT_TRUE(presence);
  EXPECT_EQ(std::get<std::string>(std::get<collab::Presence>(presence->body).content), "last words");
  const auto doc = read_until(*listener, [](const auto& m) { return std::holds_alternative<collab::DocumentBytes>(m.body); });
  ASSERT_TRUE(doc);
  EXPECT_EQ(std::get<collab::DocumentBytes>(doc->body).bytes, (std::vector<std::uint8_t>{9, 9}));
}

// A launched program that writes its frames and exits at once: the room routes them all before
// it ends with the program's status.
TEST(HastyParticipants, ALaunchedProgramsLastFramesAreRoutedAfterItExits) {
  const auto frames = scratch("last-frames.bin");
  {
    std::ofstream out(frames, std::ios::binary);
    for (const auto& bytes : {hello_bytes("so.kelp.agent", "agent"),
                              collab::encode_frame({collab::Presence{collab::Caret{"b-last", std::nullopt}}, 0})}) {
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  const auto r = run(kRoomBinary + " --room " + kRoom + " --markdown " + draft() +
                     " -- sh -c 'cat " + frames.string() + " >&\"$KELP_SVC_COLLAB_FD\"; exit 3'");
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_TRUE(has(r.output, "caret: block b-last\n")) << r.output;
}

// A fake agent and a fake application in a room with a task center, speaking frames: the run's
// envelope reaches the agent, what the agent sends about it reaches the task center alone, a
// task action runs at the chat (as the agent) with status queries and cancels answered by the
// chat, and a task run from anyone but the task center is dropped.
TEST(TaskCenterRoom, TaskMessagesGoBetweenTheAgentAndTheTaskCenterOnly) {
  BackgroundRoom room("tasks", "--chat --task 'post \"Standup at ten\" in general'");
  auto bystander = room.connect();
  ASSERT_TRUE(bystander);
  ASSERT_NE(join(*bystander, "so.kelp.chat", "application"), 0u);
  auto agent = room.connect();
  ASSERT_TRUE(agent);
  const auto agent_route = join(*agent, "so.kelp.agent", "agent");
  ASSERT_NE(agent_route, 0u);

  const auto run_message = read_until(*agent, [](const auto& m) {
    return std::holds_alternative<collab::TaskRun>(m.body);
  });
  ASSERT_TRUE(run_message);
  const auto task = std::get<collab::TaskRun>(run_message->body);
  EXPECT_EQ(task.run_id, 1u);
  EXPECT_EQ(task.title, "post \"Standup at ten\" in general");
  EXPECT_TRUE(has(task.action_context_json, "\"kind\":\"task\"")) << task.action_context_json;

  // The chat publishes its catalogue when an agent asks for the room's documents.
  agent->write(collab::StateRequest{kWriter, std::nullopt, agent_route});
  std::optional<collab::PublishedOperation> post;
  std::uint64_t chat_route = 0;
  for (int i = 0; i < 20 && !post; ++i) {
    const auto update = read_until(*agent, [](const auto& m) {
      return std::holds_alternative<collab::CatalogueUpdate>(m.body);
    });
    ASSERT_TRUE(update);
    for (const auto& route : std::get<collab::CatalogueUpdate>(update->body).routes) {
      for (const auto& op : route.operations) {
        if (route.ns != "chat" || op.action_name != "post") continue;
        if (op.resource_label != "# general") continue;
        post = op;
        chat_route = route.route;
      }
    }
  }
  ASSERT_TRUE(post);

  agent->write(collab::TaskStatus{task.lease, 1, collab::TaskStatusKind::kAccepted, ""});
  agent->write(collab::CancellationStatusQuery{10, task.lease, 1});
  const auto verdict = read_until(*agent, [](const auto& m) {
    return std::holds_alternative<collab::CancellationStatusAnswer>(m.body);
  });
  ASSERT_TRUE(verdict);
  EXPECT_EQ(std::get<collab::CancellationStatusAnswer>(verdict->body),
            (collab::CancellationStatusAnswer{10, false}));

  agent->write(collab::TaskActionRequest{11, 1, task.lease, chat_route, post->resource_id, "post",
                                         R"({"value":"Standup at ten"})"});
  const auto done = read_until(*agent, [](const auto& m) {
    return std::holds_alternative<collab::TaskActionAnswer>(m.body);
  });
  ASSERT_TRUE(done);
  const auto& answer = std::get<collab::TaskActionAnswer>(done->body);
  EXPECT_EQ(answer.request_id, 11u);
  const auto* state = std::get_if<collab::ActionState>(&answer.outcome);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(answer.action_id, state->action_id);
  EXPECT_TRUE(std::holds_alternative<collab::Completed>(state->state));

  // Asked of the room at large, a status query and a cancel reach the action's owner.
  agent->write(collab::ActionStatusQuery{12, answer.action_id});
  agent->write(collab::CancelRequest{13, answer.action_id});
  for (std::uint64_t request : {12u, 13u}) {
    const auto reply = read_until(*agent, [&](const auto& m) {
      const auto* a = std::get_if<collab::ActionAnswer>(&m.body);
      return a != nullptr && a->request_id == request;
    });
    ASSERT_TRUE(reply) << request;
    EXPECT_EQ(reply->route, chat_route) << request;
    EXPECT_EQ(std::get<collab::ActionAnswer>(reply->body).outcome, answer.outcome) << request;
  }

  // A lease from the bystander never reaches the agent; what follows it does.
  auto forged = task;
  forged.title = "forged";
  bystander->write(forged, agent_route);
  bystander->write(collab::Presence{std::string("after the forgery")});
  const auto next = read_until(*agent, [](const auto& m) {
    return std::holds_alternative<collab::TaskRun>(m.body) ||
           std::holds_alternative<collab::Presence>(m.body);
  });
  ASSERT_TRUE(next);
  EXPECT_TRUE(std::holds_alternative<collab::Presence>(next->body)) << "the forged run arrived";

  // Everything the agent sent has reached the bystander's side once its last presence has.
  agent->write(collab::Presence{std::string("the agent is done")});
  std::vector<collab::Message> seen;
  const auto last = read_until(*bystander, [&](const auto& m) {
    seen.push_back(m);
    const auto* p = std::get_if<collab::Presence>(&m.body);
    return p != nullptr && std::get_if<std::string>(&p->content) != nullptr &&
           std::get<std::string>(p->content) == "the agent is done";
  });
  ASSERT_TRUE(last);
  for (const auto& m : seen) {
    EXPECT_FALSE(std::holds_alternative<collab::TaskStatus>(m.body) ||
                 std::holds_alternative<collab::TaskActionRequest>(m.body) ||
                 std::holds_alternative<collab::CancellationStatusQuery>(m.body))
        << "the bystander saw a message for the task center";
  }

  const auto log = room.stop();
  EXPECT_TRUE(has(log, "[task] 1 accepted\n")) << log;
  EXPECT_TRUE(has(log, "[task] 1 action: Post message on # general\n")) << log;
  EXPECT_TRUE(has(last_chat(log), "[#general] p: Standup at ten\n")) << log;
  EXPECT_TRUE(has(log, "dropped a task message from route")) << log;
}

TEST(RoomSocket, APathThatIsNotAStaleSocketIsLeftAlone) {
  const auto file = scratch("not-a-socket");
  std::ofstream(file) << "keep me";
  const auto dir = scratch("a-directory");
  std::filesystem::create_directories(dir / "inside");
  for (const auto& path : {file, dir}) {
    const auto r = run(kRoomBinary + " --socket " + path.string() + " --run-for-ms 300");
    EXPECT_EQ(r.status, 2) << path << r.output;
    EXPECT_TRUE(has(r.output, path.string() + " exists and is not a socket")) << r.output;
  }
  std::stringstream kept;
  kept << std::ifstream(file).rdbuf();
  EXPECT_EQ(kept.str(), "keep me");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "inside"));
  // A socket nobody listens on is stale: the room takes its place.
  const auto stale = scratch("stale.sock");
  std::filesystem::remove(stale);
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  const auto r = run(kRoomBinary + " --socket " + stale.string() + " --run-for-ms 300");
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

TEST(AgentSession, StopTypedDuringAPacedRunKeepsWhatWasDone) {
  Session s;
  s.typed = {"Claude: turn the bullets into a table", "Claude: stop"};
  s.gap_s = 1.0;
  s.agent_flags = "--no-model --pace-ms 400";
  s.until_count = 1;  // the stopped run
  const auto r = run_session(s);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"(\[paragraph\] Claude: I stopped after (\d) of 8 steps\.\n)")))
      << r.output;
  EXPECT_GE(std::stoi(m[1]), 1);
  EXPECT_LT(std::stoi(m[1]), 8);
  const auto doc = last_document(r.output);
  EXPECT_TRUE(has(doc, "[cell (0,0)] ")) << doc;
  EXPECT_TRUE(has(doc, "[list_item] Editor: shipped to all rooms\n")) << "the bullets stay: " << doc;
  EXPECT_FALSE(has(doc, "stop\n")) << "the stop paragraph is gone: " << doc;
  EXPECT_TRUE(has(r.output, "decision=\"switched off; stopped after ")) << r.output;
}

// The table recipe, a paragraph a person writes after it, then "undo": the bullets come back as
// they were, the person's paragraph stays, and the undo paragraph goes. With one cell edited
// since, the table stays whole and the answer says so. A second undo takes back the run before.
TEST(AgentSession, UndoTakesBackTheTableAndKeepsWhatAPersonWroteSince) {
  struct Case {
    std::vector<std::string> typed;
    std::vector<std::string> in_document;
    std::vector<std::string> absent;
  };
  const std::string table = "Claude: turn the bullets into a table", undo = "Claude: undo";
  const std::string bullets =
      "[list_item] Editor: shipped to all rooms\n[list_item] Load time: down by half\n"
      "[list_item] Photo filters: two new, one retired\n";
  const std::string later = "[paragraph] Written after the run\n";
  const Case cases[] = {
      {{table, "Written after the run", undo}, {bullets, later}, {"[cell", "Claude:"}},
      // A table is one unit: with one cell edited since, all of it stays, and the bullets too.
      {{table, "Written after the run", "/append down by half| (mostly)", undo},
       {bullets, later, "[cell (0,0)] Editor\n", "[cell (1,1)] down by half (mostly)\n",
        "[cell (2,1)] two new, one retired\n",
        "[paragraph] Claude: I undid \"turn the bullets into a table\", but left the table because "
        "its cell \"down by half (mostly)\" was edited since.\n"},
       {"Claude: undo"}},
      {{"Claude: add a caption", table, undo, undo},
       {bullets, "[image] team photo\n[paragraph] Highlights\n"},
       {"[cell", "Figure 1", "Claude:"}},
  };
  for (const auto& c : cases) {
    Session s;
    s.typed = c.typed;
    s.one_run_at_a_time = true;
    const auto r = run_session(s);
    const auto doc = last_document(r.output);
    const auto& what = c.typed[c.typed.size() - 2];
    for (const auto& part : c.in_document) EXPECT_TRUE(has(doc, part)) << what << "\n" << doc;
    for (const auto& part : c.absent) EXPECT_FALSE(has(doc, part)) << what << "\n" << doc;
    EXPECT_TRUE(has(r.output, "\"undo\" decision=\"undo \"turn the bullets into a table\"\""))
        << r.output;
  }
}

// A person whose copy lags behind the room: their edit, made before the agent's run reached
// them, lands during the run or after it removed what they edited. Whenever it lands, their words
// end up in view and the agent's answer says so; an undo of the run afterwards keeps them.
void words_that_arrive_late_are_kept(const std::string& instruction, const std::string& late_edit,
                                     const std::string& in_view) {
  for (const int late_ms : {100, 1500, 3000}) {
    SCOPED_TRACE(instruction + " with the edit " + std::to_string(late_ms) + " ms late");
    Spawned room(kRoomBinary + " --room " + kRoom + " --markdown " + KELP_SAMPLE_DRAFT +
                 " --run-for-ms 60000 -- " + kAgent + " --workspace " + kRoom +
                 " --no-model --pace-ms 150");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    ASSERT_TRUE(room.await_count("received the document", 1, deadline)) << room.output();
    ASSERT_TRUE(room.type(instruction));
    ASSERT_TRUE(room.type("/late " + std::to_string(late_ms) + " " + late_edit));
    const auto shown = [&] {
      const auto doc = last_document(room.output());
      return has(doc, in_view) && has(doc, "] Claude: I ") &&
             count_of(room.output(), "run recorded: ") >= 1;
    };
    while (!shown() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(shown()) << room.output();
    const auto answered = last_document(room.output());
    EXPECT_TRUE(std::regex_search(
        answered, std::regex(R"(\] Claude: I .*(\(twice!\)|please|you changed the instruction))")))
        << "the answer names the words kept:\n"
        << answered;
    ASSERT_TRUE(room.type("Claude: undo"));
    EXPECT_TRUE(room.await_count("run recorded: ", 2, deadline)) << room.output();
    const auto r = room.stop();
    const auto doc = last_document(r.output);
    EXPECT_EQ(count_of(doc, in_view), 1u) << "after the undo:\n" << doc;
    EXPECT_FALSE(has(doc, "[cell")) << doc;
  }
}

TEST(AgentSession, WordsThatArriveLateInABulletOfTheTableAreKept) {
  words_that_arrive_late_are_kept("Claude: turn the bullets into a table",
                                  "/append Editor| (twice!)",
                                  "[list_item] Editor: shipped to all rooms (twice!)\n");
}

TEST(AgentSession, WordsThatArriveLateInTheHeadingPassInstructionAreKept) {
  words_that_arrive_late_are_kept("Claude: make the draft a document",
                                  "/append Claude: make the draft| please",
                                  "[paragraph] Claude: make the draft a document please\n");
}

// The table recipe as suggestions: the table and the bullets are both in view, marked, until a
// person says "accept" (the table stays, unmarked) or "reject" (the bullets stay, as they were);
// "undo" withdraws the suggestions as "reject" does.
TEST(AgentSession, SuggestedTableIsAcceptedOrRejectedWhole) {
  const std::string table = "Claude: turn the bullets into a table";
  const std::string bullets =
      "[list_item] Editor: shipped to all rooms\n[list_item] Load time: down by half\n"
      "[list_item] Photo filters: two new, one retired\n";
  for (const std::string word : {"accept", "reject", "undo"}) {
    Session s;
    s.typed = {table, "Claude: " + word};
    s.one_run_at_a_time = true;
    s.agent_flags = "--no-model --pace-ms 0 --suggest";
    const auto r = run_session(s);
    EXPECT_TRUE(has(r.output, "[list_item suggested] Editor: shipped to all rooms\n")) << r.output;
    EXPECT_TRUE(has(r.output, "[cell (0,0) suggested] Editor\n")) << r.output;
    const auto decision =
        word == "undo" ? "\"undo \"turn the bullets into a table\": withdrew 9 suggestion(s)\""
                       : "\"" + word + " 9 suggestion(s) of \"turn the bullets into a table\"\"";
    EXPECT_TRUE(has(r.output, "decision=" + decision)) << r.output;
    const auto doc = last_document(r.output);
    EXPECT_FALSE(has(doc, "suggested")) << doc;
    EXPECT_FALSE(has(doc, "Claude:")) << doc;
    if (word == "accept") {
      EXPECT_TRUE(has(doc, "[cell (0,0)] Editor\n[cell (0,1)] shipped to all rooms\n")) << doc;
      EXPECT_FALSE(has(doc, "[list_item]")) << doc;
    } else {
      EXPECT_TRUE(has(doc, "[paragraph] Highlights\n" + bullets)) << doc;
      EXPECT_FALSE(has(doc, "[cell")) << doc;
    }
  }
}

// Undo after a run the word processor carried out through the broker: the agent says it cannot
// take that back, and does not reach past it to the caption.
TEST(AgentSession, UndoOfABrokeredRunSaysSoAndLeavesOlderRuns) {
  Session s;
  s.typed = {"Claude: add a caption", "Claude: insert a table", "Claude: undo"};
  s.one_run_at_a_time = true;
  s.room_flags = "--publish-catalogue";
  const auto r = run_session(s);
  const auto doc = last_document(r.output);
  EXPECT_TRUE(has(doc, "[paragraph] Figure 1\n")) << doc;
  EXPECT_TRUE(has(doc, "[cell (1,1)] \n")) << doc;
  EXPECT_TRUE(has(doc,
                  "[paragraph] Claude: I can't undo \"insert a table\": an application "
                  "carried it out, and I only take back edits I made myself.\n"))
      << doc;
}

// An operation the application would carry out through the broker is made on the agent's
// replica instead, so that it too is a suggestion.
TEST(AgentSession, SuggestedOperationsAreNotBrokered) {
  const auto r = run_session({.typed = {"Claude: insert a table"},
                              .room_flags = "--publish-catalogue",
                              .agent_flags = "--no-model --pace-ms 0 --suggest"});
  EXPECT_FALSE(has(r.output, "broker action completed")) << r.output;
  const auto doc = last_document(r.output);
  EXPECT_TRUE(has(doc, "[cell (1,1) suggested] \n")) << doc;
  EXPECT_FALSE(has(doc, "Claude:")) << doc;
}

TEST(AgentSession, StopCancelsABrokeredActionInFlight) {
  Session s;
  s.typed = {"Claude: post \"Standup at ten\" in general", "Claude: stop"};
  s.gap_s = 1.2;
  s.room_flags = "--chat --publish-catalogue --broker-slow-ms 4000";
  s.until_count = 1;  // the stopped run
  const auto r = run_session(s);
  EXPECT_TRUE(has(r.output, "[paragraph] Claude: I stopped after 0 of 1 steps.\n")) << r.output;
  EXPECT_TRUE(has(r.output, "asked to stop; cancelling the action in flight")) << r.output;
  EXPECT_FALSE(has(r.output, "Standup at ten\n[")) << r.output;
  EXPECT_FALSE(has(last_chat(r.output), "Standup at ten")) << "the post was cancelled: " << r.output;
}

namespace {

// A room serving its page, in the background; stopped when the test ends.
class ViewedRoom : public Spawned {
 public:
  explicit ViewedRoom(const std::string& flags)
      : Spawned(std::string(KELP_ROOM_PATH) + " " + flags) {}
};

// Sends `request` to the room's page port as it is and gives what comes back until the room
// closes the connection (or 5 s pass).
std::string raw_exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

// Polls `get` until `done` holds of the state, up to `seconds`.
nlohmann::json await_state(httplib::Client& client, const std::string& path,
                           const std::function<bool(const nlohmann::json&)>& done, double seconds = 15) {
  nlohmann::json state;
  for (int i = 0; i < seconds * 10; ++i) {
    if (auto got = client.Get(path); got && got->status == 200) {
      state = nlohmann::json::parse(got->body);
      if (done(state)) return state;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return state;
}

bool has_cell(const nlohmann::json& state, const std::string& text) {
  for (const auto& block : state["document"]["blocks"]) {
    if (block["kind"] == "cell" && block["text"] == text) return true;
  }
  return false;
}

}  // namespace

TEST(RoomInABrowser, AVisitorWithTheTokenWatchesAndInstructsTheAgent) {
  const ViewedRoom room("--room " + std::string(kRoom) + " --markdown " + KELP_SAMPLE_DRAFT +
                            " --chat --photos " + KELP_SAMPLE_PHOTOS + " --http 127.0.0.1:0 --run-for-ms 20000 -- " + kAgent +
                            " --workspace " + kRoom + " --no-model --pace-ms 0");
  const auto port = room.await(R"(kelp-room: watch the room at http://127\.0\.0\.1:(\d+)/\?token=[0-9a-f]{32}\n)");
  ASSERT_FALSE(port.empty()) << room.output();
  const auto token = room.await(R"(watch the room at http://\S+\?token=([0-9a-f]{32}))");
  httplib::Client client("127.0.0.1", std::stoi(port));
  client.set_read_timeout(5, 0);

  for (const std::string& path : std::vector<std::string>{"/", "/state", "/events", "/room.js",
                                                        "/state?token=" + token + "0", "/state?token="}) {
    auto got = client.Get(path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(got->status, 403) << path;
  }
  auto refused = client.Post("/paragraph", R"({"text": "Claude: turn the bullets into a table"})",
                             "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  const auto q = "?token=" + token;
  auto page = client.Get("/" + q);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(has(page->body, "room.js?token=" + token)) << "the page's files carry the token";
  auto bullets = await_state(client, "/state" + q, [](const nlohmann::json& s) {
    return s["document"].is_object() && s["document"]["blocks"].size() > 5 && s["chat"].is_object() &&
           s["photos"].is_object();
  });
  ASSERT_TRUE(bullets["document"].is_object()) << room.output();
  EXPECT_EQ(bullets["chat"]["channels"].size(), 1u) << bullets["chat"].dump();
  EXPECT_EQ(bullets["photos"]["photos"].size(), 7u) << bullets["photos"].dump();

  // A stream of the state: the first event is the state as it is.
  std::string streamed;
  httplib::Client streamer("127.0.0.1", std::stoi(port));
  streamer.set_read_timeout(5, 0);
  (void)streamer.Get("/events" + q, [&](const char* data, std::size_t n) {
    streamed.append(data, n);
    return streamed.find("\n\n") == std::string::npos;
  });
  EXPECT_TRUE(streamed.starts_with("event: state\ndata: {")) << streamed;

  for (const auto& [body, status] : std::vector<std::pair<std::string, int>>{
           {"not json", 400}, {R"({"text": "   "})", 400}, {R"({"words": "x"})", 400},
           {R"({"text": ")" + std::string(5000, 'x') + "\"}", 400},
           {R"({"text": "Claude: turn the bullets into a table"})", 204}}) {
    auto posted = client.Post("/paragraph" + q, body, "application/json");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, status) << body.substr(0, 40);
  }
  const auto done = await_state(client, "/state" + q, [](const nlohmann::json& s) {
    return has_cell(s, "shipped to all rooms") && s["runs"].size() == 1;
  });
  EXPECT_TRUE(has_cell(done, "Editor")) << done.dump();
  ASSERT_EQ(done["runs"].size(), 1u) << done.dump();
  EXPECT_EQ(done["runs"][0]["instruction"], "turn the bullets into a table");
  EXPECT_FALSE(done["runs"][0]["steps"].empty());
  bool agent_listed = false;
  for (const auto& person : done["participants"]) agent_listed |= person["agent"] == true;
  EXPECT_TRUE(agent_listed) << done["participants"].dump();

  for (const auto& [body, status] : std::vector<std::pair<std::string, int>>{
           {R"({"text": "title \u001b]0;owned\u0007 end"})", 400}, {R"({"text": "a\u0085b"})", 400},
           {R"({"text": "Claude: make the draft a document"})", 204}}) {
    auto posted = client.Post("/paragraph" + q, body, "application/json");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, status) << body;
  }
  const auto two = await_state(client, "/state" + q, [](const nlohmann::json& s) { return s["runs"].size() == 2; });
  ASSERT_EQ(two["runs"].size(), 2u) << two.dump();
  EXPECT_EQ(two["runs"][1]["instruction"], "make the draft a document") << "runs in the order they were made";

  // The terminal keeps a short log: one line per change, never the whole document.
  const auto out = room.output();
  EXPECT_FALSE(has(out, "--- document ---")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\ndocument: \d+ blocks, 1 new\n)"))) << out;
  EXPECT_TRUE(has(out, "run recorded: ")) << out;
  EXPECT_TRUE(has(out, "\nchat: 0 messages in 1 channels\n")) << out;
  EXPECT_TRUE(has(out, "\nphotos: 7 photographs, 0 albums\n")) << out;
}

namespace {

bool has_block(const nlohmann::json& state, const std::string& kind, const std::string& text) {
  for (const auto& block : state["document"]["blocks"]) {
    if (block["kind"] == kind && block["text"] == text) return true;
  }
  return false;
}

bool has_paragraph_starting(const nlohmann::json& state, const std::string& prefix) {
  for (const auto& block : state["document"]["blocks"]) {
    if (block["kind"] == "paragraph" && block["text"].get<std::string>().starts_with(prefix))
      return true;
  }
  return false;
}

}  // namespace

// Instructions typed one after another at the room's terminal: the answers the agent leaves in
// the document never keep it from taking the next one.
TEST(AgentSession, KeepsListeningAfterEachAnswer) {
  const ViewedRoom room("--room " + std::string(kRoom) + " --markdown " + KELP_SAMPLE_DRAFT +
                        " --chat --http 127.0.0.1:0 -- " + kAgent + " --workspace " + kRoom +
                        " --no-model --pace-ms 0");
  const auto port = room.await(R"(watch the room at http://127\.0\.0\.1:(\d+)/)");
  ASSERT_FALSE(port.empty()) << room.output();
  const auto q = "?token=" + room.await(R"(\?token=([0-9a-f]{32}))");
  httplib::Client client("127.0.0.1", std::stoi(port));
  client.set_read_timeout(5, 0);
  const auto agent_joined = [](const nlohmann::json& s) {
    for (const auto& person : s["participants"])
      if (person["agent"] == true) return true;
    return false;
  };
  ASSERT_TRUE(agent_joined(await_state(client, "/state" + q, agent_joined))) << room.output();

  using State = nlohmann::json;
  struct Step {
    std::string typed;
    std::function<bool(const State&)> done;
  };
  const auto answered = [](std::string answer) {
    return [answer](const State& s) { return has_paragraph_starting(s, answer); };
  };
  const auto runs = [](std::size_t n, std::function<bool(const State&)> also) {
    return [n, also](const State& s) { return s["runs"].size() == n && also(s); };
  };
  const Step steps[] = {
      {"Claude: order lunch for Everyone",
       answered("Claude: I can't \"order lunch for Everyone\"")},
      {"Claude: stop please", answered("Claude: there is nothing to stop.")},
      {"Claude: undo", answered("Claude: there is nothing of mine to undo.")},
      // Refusals are recorded runs too; the answers to commands are not.
      {"Claude: make the draft a document",
       runs(2, [](const State& s) { return has_block(s, "heading", "Quarterly review"); })},
      {"Claude: post \"hello\" in nowhere",
       answered("Claude: I can't \"post \"hello\" in nowhere — there is no channel called "
                "\"nowhere\"\"")},
      {"Claude: add a caption",
       runs(4, [](const State& s) { return has_block(s, "paragraph", "Figure 1"); })},
  };
  State state;
  for (const auto& step : steps) {
    ASSERT_TRUE(room.type(step.typed));
    state = await_state(client, "/state" + q, step.done);
    ASSERT_TRUE(step.done(state)) << step.typed << "\n"
                                  << state["document"].dump() << "\n"
                                  << room.output();
  }
  // What was carried out is gone from the document; every answer stays where it was asked.
  EXPECT_FALSE(has_paragraph_starting(state, "Claude: make the draft"));
  EXPECT_FALSE(has_paragraph_starting(state, "Claude: add a caption"));
  EXPECT_TRUE(state["chat"]["messages"].empty()) << state["chat"].dump();
  for (const auto* answer : {"Claude: I can't \"order lunch", "Claude: there is nothing to stop.",
                             "Claude: there is nothing of mine to undo."}) {
    EXPECT_TRUE(has_paragraph_starting(state, answer)) << answer;
  }
}

// Lines typed for a chat channel go to the chat only; a channel the chat lacks is answered.
TEST(RealProcesses, ChannelLinesGoToTheChatAlone) {
  Spawned room(kRoomBinary + " --room " + kRoom + " --markdown " + draft() +
               " --chat --run-for-ms 30000");
  ASSERT_TRUE(room.type("#general> Morning all"));
  ASSERT_TRUE(room.type("#nowhere> Anyone?"));
  ASSERT_TRUE(room.type("A paragraph after them"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  ASSERT_TRUE(room.await_count("] A paragraph after them\n", 1, deadline)) << room.output();
  const auto r = room.stop();
  EXPECT_TRUE(has(r.output, "[#general] Ann: Morning all")) << r.output;
  EXPECT_FALSE(has(r.output, "] #general> Morning all")) << "not a paragraph:\n" << r.output;
  EXPECT_TRUE(
      has(r.output, "kelp-room: the chat has no channel #nowhere, so the line was not posted"))
      << r.output;
  EXPECT_FALSE(has(r.output, "Anyone?\n")) << r.output;
}

TEST(RoomInABrowser, RefusesWhatItCannotServe) {
  const ViewedRoom room("--chat --http 127.0.0.1:0 --run-for-ms 8000");
  const auto port = room.await(R"(watch the room at http://127\.0\.0\.1:(\d+)/)");
  ASSERT_FALSE(port.empty()) << room.output();
  const auto q = "?token=" + room.await(R"(\?token=([0-9a-f]{32}))");
  httplib::Client client("127.0.0.1", std::stoi(port));
  client.set_read_timeout(5, 0);

  auto no_document = client.Post("/paragraph" + q, R"({"text": "hello"})", "application/json");
  ASSERT_TRUE(no_document);
  EXPECT_EQ(no_document->status, 409) << "a room without a document takes no paragraphs";
  // A chunked body would be read whole before any size check: the room answers at the headers.
  EXPECT_TRUE(has(raw_exchange(std::stoi(port), "POST /paragraph" + q + " HTTP/1.1\r\nHost: x\r\n"
                                                "Transfer-Encoding: chunked\r\n\r\n"),
                  "HTTP/1.1 411 "));

  // A second room may not take the port the first one serves on.
  const auto second = run(std::string(KELP_ROOM_PATH) + " --http 127.0.0.1:" + port + " --run-for-ms 500");
  EXPECT_EQ(second.status, 1) << second.output;
  EXPECT_TRUE(has(second.output, "cannot listen on 127.0.0.1:" + port)) << second.output;
  auto still = client.Get("/state" + q);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);

  for (const auto& [address, message] : std::vector<std::pair<std::string, std::string>>{
           {"::1", "write an IPv6 address as [ADDR]:PORT"}, {"-0", "is not a port number"},
           {"127.0.0.1:65536", "is not a port number"}, {":80", "the address before the port is empty"}}) {
    const auto bad = run(std::string(KELP_ROOM_PATH) + " --http " + address + " --run-for-ms 100");
    EXPECT_EQ(bad.status, 2) << address << ": " << bad.output;
    EXPECT_TRUE(has(bad.output, message)) << address << ": " << bad.output;
  }
}
