/*
 * Runs the loopback fake provider around one heap-held State, guarded by its mutex and shared by
 * the server thread, httplib's worker threads and the FakeProvider methods. start binds a port,
 * registers one handler for both paths and runs serve on its own thread. Each request is recorded
 * and offered to the observer, then checked by refusal_for. It is then answered with a refusal or
 * the next scripted reply, after that reply's delay. The destructor sets stopping before stopping
 * the server, so delayed handlers wake and the thread can be joined.
 */
#include "runtime/model/testing/fake_provider.h"

#include <httplib.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "runtime/model/testing/bodies.h"
#include "runtime/model/testing/request_rules.h"

namespace kelp::model::testing {

struct FakeProvider::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  FakeProvider::Keys keys = FakeProvider::Keys::kRequired;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::deque<FakeReply> queue;
  // The reply most recently taken from the queue; it is given again once the queue is empty.
  std::optional<FakeReply> last;
  std::vector<RecordedRequest> requests;
  std::function<void(const RecordedRequest&)> observer;
};

namespace {

using State = FakeProvider::State;

// httplib also lists these among the request headers; the client never sent them.
bool added_by_httplib(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

RecordedRequest record(const httplib::Request& request) {
  RecordedRequest out{
      .path = request.path, .body = request.body, .client_port = request.remote_port};
  for (const auto& [name, value] : request.headers) {
    if (!added_by_httplib(name)) out.headers.emplace_back(name, value);
  }
  return out;
}

// Moves the front of the queue into last and returns a copy, so with one reply scripted every
// later request gets it again. With nothing ever scripted, it returns a Messages-shaped 500 on
// either path.
FakeReply next_reply(State& state) {
  if (!state.queue.empty()) {
    state.last = std::move(state.queue.front());
    state.queue.pop_front();
  }
  if (state.last) return *state.last;
  return FakeReply{.status = 500,
                   .body = messages_error("api_error", "the fake provider has no reply scripted")};
}

int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  // Other address families give -1, which never equals a bound port, so such descriptors never
  // match.
  return -1;
}

// httplib hands handlers no socket, so the connection is found among the process's descriptors
// by its two ports and shut down: the client reads the end of the stream with no answer.
void drop_connection(int server_port, int client_port) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      continue;
    }
    // Matching the peer port as well picks this one connection out of all those on the server
    // port.
    if (port_of(local) == server_port && port_of(peer) == client_port) ::shutdown(fd, SHUT_RDWR);
  }
}

void send_reply(const FakeReply& reply, httplib::Response& response) {
  std::string content_type = "application/json";
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) {
    // The content type is held back and passed to set_content or the chunk provider instead of
    // set_header.
    if (same_header_name(name, "content-type")) {
      content_type = value;
    } else {
      response.set_header(name, value);
    }
  }
  if (!reply.chunked) {
    response.set_content(reply.body, content_type);
    return;
  }
  response.set_chunked_content_provider(
      content_type, [body = reply.body](std::size_t offset, httplib::DataSink& sink) {
        // Writes at most 64 KiB per call; a 150 KiB body goes out as 64, 64 and 22 KiB chunks,
        // then done() is called at offset 153600.
        constexpr std::size_t kChunk = 64 * 1024;
        if (offset < body.size()) {
          const std::size_t size = std::min(kChunk, body.size() - offset);
          return sink.write(body.data() + offset, size);
        }
        sink.done();
        return true;
      });
}

void handle(State& state, const httplib::Request& request, httplib::Response& response) {
  RecordedRequest recorded = record(request);
  std::unique_lock lock(state.mutex);
  state.requests.push_back(recorded);
  if (state.observer) state.observer(recorded);
  // A refused request is answered from refusal_for and takes nothing from the queue.
  auto refusal = refusal_for(recorded, state.keys == FakeProvider::Keys::kRequired);
  const FakeReply reply = refusal ? std::move(*refusal) : next_reply(state);
  // The lock is released while waiting, so script and requests stay usable; a zero delay returns
  // at once, and stopping ends a longer wait early.
  state.wake.wait_for(lock, reply.delay, [&] { return state.stopping; });
  lock.unlock();
  if (reply.drop_connection) {
    drop_connection(state.port, request.remote_port);
    return;
  }
  send_reply(reply, response);
}

void serve(State& state) {
  // A dropped connection makes httplib write to a closed socket. Its worker threads are started
  // from this one and inherit the mask, so SIGPIPE stays pending instead of ending the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  state.server.listen_after_bind();
}

}  // namespace

FakeProvider::FakeProvider(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<FakeProvider>> FakeProvider::start(Keys keys) {
  auto state = std::make_unique<State>();
  State& s = *state;
  s.keys = keys;
  // A connection left open idles at most 2 s before its worker thread is freed.
  s.server.set_keep_alive_max_count(1000);
  s.server.set_keep_alive_timeout(2);
  for (const char* path : {"/v1/messages", "/v1/chat/completions"}) {
    // The handlers hold a reference into the heap State; moving the unique_ptr into the
    // FakeProvider keeps that address, so the reference stays valid.
    s.server.Post(path, [&s](const httplib::Request& request, httplib::Response& response) {
      handle(s, request, response);
    });
  }
  s.port = s.server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) return fail(ErrorCode::kUnavailable, "the fake provider could not bind a port");
  s.thread = std::thread([&s] { serve(s); });
  // Polls for up to about 2 s, so a client connecting right after start finds the server
  // accepting.
  for (int i = 0; i < 2000 && !s.server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::unique_ptr<FakeProvider>(new FakeProvider(std::move(state)));
}

FakeProvider::~FakeProvider() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

int FakeProvider::port() const { return state_->port; }

std::string FakeProvider::base_url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

void FakeProvider::script(std::vector<FakeReply> replies) {
  std::lock_guard lock(state_->mutex);
  for (auto& reply : replies) state_->queue.push_back(std::move(reply));
}

std::vector<RecordedRequest> FakeProvider::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

void FakeProvider::on_request(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(state_->mutex);
  state_->observer = std::move(observer);
}

}  // namespace kelp::model::testing
