// kelp-agent as a real process against a hostile broker: the test holds the broker's end of the
// socket the agent inherits, and speaks real frames. Whatever the broker sends, the agent ends
// with an exit status and an "Error: " chain, or goes on working; it never crashes or hangs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "apps/agent/src/test_rig.h"
#include "runtime/collab/test_peer.h"

namespace kelp_agent {
namespace {

namespace collab = kelp::collab;
using collab::testing::TestPeer;

constexpr const char* kRoomText = "67e55044-10b1-426f-9247-bb680e5fe0c8";

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Exit {
  int status = -1;     // the exit status, or 128 + the signal
  long peak_kib = 0;   // the process's peak resident memory
  std::string errors;  // what it wrote to standard error
};

// The agent, launched with the broker's socket as its inherited descriptor.
class AgentProcess {
 public:
  explicit AgentProcess(const std::vector<std::string>& args) {
    auto [peer, fd] = TestPeer::pair();
    broker = std::move(peer);
    broker->write(collab::Welcome{collab::kProtocolVersion, 2});
    err_path_ = std::filesystem::temp_directory_path() /
                ("kelp-hostile-" + std::to_string(::getpid()) + ".err");
    pid_ = ::fork();
    if (pid_ == 0) run_agent(fd, args);
    ::close(fd);
    for (int i = 0; i < 4; ++i) (void)broker->read();  // hello, join, state request, room text
  }

  // Waits at most `limit` for the agent to end; a hang is killed and reported as one.
  Exit wait(std::chrono::seconds limit) {
    Exit exit;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    rusage usage{};
    while (::wait4(pid_, &status, WNOHANG, &usage) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::wait4(pid_, &status, 0, &usage);
        exit.errors = "(hung, killed)\n";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    exit.peak_kib = usage.ru_maxrss;
    std::ifstream in(err_path_);
    exit.errors +=
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove(err_path_);
    return exit;
  }

  std::unique_ptr<TestPeer> broker;

 private:
  [[noreturn]] void run_agent(int fd, const std::vector<std::string>& args) {
    const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::fcntl(fd, F_SETFD, 0);
    ::setenv("KELP_SVC_COLLAB_FD", std::to_string(fd).c_str(), 1);
    std::vector<std::string> all = {KELP_AGENT_PATH, "--workspace", kRoomText};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }

  pid_t pid_ = -1;
  std::filesystem::path err_path_;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A saved document that declares far more than it holds is ignored; the agent then takes the
// room's real document and carries out its instruction, in little memory.
TEST(HostileBroker, SaveBombsAreIgnoredAndTheAgentGoesOn) {
  const auto regressions = std::filesystem::path(KELP_SOURCE_DIR) / "fuzz/regressions/crdt_load";
  for (const char* bomb :
       {"save-declaring-200-million-ops", "save-with-a-column-of-almost-2-gib"}) {
    AgentProcess agent({"--no-model", "--pace-ms", "0", "--once"});
    agent.broker->write(collab::DocumentBytes{
        "so.kelp.word-processor", collab::DocumentKind::kWhole, file_bytes(regressions / bomb)});
    testing::PeerDocument person({"Intro", "Claude: insert a page break"});
    agent.broker->write(person.whole());
    const auto exit = agent.wait(std::chrono::seconds(20));
    EXPECT_EQ(exit.status, 0) << bomb << "\n" << exit.errors;
    EXPECT_TRUE(has(exit.errors, "received the document")) << exit.errors;
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(exit.peak_kib, 64 * 1024) << bomb << ": peak memory in KiB";
#endif
  }
}

// A frame the agent cannot read (a catalogue nested 200,000 deep, bytes that are no frame)
// breaks the link: the agent says so and exits 1.
TEST(HostileBroker, UnreadableFramesEndTheAgentWithAnError) {
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
      {"deep JSON", collab::testing::frame_with_deep_json(200'000)},
      {"garbage", std::vector<std::uint8_t>(64, 0xff)},
  };
  for (const auto& [name, frame] : cases) {
    AgentProcess agent({"--no-model"});
    agent.broker->write_bytes(frame);
    const auto exit = agent.wait(std::chrono::seconds(20));
    EXPECT_EQ(exit.status, 1) << name << "\n" << exit.errors;
    EXPECT_TRUE(has(exit.errors, "Error: ")) << name << "\n" << exit.errors;
  }
}

// The room goes away in the middle of a paced run: the agent notices within its pause, stops
// there and exits 1, instead of working on for nobody.
TEST(HostileBroker, ARoomThatDiesMidRunEndsTheAgentAtOnce) {
  AgentProcess agent({"--no-model", "--pace-ms", "300"});
  testing::PeerDocument person({"Notes", "- Load time: down by half", "- Errors: fewer",
                                "- Cost: same", "Claude: turn the bullets into a table"});
  agent.broker->write(person.whole());
  std::size_t edits = 0;
  while (auto m = agent.broker->read(5000)) {
    if (std::holds_alternative<collab::DocumentBytes>(m->body) && ++edits == 2) break;
  }
  ASSERT_EQ(edits, 2u);
  const auto closed = std::chrono::steady_clock::now();
  agent.broker->close();
  const auto exit = agent.wait(std::chrono::seconds(10));
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(2));
  EXPECT_EQ(exit.status, 1) << exit.errors;
  EXPECT_TRUE(has(exit.errors, "Error: ")) << exit.errors;
  EXPECT_TRUE(has(exit.errors, "ConnectionFailed")) << exit.errors;
}

}  // namespace
}  // namespace kelp_agent
