// kelp-fake-provider: the loopback model provider of runtime/model/testing as a process, for
// end-to-end tests of other programs. It listens on 127.0.0.1 at a port the system picks,
// prints "listening on PORT", answers from a script of JSON lines (one reply per request, the
// last one repeated) and runs until SIGINT or SIGTERM.
//
//   {"status":200,"headers":{"name":"value"},"body":"…" |
//   "body_json":{…},"delay_ms":0,"drop":false}
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/base/json.h"
#include "runtime/model/testing/fake_provider.h"

namespace {

using kelp::model::testing::FakeReply;
using nlohmann::json;

// An empty object gives status 200, no delay, no dropped connection and an empty body. "body_json"
// wins over "body" and is sent as compact JSON.
kelp::Result<FakeReply> read_reply(const json& line) {
  if (!line.is_object()) return kelp::fail(kelp::ErrorCode::kMalformed, "not an object");
  FakeReply reply;
  // value() and get() throw when a field has the wrong type, such as "status":"200" or a numeric
  // header value. That throw becomes kMalformed below.
  try {
    reply.status = line.value("status", 200);
    reply.delay = std::chrono::milliseconds(line.value("delay_ms", 0));
    reply.drop_connection = line.value("drop", false);
    reply.body = line.contains("body_json") ? line["body_json"].dump() : line.value("body", "");
    const json headers = line.value("headers", json::object());
    for (const auto& [name, value] : headers.items()) {
      reply.headers.emplace_back(name, value.get<std::string>());
    }
  } catch (const json::exception&) {
    return kelp::fail(kelp::ErrorCode::kMalformed, "a field has the wrong type");
  }
  // Status must lie within 100–599 and the delay may not be negative; this is checked after
  // parsing.
  if (reply.status < 100 || reply.status > 599 || reply.delay.count() < 0) {
    return kelp::fail(kelp::ErrorCode::kMalformed, "status or delay_ms out of range");
  }
  return reply;
}

kelp::Result<std::vector<FakeReply>> read_script(const std::string& path) {
  std::ifstream in(path);
  if (!in) return kelp::fail(kelp::ErrorCode::kNotFound, "cannot open the script " + path);
  std::vector<FakeReply> replies;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    // Blank lines are skipped but still counted, so "script line N" matches the file's own line
    // numbers.
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    const std::string where = "script line " + std::to_string(number);
    // A parse error is reported with the script line it came from.
    KELP_ASSIGN_OR_RETURN_CTX(auto line, kelp::json::parse_untrusted(text), where);
    KELP_ASSIGN_OR_RETURN_CTX(auto reply, read_reply(line), where);
    replies.push_back(std::move(reply));
  }
  return replies;
}

// SIGINT and SIGTERM write a byte here, whichever thread takes them; main waits to read it.
int stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
  const char byte = 1;
  // write() is async-signal-safe, so the handler does nothing but wake the pipe; the result is
  // ignored on purpose.
  [[maybe_unused]] const auto written = ::write(stop_pipe[1], &byte, 1);
}

bool catch_stop_signals() {
  // O_CLOEXEC keeps the pipe from being inherited across exec.
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

void wait_for_stop_signal() {
  char byte = 0;
  // A read interrupted by a signal is retried; a byte, end of file or any other error ends the
  // wait.
  while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"A model provider on 127.0.0.1 for end-to-end tests."};
  std::string script_path, log_path;
  app.add_option("--script", script_path, "JSON lines: one reply per request, the last repeated")
      ->required();
  app.add_option("--log", log_path, "Append one JSON line per request: its path and body");
  CLI11_PARSE(app, argc, argv);

  auto replies = read_script(script_path);
  if (!replies) {
    std::cerr << "Error: " << replies.error().report() << "\n";
    // A bad script exits with 2, and every other setup failure exits with 1.
    return 2;
  }
  std::ofstream log;
  if (!log_path.empty()) {
    // The log is opened in append mode, so several runs share one file.
    log.open(log_path, std::ios::app);
    if (!log) {
      std::cerr << "Error: cannot open the log " << log_path << "\n";
      return 1;
    }
  }
  // The handlers are in place before the port is printed, so a parent that has read the port can
  // stop the process with SIGINT or SIGTERM.
  if (!catch_stop_signals()) {
    std::cerr << "Error: cannot set up the stop signals\n";
    return 1;
  }
  auto fake = kelp::model::testing::FakeProvider::start();
  if (!fake) {
    std::cerr << "Error: " << fake.error().report() << "\n";
    return 1;
  }
  (*fake)->script(std::move(*replies));
  if (log.is_open()) {
    (*fake)->on_request([&log](const kelp::model::testing::RecordedRequest& request) {
      // Invalid UTF-8 in a body is replaced rather than thrown on, and std::endl flushes each line
      // for a reader tailing the log.
      log << json{{"path", request.path}, {"body", request.body}}.dump(
                 -1, ' ', false, json::error_handler_t::replace)
          << std::endl;
    });
  }
  // The explicit flush lets a parent reading a pipe see the port at once.
  std::cout << "listening on " << (*fake)->port() << "\n" << std::flush;
  // main blocks here until a stop signal writes to the pipe.
  wait_for_stop_signal();
  return 0;
}
