// For tests of kelp-room as a real process: running a command, a program in the background
// that a test types into, and a participant's connection to a room's socket.
#pragma once

#include <fcntl.h>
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
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace kelp_room::testing {

struct Run {
  int status = -1;
  std::string output;  // standard output and standard error together
};

inline Run run(const std::string& command) {
  Run result;
  FILE* pipe = ::popen(("(" + command + ") 2>&1 </dev/null").c_str(), "r");
  if (pipe == nullptr) return result;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) result.output += buf;
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::filesystem::path scratch(const std::string& name) {
  auto dir =
      std::filesystem::temp_directory_path() / ("kelp-room-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir / name;
}

inline bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

// The lines of the last listing a room printed under `heading` ("--- chat ---"): each line
// after it that starts with '['.
inline std::string last_listing(const std::string& output, const std::string& heading) {
  const auto at = output.rfind(heading + "\n");
  if (at == std::string::npos) return "";
  std::string listing;
  std::size_t line = at + heading.size() + 1;
  while (line < output.size() && output[line] == '[') {
    const auto end = output.find('\n', line);
    listing += output.substr(line, end - line + 1);
    line = end + 1;
  }
  return listing;
}

// A program in the background, started through the shell, its standard output and error in a
// file and its standard input a pipe the test types into; stopped when the test ends.
class Spawned {
 public:
  explicit Spawned(const std::string& command)
      : log_(scratch("spawned-" + std::to_string(++spawned_) + ".log").string()) {
    ::signal(SIGPIPE, SIG_IGN);  // typing to a program that has ended is no reason to die
    std::filesystem::remove(log_);
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    const std::string line = "exec " + command + " >" + log_ + " 2>&1";
    const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    if (::posix_spawn(&pid_, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    input_ = input[1];
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  ~Spawned() { (void)stop(); }

  // Types `line` into the program, as a person at its terminal; false once it has ended.
  bool type(const std::string& line) const {
    const auto text = line + "\n";
    return ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  std::string output() const {
    std::stringstream text;
    text << std::ifstream(log_).rdbuf();
    return text.str();
  }
  bool running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  // Waits until the output shows `part` `times` times, the program ends or `deadline` passes.
  bool await_count(const std::string& part, std::size_t times,
                   std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (count_of(output(), part) >= times) return true;
      if (!running() || std::chrono::steady_clock::now() >= deadline)
        return count_of(output(), part) >= times;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  // Group 1 of the first match of `pattern` in the output, waiting up to `seconds` for it.
  std::string await(const std::string& pattern, double seconds = 10) const {
    const std::regex re(pattern);
    for (int i = 0; i < seconds * 20; ++i) {
      std::smatch m;
      const auto text = output();
      if (std::regex_search(text, m, re)) return m[1];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }
  // Asks the program to end (SIGTERM: the room finishes and closes) and waits for it; its
  // status (-1 when a signal ended it) and output.
  Run stop() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (running()) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_ = -1;
    return {status_.value_or(-1), output()};
  }

 private:
  static inline int spawned_ = 0;
  std::string log_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
};

// A connection to the Unix-domain socket at `path`, or -1.
inline int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace kelp_room::testing
