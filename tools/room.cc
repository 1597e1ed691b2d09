#include "tools/room.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "runtime/base/text.h"
#include "runtime/collab/frame.h"
#include "runtime/collab/frame_buffer.h"
#include "tools/authorship.h"
#include "tools/room_socket.h"
#include "tools/terminal_text.h"

namespace kelp_room {

namespace collab = kelp::collab;
using kelp::ErrorCode;
using kelp::Result;

struct Room::Participant {
  int fd = -1;                        // -1 for a hosted peer
  HostedPeer* hosted = nullptr;
  bool launched = false;              // the launched program's end
  std::optional<collab::Hello> hello;
  std::uint64_t route = 0;
  collab::FrameBuffer buffer;
  // A participant with any of these is dropped at the end of the loop's turn.
  bool ended = false;    // nothing more to read: its end closed, or reading failed
  bool refused = false;  // it broke the protocol: nothing more is read from it
  bool deaf = false;     // it stopped taking frames: nothing more is sent to it
  bool drained = false;  // what it sent before going deaf has been read
  bool readable() const { return fd >= 0 && !ended && !refused; }
};

// Reads at most this many times from a participant that goes away with bytes unread.
inline constexpr int kDrainReads = 256;

namespace {

Result<void> os_fail(const std::string& what) {
  return kelp::fail(ErrorCode::kUnavailable, what + ": " + std::strerror(errno));
}

// What agents send about task runs: it concerns the task center alone.
bool for_task_center(const collab::Body& body) {
  return std::holds_alternative<collab::TaskStatus>(body) ||
         std::holds_alternative<collab::TaskActionRequest>(body) ||
         std::holds_alternative<collab::CancellationStatusQuery>(body);
}

// What only the task center sends: leases, and answers that speak for it.
bool from_task_center(const collab::Body& body) {
  return std::holds_alternative<collab::TaskRun>(body) ||
         std::holds_alternative<collab::TaskActionAnswer>(body) ||
         std::holds_alternative<collab::CancellationStatusAnswer>(body);
}

// "route 3 (so.kelp.word-processor agent)", for the room's log lines.
std::string describe(std::uint64_t route, const std::optional<collab::Hello>& hello) {
  if (!hello) return "a participant before its hello";
  return "route " + std::to_string(route) + " (" + hello->app_id + " " + hello->participant_kind + ")";
}

// "route 3 (agent Claude)", "route 4 (application so.kelp.chat)": as the roster names it.
std::string named(std::uint64_t route, const collab::Hello& hello) {
  const bool agent = hello.participant_kind == "agent";
  return "route " + std::to_string(route) + " (" + (agent ? "agent " : "application ") +
         printable(kelp::cut_to_scalars(agent ? hello.agent_id : hello.app_id, 80)) + ")";
}

}  // namespace

Room::Room(RoomOptions options) : options_(std::move(options)), roster_(options_.roster) {}

Room::~Room() {
  for (auto& p : participants_) {
    if (p->fd >= 0) ::close(p->fd);
  }
  if (listener_ >= 0) ::close(listener_);
  if (bound_) ::unlink(options_.socket_path->c_str());
  if (child_ > 0 && !child_status_) {
    ::kill(child_, SIGTERM);
    ::waitpid(child_, nullptr, 0);
  }
}

void Room::host(std::unique_ptr<HostedPeer> peer) {
  auto p = std::make_unique<Participant>();
  p->hosted = peer.get();
  p->hello = peer->identity();
  hosted_.push_back(std::move(peer));
  p->route = next_route_++;
  p->hosted->assigned(p->route);
  if (const auto actors = p->hosted->own_actors(); !actors.empty()) {
    roster_.add_hosted(p->route, *p->hello, actors);
  }
  participants_.push_back(std::move(p));
}

bool Room::served(std::string_view ns) const {
  return std::ranges::any_of(hosted_, [&](const auto& peer) { return peer->serves(ns); });
}

void Room::tick_hosted(std::optional<std::chrono::steady_clock::time_point> end,
                       bool& finishing_told) {
  const bool finishing =
      end && !finishing_told &&
      std::chrono::steady_clock::now() >= *end - std::chrono::milliseconds(kFinishingMs);
  if (finishing) finishing_told = true;
  for (auto& p : participants_) {
    if (p->hosted == nullptr) continue;
    const auto send = [&, route = p->route](const collab::Body& body, std::uint64_t target) {
      route_from_hosted(route, body, target);
    };
    p->hosted->tick(send);
    if (finishing) p->hosted->finishing(send);
  }
}

Result<void> Room::listen() {
  if (!options_.socket_path) return {};
  KELP_ASSIGN_OR_RETURN(listener_, listen_on(*options_.socket_path));
  bound_ = true;
  return {};
}

Result<void> Room::launch() {
  if (options_.launch.empty()) return {};
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return os_fail("socketpair");
  const pid_t pid = ::fork();
  if (pid < 0) return os_fail("fork");
  if (pid == 0) {
    ::fcntl(fds[1], F_SETFD, 0);  // the launched program inherits its end
    ::setenv("KELP_SVC_COLLAB_FD", std::to_string(fds[1]).c_str(), 1);
    std::vector<char*> argv;
    for (auto& arg : options_.launch) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    std::_Exit(127);
  }
  ::close(fds[1]);
  child_ = pid;
  auto p = std::make_unique<Participant>();
  p->fd = fds[0];
  p->launched = true;
  ::fcntl(p->fd, F_SETFL, ::fcntl(p->fd, F_GETFL) | O_NONBLOCK);
  participants_.push_back(std::move(p));
  return {};
}

void Room::accept_one() {
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  auto p = std::make_unique<Participant>();
  p->fd = fd;
  participants_.push_back(std::move(p));
}

void Room::deliver(Participant& to, const collab::Message& message) {
  if (to.hosted != nullptr) {
    // Hosted peers report what they refuse themselves; a library under one that throws on
    // hostile data costs that frame, not the room.
    try {
      to.hosted->receive(message, [&, route = to.route](const collab::Body& body, std::uint64_t target) {
        route_from_hosted(route, body, target);
      });
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kelp-room: %s refused a frame from route %llu: %s\n",
                   describe(to.route, to.hello).c_str(), static_cast<unsigned long long>(message.route), e.what());
    }
    return;
  }
  if (to.deaf) return;
  const auto bytes = collab::encode_frame(message);
  std::size_t done = 0;
  // A participant that stops reading for five seconds is dropped rather than stalling the room.
  int stalled_ms = 0;
  while (done < bytes.size()) {
    const auto n = ::send(to.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      stalled_ms = 0;
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && stalled_ms < 5000) {
      pollfd w{to.fd, POLLOUT, 0};
      if (::poll(&w, 1, 100) == 0) stalled_ms += 100;
    } else {
      to.deaf = true;
      return;
    }
  }
}

// Agents take every document; an agent's state request reaches every hosted application (each
// answers with its own document), anyone else's only the application and record it names. What
// concerns task runs reaches the task center alone.
bool Room::wants(const Participant& to, const collab::Body& body, bool from_agent) const {
  const auto& who = *to.hello;
  if (for_task_center(body)) return to.hosted != nullptr && to.hosted->hosts_tasks();
  const bool agent = who.participant_kind == "agent";
  if (const auto* doc = std::get_if<collab::DocumentBytes>(&body)) return agent || who.app_id == doc->app_id;
  if (const auto* ask = std::get_if<collab::StateRequest>(&body)) {
    return agent || (from_agent && to.hosted != nullptr) ||
           (who.app_id == ask->app_id && who.record == ask->record);
  }
  return true;
}

// Catalogue updates are merged: each publisher's latest routes, so that one application's update
// never hides another's. Answers that carry an action's state note which route owns the action,
// so status queries and cancel requests go to that route alone.
void Room::track_brokering(std::uint64_t from_route, collab::Message& message) {
  if (const auto* update = std::get_if<collab::CatalogueUpdate>(&message.body)) {
    published_[from_route] = update->routes;
    collab::CatalogueUpdate merged;
    for (const auto& [publisher, routes] : published_) {
      merged.routes.insert(merged.routes.end(), routes.begin(), routes.end());
    }
    message.body = std::move(merged);
  } else if (const auto* answer = std::get_if<collab::ActionAnswer>(&message.body)) {
    if (const auto* state = std::get_if<collab::ActionState>(&answer->outcome)) {
      if (action_owners_.size() < kMaxTrackedActions) action_owners_[state->action_id] = from_route;
    }
  } else if (message.route == 0) {
    std::string action;
    if (const auto* query = std::get_if<collab::ActionStatusQuery>(&message.body)) action = query->action_id;
    if (const auto* cancel = std::get_if<collab::CancelRequest>(&message.body)) action = cancel->action_id;
    if (auto owner = action_owners_.find(action); !action.empty() && owner != action_owners_.end()) {
      message.route = owner->second;
    }
  }
}

// A task run or an answer about one that does not come from the hosted task center.
bool Room::forged(std::uint64_t from_route, const collab::Body& body) const {
  if (!from_task_center(body)) return false;
  return std::ranges::none_of(participants_, [&](const auto& p) {
    return p->route == from_route && p->hosted != nullptr && p->hosted->hosts_tasks();
  });
}

void Room::route(std::uint64_t from_route, const std::string& room, collab::Message message) {
  if (forged(from_route, message.body)) {
    std::fprintf(stderr,
                 "kelp-room: dropped a task message from route %llu: only the task center sends "
                 "them\n",
                 static_cast<unsigned long long>(from_route));
    return;
  }
  track_brokering(from_route, message);
  const auto target = message.route;
  message.route = from_route;  // receivers see the sender's route
  const bool from_agent = std::ranges::any_of(participants_, [&](const auto& p) {
    return p->route == from_route && p->hello && p->hello->participant_kind == "agent";
  });
  for (auto& p : participants_) {
    if (!p->hello || p->route == from_route || p->hello->room != room) continue;
    if (target != 0 ? p->route == target : wants(*p, message.body, from_agent)) deliver(*p, message);
  }
}

void Room::route_from_hosted(std::uint64_t route_id, const collab::Body& body, std::uint64_t target) {
  for (auto& p : participants_) {
    if (p->route == route_id) route(route_id, p->hello->room, collab::Message{body, target});
  }
}

void Room::on_frame(Participant& from, collab::Message message) {
  if (const auto* hello = std::get_if<collab::Hello>(&message.body)) {
    if (hello->protocol_version != collab::kProtocolVersion) {
      deliver(from, {collab::ProtocolMismatch{collab::kProtocolVersion, hello->protocol_version}, 0});
      from.refused = true;
      return;
    }
    if (from.hello) roster_.remove(from.route);  // a second hello: a new route, a new member
    from.hello = *hello;
    from.route = next_route_++;
    deliver(from, {collab::Welcome{collab::kProtocolVersion, from.route}, 0});
    for (auto& peer : hosted_) peer->met(from.route, *hello);
    roster_.add_participant(from.route, *hello);
    announce_roster();
    return;
  }
  if (!from.hello || std::holds_alternative<collab::Join>(message.body)) return;  // joined at hello
  // Opening an application nobody here serves is refused by the room itself.
  if (const auto* open = std::get_if<collab::OpenApplication>(&message.body); open && !served(open->ns)) {
    deliver(from, {collab::ActionAnswer{open->request_id,
                                        collab::Refusal{"this room has no " + open->ns + " application to open"}},
                   0});
    return;
  }
  if (const auto* bytes = std::get_if<collab::DocumentBytes>(&message.body);
      bytes && !admitted(from, *bytes)) {
    return;
  }
  route(from.route, from.hello->room, std::move(message));
}

const crdt::Document* Room::hosted_document(const std::string& room,
                                            const std::string& app_id) const {
  for (const auto& p : participants_) {
    if (p->hosted != nullptr && p->hello->room == room && p->hello->app_id == app_id) {
      return p->hosted->own_document();
    }
  }
  return nullptr;
}

bool Room::admitted(const Participant& from, const collab::DocumentBytes& bytes) {
  const auto& room = from.hello->room;
  const auto admission =
      admit(roster_, room, from.route, bytes, hosted_document(room, bytes.app_id));
  if (admission.refusal) {
    std::fprintf(stderr, "kelp-room: refused document bytes from %s: %s\n",
                 named(from.route, *from.hello).c_str(), admission.refusal->c_str());
    return false;
  }
  for (const auto& actor : admission.claims) (void)roster_.claim(from.route, actor);
  // Receivers learn whose the actors are before they see the changes.
  announce_roster();
  return true;
}

void Room::announce_roster() {
  for (const auto& room : roster_.take_changed()) {
    const collab::Message message{roster_.members(room), 0};
    for (auto& p : participants_) {
      if (p->fd >= 0 && p->hello && p->hello->room == room) deliver(*p, message);
    }
  }
}

// Reads what the participant sent and routes every complete frame, also when its end closed in
// the same read. Returns the bytes read.
std::size_t Room::read_from(Participant& p) {
  auto read = p.buffer.read_from(p.fd);
  if (!read) {
    std::fprintf(stderr, "kelp-room: dropped %s: %s\n", describe(p.route, p.hello).c_str(),
                 read.error().message().c_str());
    p.ended = true;
  } else if (read->closed) {
    p.ended = true;
  }
  take_frames(p);
  return read ? read->bytes : 0;
}

void Room::take_frames(Participant& p) {
  while (!p.refused) {
    auto frame = p.buffer.next();
    if (!frame) {
      // The stream cannot be followed past a frame it cannot read: the participant goes.
      std::fprintf(stderr, "kelp-room: dropped %s: %s\n", describe(p.route, p.hello).c_str(),
                   frame.error().message().c_str());
      p.refused = true;
      return;
    }
    if (!*frame) return;
    on_frame(p, std::move(**frame));
  }
}

// Reads the rest of what a participant sent, for one that will not be read again.
void Room::drain(Participant& p) {
  for (int i = 0; i < kDrainReads && p.readable() && read_from(p) > 0; ++i) {
  }
}

// The launched program's status once it has exited, after what it sent has been routed.
std::optional<int> Room::child_exited() {
  if (child_ <= 0 || child_status_) return child_status_;
  int status = 0;
  if (::waitpid(child_, &status, WNOHANG) != child_) return std::nullopt;
  child_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  for (auto& p : participants_) {
    if (p->launched) drain(*p);
  }
  return child_status_;
}

void Room::read_stdin() {
  char chunk[4096];
  const auto n = ::read(0, chunk, sizeof chunk);
  if (n < 0 && errno == EINTR) return;  // a signal came first: read again next turn
  if (n <= 0) {
    stdin_open_ = false;
    return;
  }
  stdin_buffer_.append(chunk, static_cast<std::size_t>(n));
  for (auto nl = stdin_buffer_.find('\n'); nl != std::string::npos; nl = stdin_buffer_.find('\n')) {
    const auto line = stdin_buffer_.substr(0, nl);
    stdin_buffer_.erase(0, nl + 1);
    bool taken = false;
    for (auto& p : participants_) {
      if (p->hosted == nullptr) continue;
      taken |= p->hosted->typed(
          line, [&, route = p->route](const collab::Body& body, std::uint64_t target) {
            route_from_hosted(route, body, target);
          });
    }
    if (taken) continue;
    if (const auto said = channel_line(line)) {
      if (served("chat")) {
        std::fprintf(stderr, "kelp-room: the chat has no channel #%s, so the line was not posted\n",
                     said->channel.c_str());
      } else {
        std::fprintf(stderr,
                     "kelp-room: this room hosts no chat (--chat), so the line for #%s was "
                     "not posted\n",
                     said->channel.c_str());
      }
    }
  }
}

std::optional<ChannelLine> channel_line(std::string_view line) {
  if (!line.starts_with('#')) return std::nullopt;
  const auto marker = line.find("> ");
  if (marker == std::string_view::npos || marker < 2) return std::nullopt;
  const auto name = line.substr(1, marker - 1);
  if (name.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
  return ChannelLine{std::string(name), std::string(line.substr(marker + 2))};
}

// Drops the participants that went away this turn, after routing what a deaf one still sent.
void Room::drop_gone() {
  // Routing what one sent may leave another deaf: repeat until none is left undrained.
  for (bool again = true; again;) {
    again = false;
    for (auto& p : participants_) {
      if (!p->deaf || p->drained) continue;
      p->drained = again = true;
      drain(*p);
    }
  }
  std::erase_if(participants_, [this](const std::unique_ptr<Participant>& p) {
    if (p->fd < 0 || !(p->ended || p->refused || p->deaf)) return false;
    published_.erase(p->route);  // a publisher that left publishes nothing any more
    if (p->hello) roster_.remove(p->route);
    ::close(p->fd);
    return true;
  });
  announce_roster();
}

Result<int> Room::run() {
  KELP_TRY(listen());
  KELP_TRY(launch());
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> end;
  if (options_.run_for_ms) end = Clock::now() + std::chrono::milliseconds(*options_.run_for_ms);
  bool finishing_told = false, stopping = false;
  for (;;) {
    if (!stopping && options_.stop_requested && options_.stop_requested()) {
      stopping = true;
      const auto closing = Clock::now() + std::chrono::milliseconds(kFinishingMs);
      if (!end || closing < *end) end = closing;
    }
    tick_hosted(end, finishing_told);
    announce_roster();  // a person's edit on a late copy brings an actor of theirs
    if (auto status = child_exited()) return *status;
    if (end && Clock::now() >= *end) return 0;
    if (!stdin_open_ && child_ < 0 && !options_.run_for_ms && listener_ < 0 && !options_.keep_open) {
      return 0;
    }
    std::vector<pollfd> fds;
    if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
    if (stdin_open_) fds.push_back({0, POLLIN, 0});
    for (auto& p : participants_) {
      if (p->readable() && !p->deaf) fds.push_back({p->fd, POLLIN, 0});
    }
    ::poll(fds.data(), fds.size(), 20);
    for (const auto& f : fds) {
      if ((f.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      if (f.fd == listener_) {
        accept_one();
      } else if (f.fd == 0) {
        read_stdin();
      } else {
        for (auto& p : participants_) {
          if (p->fd == f.fd && p->readable()) read_from(*p);
        }
      }
    }
    drop_gone();
  }
}

}  // namespace kelp_room
