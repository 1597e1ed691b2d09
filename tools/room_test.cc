// kelp-room and kelp-agent as real processes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kRoom = "67e55044-10b1-426f-9247-bb680e5fe0c8";

struct Run {
  int status = -1;
  std::string output;  // standard output and standard error together
};

Run run(const std::string& command) {
  Run result;
  FILE* pipe = ::popen(("(" + command + ") 2>&1 </dev/null").c_str(), "r");
  if (pipe == nullptr) return result;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) result.output += buf;
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::filesystem::path scratch(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("kelp-room-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir / name;
}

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
const std::string kRoomBinary = KELP_ROOM_PATH;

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
  const auto r = run(kRoomBinary + " --room " + kRoom + " --run-for-ms 5000 -- " + kAgent +
                     " --workspace " + kRoom + " --await-document-ms 1000 --record file:/w/a.docx");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Error: no participant answered with a document in 1s. Announced "
                          "app=so.kelp.word-processor room=" + std::string(kRoom) +
                          " and record \"file:/w/a.docx\"."),
            std::string::npos)
      << r.output;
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

// The room hosts `markdown` with the agent launched through an inherited descriptor; `typed`
// lines reach the room's standard input one after another, `gap_s` seconds apart, after a first
// pause that lets the agent join.
struct Session {
  std::string markdown = KELP_SAMPLE_DRAFT;
  std::vector<std::string> typed;
  double gap_s = 0.6;
  std::string room_flags;
  std::string agent_flags = "--no-model --pace-ms 0";
  int run_for_ms = 3500;
};

Run run_session(const Session& s) {
  std::string feed = "(sleep 0.8";
  for (const auto& line : s.typed) feed += "; echo '" + line + "'; sleep " + std::to_string(s.gap_s);
  feed += ") 2>/dev/null | ";
  return run(feed + kRoomBinary + " --room " + kRoom + " --markdown " + s.markdown + " --run-for-ms " +
             std::to_string(s.run_for_ms) + " " + s.room_flags + " -- " + kAgent + " --workspace " +
             kRoom + " " + s.agent_flags);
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

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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
                              .run_for_ms = 6000});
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
                              .agent_flags = "--no-model --pace-ms 0 --settle-ms 700",
                              .run_for_ms = 4500});
  EXPECT_TRUE(has(r.output, "run recorded: run-")) << r.output;
  EXPECT_TRUE(has(r.output, "\"add a caption\" decision=\"switched off\" steps=2")) << r.output;
  EXPECT_FALSE(has(r.output, "\"add a\"")) << r.output;
  EXPECT_TRUE(has(last_document(r.output), "[image] a photo\n[paragraph] Figure 1\n")) << r.output;
}

// A person keeps typing in the first paragraph while the agent's paced run goes on: both end
// with both people's work, and the agent's replica reads the same as the room's document.
TEST(AgentSession, APeerTypingDuringAPacedRunKeepsBothEdits) {
  const auto r = run_session({.typed = {"Claude: turn the bullets into a table", "/type  one", "/type  two",
                                        "/type  three"},
                              .gap_s = 0.3,
                              .room_flags = "--check-agent-replica",
                              .agent_flags = "--no-model --pace-ms 150",
                              .run_for_ms = 4500});
  const auto doc = last_document(r.output);
  EXPECT_TRUE(has(doc, "[paragraph] Quarterly review one two three\n")) << r.output;
  EXPECT_TRUE(has(doc, "[cell (2,1)] two new, one retired\n")) << r.output;
  EXPECT_FALSE(has(doc, "Claude:")) << r.output;
  EXPECT_TRUE(has(r.output, "agent replica matches: yes")) << r.output;
}

}  // namespace
