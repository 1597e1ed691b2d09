// kelp-room: a reference broker for one machine. It listens on a Unix-domain socket only its
// user can reach, can launch a program with a connected descriptor in KELP_SVC_COLLAB_FD (the
// way a suite session launches the agent), routes room traffic between participants, and hosts
// application peers in-process (a word processor whose document comes from a Markdown file).
//
// Routing: a frame sent to route 0 goes to the sender's room — documents and their changes to
// every agent and to applications of the document's app, state requests to the applications
// whose app and record match, task statuses, task action requests and cancellation queries to
// the hosted task center, presence to everyone; a frame sent to a route goes to that
// participant only. Frames that match no participant are dropped, and so are task runs and
// answers to task messages from anyone but the task center.
//
// Every participant's bytes are untrusted: one that sends a frame the room cannot read (not a
// frame, too large, JSON past its limits) is dropped with a line on standard error, and the room
// goes on serving the others. The frames a participant sent before it went away are still
// routed, also those of a launched program that has exited.
//
// Members: the room keeps a roster (tools/roster.h) of its people, its hosted applications and
// the participants that said hello, and sends it to every participant of a room whenever it
// changes (a member arrives or leaves, or claims an actor), so a participant receives it right
// after its welcome. Document bytes a participant sends are passed on only when every change
// they hold is written as one of its own actors, as an actor nobody holds yet (which it then
// claims), or is one the room's hosted application of that app already holds; otherwise they
// go to nobody, with a line on standard error (tools/authorship.h). Hosted peers are trusted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/collab/messages.h"
#include "runtime/crdt/document.h"
#include "tools/roster.h"

namespace kelp_room {

// A participant hosted in this process (an application peer).
class HostedPeer {
 public:
  using Send = std::function<void(const kelp::collab::Body&, std::uint64_t)>;
  virtual ~HostedPeer() = default;
  virtual const kelp::collab::Hello& identity() const = 0;
  // The actors the peer writes its document as on its own behalf: a peer with any is listed
  // as an application member of the room.
  virtual std::vector<crdt::ActorId> own_actors() const { return {}; }
  // The peer's document (of its identity's app), against which the room reads who wrote the
  // changes participants send; null for a peer without one.
  virtual const crdt::Document* own_document() const { return nullptr; }
  // The route the room gave this peer.
  virtual void assigned(std::uint64_t /*route*/) {}
  // A participant said hello and was given `route`.
  virtual void met(std::uint64_t /*route*/, const kelp::collab::Hello& /*hello*/) {}
  // Whether this peer is the application of namespace `ns` (it answers open requests for it).
  virtual bool serves(std::string_view /*ns*/) const { return false; }
  // Whether this peer is the room's task center: what agents send about task runs goes to it
  // alone, and only it may send task runs and their answers.
  virtual bool hosts_tasks() const { return false; }
  // Called on every turn of the room's loop, for work that is due.
  virtual void tick(const Send& /*send*/) {}
  // Called once shortly before a timed room stops.
  virtual void finishing(const Send& /*send*/) {}
  // A frame routed to this peer; `send` delivers the peer's own frames (body, route).
  virtual void receive(const kelp::collab::Message& message,
                       const std::function<void(const kelp::collab::Body&, std::uint64_t)>& send) = 0;
  // A line typed on standard input: whether this peer took it.
  virtual bool typed(const std::string& line,
                     const std::function<void(const kelp::collab::Body&, std::uint64_t)>& send) = 0;
};

// A line typed for a chat channel, "#channel> text": the channel's name and the text.
struct ChannelLine {
  std::string channel;
  std::string text;
};
std::optional<ChannelLine> channel_line(std::string_view line);

struct RoomOptions {
  std::optional<std::string> socket_path;
  std::vector<std::string> launch;  // program and arguments
  std::optional<std::uint64_t> run_for_ms;
  // Keep running when standard input closes with nothing launched (a page is watching).
  bool keep_open = false;
  // Polled on every turn: once it says so (a person pressed Ctrl-C, or the room was sent
  // SIGTERM), the peers are told the room is finishing and it closes kFinishingMs later, as a
  // timed room does at its end.
  std::function<bool()> stop_requested;
  // Who the room's people are, and the permissions of participants.
  RosterOptions roster;
};

// How long before the end of a timed run the hosted peers are told it is finishing.
inline constexpr std::uint64_t kFinishingMs = 700;

class Room {
 public:
  explicit Room(RoomOptions options);
  ~Room();

  void host(std::unique_ptr<HostedPeer> peer);
  // The room's people, for the hosted applications to write as; it lives as long as the room.
  People& people() { return roster_; }
  // Runs until the launched program exits (its status is returned, once what it sent has been
  // routed), the time runs out, a stop is requested (status 0 once the peers have finished), or
  // standard input closes with nothing launched (unless told to keep open).
  // kInvalidArgument when the socket path cannot be used (it exists and is not a stale socket);
  // kUnavailable for other failures to listen or launch.
  [[nodiscard]] kelp::Result<int> run();

 private:
  struct Participant;
  kelp::Result<void> listen();
  kelp::Result<void> launch();
  void accept_one();
  std::size_t read_from(Participant& p);
  void take_frames(Participant& p);
  void drain(Participant& p);
  void drop_gone();
  std::optional<int> child_exited();
  void on_frame(Participant& from, kelp::collab::Message message);
  void route(std::uint64_t from_route, const std::string& room, kelp::collab::Message message);
  void route_from_hosted(std::uint64_t route_id, const kelp::collab::Body& body, std::uint64_t target);
  void track_brokering(std::uint64_t from_route, kelp::collab::Message& message);
  bool wants(const Participant& to, const kelp::collab::Body& body, bool from_agent) const;
  bool forged(std::uint64_t from_route, const kelp::collab::Body& body) const;
  void deliver(Participant& to, const kelp::collab::Message& message);
  void read_stdin();
  void tick_hosted(std::optional<std::chrono::steady_clock::time_point> end, bool& finishing_told);
  bool served(std::string_view ns) const;
  // Whether the document bytes a participant sent may be passed on (claiming the actors they
  // bring); when not, says so on standard error.
  bool admitted(const Participant& from, const kelp::collab::DocumentBytes& bytes);
  const crdt::Document* hosted_document(const std::string& room, const std::string& app_id) const;
  // Sends the roster to every participant of each room whose members changed.
  void announce_roster();

  RoomOptions options_;
  int listener_ = -1;
  bool bound_ = false;  // the socket file is ours to remove
  int child_ = -1;
  std::optional<int> child_status_;
  std::uint64_t next_route_ = 1;
  std::vector<std::unique_ptr<Participant>> participants_;
  std::vector<std::unique_ptr<HostedPeer>> hosted_;
  std::string stdin_buffer_;
  bool stdin_open_ = true;
  // Brokering: each publisher's latest catalogue routes, and which route owns each action.
  static constexpr std::size_t kMaxTrackedActions = 65'536;
  std::map<std::uint64_t, std::vector<kelp::collab::PublishedRoute>> published_;
  std::map<std::string, std::uint64_t> action_owners_;
  Roster roster_;
};

}  // namespace kelp_room
