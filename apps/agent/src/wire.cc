/*
 * Connects the agent to the collaboration broker, either over a descriptor inherited from the
 * environment or over a Unix-domain socket at a typed endpoint, and wraps the resulting
 * CollaborationManager in a BrokerClient. Polled events wait in a deque whose rough byte cost is
 * kept in `pending_bytes_` by push_pending, pop_pending and put_back. That deque and its byte
 * total feed both the queue bound in pump and the order seen by next_event. next_event drains the
 * queue first and otherwise polls until a deadline, sleeping only through the injected clock.
 * Sends wrap manager errors with context naming where they went.
 */
#include "apps/agent/src/wire.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelp_agent {

using kelp::Error;
using kelp::ErrorCode;
using kelp::Result;
namespace collaboration = kelp_ui::collaboration;

namespace {

// A Unix-domain stream socket connected to `path`; closed again when the connect fails.
Result<int> connect_socket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // sun_path must also hold the terminating NUL, so a path whose length equals the buffer size is
  // rejected as well as a longer one.
  if (text.size() >= sizeof address.sun_path) {
    return kelp::fail(ErrorCode::kInvalidArgument, "the socket path is too long");
  }
  // Copies size()+1 bytes so the NUL comes along; the check above guarantees it fits.
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kelp::fail(ErrorCode::kUnavailable, std::strerror(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // errno is saved before close, which may overwrite it, so the error reports why connect
    // failed.
    const int err = errno;
    ::close(fd);
    return kelp::fail(ErrorCode::kUnavailable, std::strerror(err));
  }
  return fd;
}

collaboration::Identity identity_of(const SessionOptions& options) {
  return collaboration::Identity{options.app, options.room, options.record, options.name, "agent"};
}

// What an event holds in memory, roughly: the bytes of a document, the texts of a catalogue.
std::size_t held_bytes(const CollabEvent& event) {
  // Each event is charged a fixed 256 bytes plus its payload. For example, a catalogue update with
  // one route of three operations costs 256 + 256×4 = 1280.
  constexpr std::size_t kBase = 256;
  const auto* message = event.message();
  // An event carrying no message costs just the base.
  if (message == nullptr) return kBase;
  if (const auto* doc = std::get_if<kelp::collab::DocumentBytes>(&message->body)) {
    return kBase + doc->bytes.size();
  }
  if (const auto* update = std::get_if<kelp::collab::CatalogueUpdate>(&message->body)) {
    std::size_t n = kBase;
    for (const auto& route : update->routes) n += kBase * (1 + route.operations.size());
    return n;
  }
  return kBase;
}

Result<void> need_id(const SessionOptions& options) {
  if (options.name.empty())
    return kelp::fail(ErrorCode::kInvalidArgument, "agent connection needs an id");
  return {};
}

}  // namespace

BrokerClient::BrokerClient(std::unique_ptr<collaboration::CollaborationManager> manager,
                           const SessionOptions& options, kelp::Clock& clock)
    : manager_(std::move(manager)), clock_(&clock), app_(options.app), record_(options.record) {}

Result<BrokerClient> BrokerClient::connect(const SessionOptions& options, kelp::Clock& clock,
                                           const collaboration::LinkLimits& limits) {
  // Without an endpoint the id is checked before the manager is created, so a missing name fails
  // before any handshake runs.
  if (!options.endpoint) {
    KELP_TRY(need_id(options));
    auto manager = collaboration::CollaborationManager::for_route_from(
        collaboration::InheritedFd{}, identity_of(options), limits);
    if (!manager) {
      return std::unexpected(
          std::move(manager.error()).context("connect through KELP_SVC_COLLAB_FD"));
    }
    return BrokerClient(std::move(*manager), options, clock);
  }
  auto fd = connect_socket(*options.endpoint);
  if (!fd) {
    return std::unexpected(
        std::move(fd.error())
            .context("connect to typed endpoint at " + options.endpoint->string()));
  }
  // The socket is already open here, so it is closed before the missing-id error is returned
  // rather than left behind.
  if (auto missing = need_id(options); !missing) {
    ::close(*fd);
    return std::unexpected(std::move(missing.error()));
  }
  auto manager = collaboration::CollaborationManager::for_route_from(
      collaboration::ConnectedSocket{*fd}, identity_of(options), limits);
  if (!manager) {
    return std::unexpected(std::move(manager.error()).context("start typed collaboration client"));
  }
  return BrokerClient(std::move(*manager), options, clock);
}

Result<void> BrokerClient::join(const kelp::Uuid& room) {
  const auto text = kelp::to_string(room);
  // Order on the wire: join the route, request state naming this client's own route, then announce
  // presence with the room's text.
  KELP_TRY(manager_->join_route(text));
  KELP_TRY(ask_for_state());
  return send(kelp::collab::Presence{text});
}

Result<void> BrokerClient::ask_for_state() {
  return send(kelp::collab::StateRequest{app_, record_, manager_->own_route()});
}

Result<std::optional<CollabEvent>> BrokerClient::next_event(std::chrono::nanoseconds timeout) {
  // The deadline is fixed once, so repeated polls do not extend the total wait.
  const auto deadline = clock_->now() + timeout;
  for (;;) {
    // Pumping before the deadline check lets a zero timeout still return anything already on the
    // link, without sleeping.
    pump();
    if (!pending_.empty()) return std::optional<CollabEvent>(pop_pending());
    const auto now = clock_->now();
    if (now >= deadline) return std::optional<CollabEvent>();
    // Sleeps in slices of at most kPollInterval. A 12 ms wait sleeps 5, 5, then the remaining 2
    // ms.
    clock_->sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, kPollInterval));
  }
}

void BrokerClient::pump() {
  // While the queue is full nothing is read, leaving data in the socket until the session pops
  // events.
  if (pending_full()) return;
  for (auto& event : manager_->poll()) push_pending(std::move(event));
}

void BrokerClient::put_back(std::vector<CollabEvent> events) {
  // Walking backwards while pushing to the front keeps the batch's order. For [x, y], y goes in
  // first, then x, giving x, y, then older events.
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    pending_bytes_ += held_bytes(*it);
    pending_.push_front(std::move(*it));
  }
}

void BrokerClient::push_pending(CollabEvent event) {
  pending_bytes_ += held_bytes(event);
  pending_.push_back(std::move(event));
}

CollabEvent BrokerClient::pop_pending() {
  auto event = std::move(pending_.front());
  pending_.pop_front();
  // Clamped with min so the byte total cannot wrap below zero.
  pending_bytes_ -= std::min(pending_bytes_, held_bytes(event));
  return event;
}

bool BrokerClient::pending_full() const {
  // Either bound alone is enough to stop reading.
  return pending_.size() >= kMaxPendingEvents || pending_bytes_ >= kMaxPendingBytes;
}

Result<void> BrokerClient::send(const kelp::collab::Body& body) {
  if (auto sent = manager_->send(body); !sent) {
    return std::unexpected(std::move(sent.error()).context("send to the room"));
  }
  return {};
}

Result<void> BrokerClient::send_to_route(std::uint64_t route, const kelp::collab::Body& body) {
  if (auto sent = manager_->send_to_route(route, body); !sent) {
    return std::unexpected(
        std::move(sent.error()).context("send to route " + std::to_string(route)));
  }
  return {};
}

}  // namespace kelp_agent
