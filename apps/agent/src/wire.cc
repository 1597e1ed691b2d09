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
  if (text.size() >= sizeof address.sun_path) {
    return kelp::fail(ErrorCode::kInvalidArgument, "the socket path is too long");
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kelp::fail(ErrorCode::kUnavailable, std::strerror(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int err = errno;
    ::close(fd);
    return kelp::fail(ErrorCode::kUnavailable, std::strerror(err));
  }
  return fd;
}

collaboration::Identity identity_of(const SessionOptions& options) {
  return collaboration::Identity{options.app, options.room, options.record, options.name, "agent"};
}

Result<void> need_id(const SessionOptions& options) {
  if (options.name.empty()) return kelp::fail(ErrorCode::kInvalidArgument, "agent connection needs an id");
  return {};
}

}  // namespace

BrokerClient::BrokerClient(std::unique_ptr<collaboration::CollaborationManager> manager,
                           const SessionOptions& options, kelp::Clock& clock)
    : manager_(std::move(manager)), clock_(&clock), app_(options.app), record_(options.record) {}

Result<BrokerClient> BrokerClient::connect(const SessionOptions& options, kelp::Clock& clock) {
  if (!options.endpoint) {
    KELP_TRY(need_id(options));
    auto manager = collaboration::CollaborationManager::for_route_from(
        collaboration::InheritedFd{}, identity_of(options));
    if (!manager) {
      return std::unexpected(std::move(manager.error()).context("connect through KELP_SVC_COLLAB_FD"));
    }
    return BrokerClient(std::move(*manager), options, clock);
  }
  auto fd = connect_socket(*options.endpoint);
  if (!fd) {
    return std::unexpected(
        std::move(fd.error()).context("connect to typed endpoint at " + options.endpoint->string()));
  }
  if (auto missing = need_id(options); !missing) {
    ::close(*fd);
    return std::unexpected(std::move(missing.error()));
  }
  auto manager = collaboration::CollaborationManager::for_route_from(
      collaboration::ConnectedSocket{*fd}, identity_of(options));
  if (!manager) {
    return std::unexpected(std::move(manager.error()).context("start typed collaboration client"));
  }
  return BrokerClient(std::move(*manager), options, clock);
}

Result<void> BrokerClient::join(const kelp::Uuid& room) {
  const auto text = kelp::to_string(room);
  KELP_TRY(manager_->join_route(text));
  KELP_TRY(ask_for_state());
  send(kelp::collab::Presence{text});
  return {};
}

Result<void> BrokerClient::ask_for_state() {
  return manager_->send(kelp::collab::StateRequest{app_, record_, manager_->own_route()});
}

Result<std::optional<CollabEvent>> BrokerClient::next_event(std::chrono::nanoseconds timeout) {
  const auto deadline = clock_->now() + timeout;
  for (;;) {
    for (auto& event : manager_->poll()) pending_.push_back(std::move(event));
    if (!pending_.empty()) {
      auto event = std::move(pending_.front());
      pending_.pop_front();
      return std::optional<CollabEvent>(std::move(event));
    }
    const auto now = clock_->now();
    if (now >= deadline) return std::optional<CollabEvent>();
    clock_->sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, kPollInterval));
  }
}

void BrokerClient::put_back(std::vector<CollabEvent> events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) pending_.push_front(std::move(*it));
}

void BrokerClient::send(const kelp::collab::Body& body) { (void)manager_->send(body); }

void BrokerClient::send_to_route(std::uint64_t route, const kelp::collab::Body& body) {
  (void)manager_->send_to_route(route, body);
}

}  // namespace kelp_agent
