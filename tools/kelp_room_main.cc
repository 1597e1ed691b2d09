// kelp-room: a reference broker room for one machine. See tools/room.h.
//
//   kelp-room --socket /tmp/room.sock --markdown draft.md
//   kelp-room --markdown draft.md -- kelp-agent --workspace <room> --no-model
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "runtime/base/uuid.h"
#include "tools/room.h"
#include "tools/chat_peer.h"
#include "tools/word_processor_peer.h"

int main(int argc, char** argv) {
  // Everything after "--" is the program to launch.
  std::vector<std::string> launch;
  int own = argc;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--") {
      own = i;
      launch.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  CLI::App app("A reference broker room: routes collaboration traffic and hosts a word processor",
               "kelp-room");
  std::string socket_path, room_text, markdown_path;
  std::optional<std::string> record;
  std::optional<std::uint64_t> run_for_ms;
  app.add_option("--socket", socket_path, "Listen on this Unix-domain socket path");
  app.add_option("--room", room_text, "The room's UUID (a new one when omitted)");
  app.add_option("--markdown", markdown_path, "Host a word processor with this Markdown document");
  app.add_option("--record", record, "The record the word processor announces for its document");
  app.add_option("--run-for-ms", run_for_ms, "Stop after this many milliseconds");
  kelp_room::WriterOptions writer_options;
  std::string answers = "complete";
  std::uint64_t delay_ms = 0;
  app.add_flag("--publish-catalogue", writer_options.publish_catalogue,
               "Publish the word processor's catalogue as the broker catalogue and run the agent's "
               "action requests on its document");
  app.add_option("--broker-answers", answers,
                 "How brokered action requests are answered: complete, refuse, silent (never) or "
                 "stall (admitted, never finished)")
      ->check(CLI::IsMember({"complete", "refuse", "silent", "stall"}));
  app.add_option("--broker-delay-ms", delay_ms, "Delay every answer to an action request by this much");
  app.add_flag("--check-agent-replica", writer_options.check_agent_replica,
               "Shortly before a timed run ends, compare the agent's replica with the document");
  bool host_chat = false;
  std::string chat_channels = "general";
  app.add_flag("--chat", host_chat,
               "Also host a chat (workspace \"Team\", people Ann and Ben); \"#channel> text\" "
               "typed on standard input posts there as Ann");
  app.add_option("--chat-channels", chat_channels, "The chat's channels, comma-separated");
  try {
    app.parse(own, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }

  kelp::Uuid room = kelp::random_uuid();
  if (!room_text.empty()) {
    auto parsed = kelp::parse_uuid(room_text);
    if (!parsed) {
      std::fprintf(stderr, "Error: --room: %s\n", parsed.error().message().c_str());
      return 2;
    }
    room = *parsed;
  }
  const auto room_id = kelp::to_string(room);
  using Answers = kelp_room::DeskBehaviour::Answers;
  writer_options.desk.answers = answers == "refuse"   ? Answers::kRefuse
                                : answers == "silent" ? Answers::kSilent
                                : answers == "stall"  ? Answers::kStall
                                                      : Answers::kComplete;
  writer_options.desk.delay = std::chrono::milliseconds(delay_ms);
  kelp_room::RoomOptions options;
  if (!socket_path.empty()) options.socket_path = socket_path;
  options.launch = std::move(launch);
  options.run_for_ms = run_for_ms;
  kelp_room::Room hub(options);

  std::unique_ptr<kelp_room::WordProcessorPeer> writer;
  if (!markdown_path.empty()) {
    std::ifstream in(markdown_path);
    if (!in) {
      std::fprintf(stderr, "Error: cannot read %s\n", markdown_path.c_str());
      return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto peer = kelp_room::WordProcessorPeer::from_markdown(room_id, record, text.str(),
                                                             writer_options, stdout);
    if (!peer) {
      std::fprintf(stderr, "Error: %s\n", peer.error().report().c_str());
      return 1;
    }
    (*peer)->print();
    hub.host(std::move(*peer));
  }
  if (host_chat) {
    kelp_room::ChatOptions chat_options;
    chat_options.channels.clear();
    std::stringstream names(chat_channels);
    for (std::string name; std::getline(names, name, ',');) {
      if (!name.empty()) chat_options.channels.push_back(name);
    }
    chat_options.publish_catalogue = writer_options.publish_catalogue;
    chat_options.desk = writer_options.desk;
    auto peer = kelp_room::ChatPeer::seeded(room_id, std::move(chat_options), stdout);
    if (!peer) {
      std::fprintf(stderr, "Error: %s\n", peer.error().report().c_str());
      return 1;
    }
    (*peer)->print();
    hub.host(std::move(*peer));
  }
  std::fprintf(stdout, "kelp-room: room %s%s%s\n", room_id.c_str(),
               socket_path.empty() ? "" : " on ", socket_path.c_str());
  std::fflush(stdout);
  auto status = hub.run();
  if (!status) {
    std::fprintf(stderr, "Error: %s\n", status.error().report().c_str());
    // A socket path the room may not use is a usage error, like a bad option.
    return status.error().code() == kelp::ErrorCode::kInvalidArgument ? 2 : 1;
  }
  return *status;
}
