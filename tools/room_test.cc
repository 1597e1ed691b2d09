// kelp-room and kelp-agent as real processes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace
