// kelp-room: a reference broker room for one machine. See tools/room.h.
//
//   kelp-room --socket /tmp/room.sock --markdown draft.md
//   kelp-room --markdown draft.md -- kelp-agent --workspace <room> --no-model
//   kelp-room --chat --task 'post "Hello" in general' -- kelp-agent --workspace <room> --task-runs
//   kelp-room --photos tools/sample/photos -- kelp-agent --workspace <room> --no-model
//   kelp-room --markdown draft.md --http 0 -- kelp-agent --workspace <room> --no-model
#include <signal.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "runtime/base/clock.h"
#include "runtime/base/uuid.h"
#include "tools/chat_peer.h"
#include "tools/photos_peer.h"
#include "tools/room.h"
#include "tools/roster.h"
#include "tools/task_center.h"
#include "tools/terminal_text.h"
#include "tools/web_server.h"
#include "tools/word_processor_peer.h"

namespace {

// Ctrl-C or SIGTERM: the room finishes as a timed room does at its end, then closes.
volatile std::sig_atomic_t stop_asked = 0;

// The handler only raises the flag; the room reads it through options.stop_requested, so no other
// work happens inside the signal handler.
void ask_to_stop(int /*signal*/) { stop_asked = 1; }

// sa_flags stays zero from the value initialisation, so SA_RESTART is not set, and both SIGINT and
// SIGTERM share the one handler.
void close_on_signals() {
  struct sigaction action {};
  action.sa_handler = ask_to_stop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

// How the hosted applications answer brokered actions, from --broker-answers, --broker-delay-ms
// and --broker-slow-ms.
kelp_room::DeskBehaviour desk_behaviour(const std::string& answers, std::uint64_t delay_ms,
                                        std::optional<std::uint64_t> slow_ms) {
  using Answers = kelp_room::DeskBehaviour::Answers;
  kelp_room::DeskBehaviour desk;
  // Any text other than the three names falls to kComplete; the CLI check on --broker-answers
  // admits only four names, so in practice only "complete" takes that path.
  desk.answers = answers == "refuse"   ? Answers::kRefuse
                 : answers == "silent" ? Answers::kSilent
                 : answers == "stall"  ? Answers::kStall
                                       : Answers::kComplete;
  desk.delay = std::chrono::milliseconds(delay_ms);
  // --broker-slow-ms replaces the answer mode, which still holds its default "complete" because
  // the CLI forbids both options together; the delay is kept. For example, --broker-slow-ms 500
  // gives kSlow with runs_for 500 ms.
  if (slow_ms) {
    desk.answers = Answers::kSlow;
    desk.runs_for = std::chrono::milliseconds(*slow_ms);
  }
  return desk;
}

// What --person, --visitor and --member say.
struct PeopleFlags {
  std::string person = "you";
  std::string visitor = "visitor";
  std::vector<std::string> members;
};

// CLI11 writes into the fields of flags during parse, so flags must live until parsing ends;
// --member fills a vector and is repeatable, and allow_extra_args(false) keeps each occurrence to
// a single value.
void add_people_flags(CLI::App& app, PeopleFlags& flags) {
  app.add_option("--person", flags.person,
                 "Who types on standard input (default you): what they type is written as the "
                 "actor \"person:NAME\" and the room lists them with PERMISSION (none, read, "
                 "comment, write, invite or admin; write when omitted)")
      ->type_name("NAME[=PERMISSION]");
  app.add_option("--visitor", flags.visitor,
                 "Who visits the page (--http; default visitor): paragraphs added there are "
                 "written as \"person:NAME\"")
      ->type_name("NAME[=PERMISSION]");
  app.add_option("--member", flags.members,
                 "The permission the room lists a participant with, by its agent id (agents) or "
                 "app id (repeatable; write for participants not listed)")
      ->type_name("NAME=PERMISSION")
      ->allow_extra_args(false);
}

// The room's people and participants' permissions; kInvalidArgument naming the flag.
kelp::Result<kelp_room::RosterOptions> roster_options(const PeopleFlags& flags,
                                                      const std::string& room, bool page) {
  // Wraps parse_named_permission; on failure the message names the flag and shows at most 160
  // characters of the input, passed through printable. The fallback is handed to the parser as the
  // permission for text that gives none.
  const auto parsed = [](const char* flag, const std::string& text,
                         std::optional<kelp_actions::Permission> fallback)
      -> kelp::Result<kelp_room::NamedPermission> {
    auto named = kelp_room::parse_named_permission(text, fallback);
    if (named) return named;
    return kelp::fail(kelp::ErrorCode::kInvalidArgument,
                      std::string(flag) + " " + kelp_room::printable(text.substr(0, 160)) + ": " +
                          named.error().message());
  };
  kelp_room::RosterOptions out;
  out.room = room;
  const auto write = kelp_actions::Permission::kWrite;
  KELP_ASSIGN_OR_RETURN(out.person, parsed("--person", flags.person, write));
  // The visitor is parsed only when a page is served; otherwise out.visitor stays empty. Both
  // names are written as "person:NAME", so the same name for both is refused.
  if (page) {
    KELP_ASSIGN_OR_RETURN(out.visitor, parsed("--visitor", flags.visitor, write));
    if (out.visitor->name == out.person.name) {
      return kelp::fail(kelp::ErrorCode::kInvalidArgument,
                        "--person and --visitor name the same person, " + out.person.name);
    }
  }
  // A later --member for the same name overwrites an earlier one: --member a=read --member a=admin
  // leaves a with admin.
  for (const auto& text : flags.members) {
    KELP_ASSIGN_OR_RETURN(auto member, parsed("--member", text, std::nullopt));
    out.permissions[member.name] = member.permission;
  }
  return out;
}

}  // namespace

// Exit codes are 2 for usage errors (bad options, --room, people flags, --http address, or an
// invalid-argument error from the room), 1 for other failures, and otherwise the status the room's
// run returns.
int main(int argc, char** argv) {
  // Everything after "--" is the program to launch.
  std::vector<std::string> launch;
  // Only argv[0..own) goes to CLI11. With "kelp-room --markdown d.md -- kelp-agent --no-model",
  // own is 3 and launch is {kelp-agent, --no-model}; with no "--", own stays argc and launch stays
  // empty.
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
  app.footer(
      "Usage: kelp-room [OPTIONS] [-- PROGRAM ARGS...]\n\n"
      "Everything after -- is a program the room launches as a participant, connected through\n"
      "the descriptor KELP_SVC_COLLAB_FD names; the room ends when it exits. For example:\n"
      "  kelp-room --room ROOM --markdown draft.md -- kelp-agent --workspace ROOM --no-model\n\n"
      "Lines typed on standard input:\n"
      "  TEXT               a new paragraph at the end of the document (as the room's person)\n"
      "  #CHANNEL> TEXT     a post in that chat channel as Ann (with --chat); never a paragraph\n"
      "  /type TEXT         TEXT typed at the end of the first paragraph\n"
      "  /append PREFIX|TEXT  TEXT typed at the end of the block that starts with PREFIX\n"
      "  /late MS LINE      LINE's edit made now on a copy that lags behind, and handed to the\n"
      "                     room MS milliseconds later (as a person whose changes arrive late)\n"
      "What is typed is written as the room's person (--person, actor \"person:NAME\"; a /late\n"
      "copy as \"person:NAME#late-N\"), and the room sends its participants a roster naming its\n"
      "people, applications and participants with the actors each writes as. A participant's\n"
      "change written as another member's actor goes to nobody.\n"
      "When standard input closes, the room ends unless a program it launched runs, --socket,\n"
      "--run-for-ms or --http keeps it open.");
  // These locals receive parsed values by reference and are read only after app.parse returns.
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
  std::optional<std::uint64_t> slow_ms;
  app.add_flag("--publish-catalogue", writer_options.publish_catalogue,
               "Publish the word processor's catalogue as the broker catalogue and run the agent's "
               "action requests on its document");
  // The option pointer is kept so that --broker-slow-ms can be declared exclusive of it.
  auto* answers_option =
      app.add_option("--broker-answers", answers,
                     "How brokered action requests are answered: complete, refuse, silent (never) "
                     "or stall (admitted, never finished); a cancel request ends an action that "
                     "is still running as cancelled")
          ->check(CLI::IsMember({"complete", "refuse", "silent", "stall"}));
  app.add_option("--broker-delay-ms", delay_ms, "Delay every answer to an action request by this much");
  app.add_option("--broker-slow-ms", slow_ms,
                 "Admit every brokered action as running and carry it out only this many "
                 "milliseconds later; status queries are answered running meanwhile, and a "
                 "cancel request ends it cancelled, never carried out")
      ->excludes(answers_option);
  app.add_flag("--check-agent-replica", writer_options.check_agent_replica,
               "Shortly before a timed run ends, compare the agent's replica with the document");
  bool host_chat = false;
  std::string chat_channels = "general";
  app.add_flag("--chat", host_chat,
               "Also host a chat (workspace \"Team\", people Ann and Ben); \"#channel> text\" "
               "typed on standard input posts there as Ann");
  app.add_option("--chat-channels", chat_channels, "The chat's channels, comma-separated");
  std::optional<std::string> photos_dir;
  app.add_option("--photos", photos_dir,
                 "Also host a photo library of the JPEG and PNG files of this folder, imported in "
                 "file-name order with their size, capture time and GPS location from EXIF; "
                 "other files are skipped with a line on standard error");
  kelp_room::TaskCenterOptions task_options;
  std::optional<std::uint64_t> cancel_after_ms;
  app.add_option("--task", task_options.titles,
                 "Host a task center that gives the first agent to join a run of this task "
                 "(repeatable: the runs follow one another) and prints each status it reports as "
                 "\"[task] <run> <status>: <text>\" (\"[task] 1 accepted\" has no text); the "
                 "hosted applications publish their catalogues, as with --publish-catalogue")
      ->allow_extra_args(false);
  app.add_option("--task-cancel-after-ms", cancel_after_ms,
                 "Cancel each task run this many milliseconds after the agent accepted it, if it "
                 "is still going");
  std::optional<std::string> http;
  bool print_document = false;
  app.add_option("--http", http,
                 "Serve a live view of the room to a browser at [ADDR:]PORT (ADDR 127.0.0.1 "
                 "unless given; port 0 picks a free one); the page's address, with its token, is "
                 "printed as \"kelp-room: watch the room at URL\"")
      ->type_name("[ADDR:]PORT");
  PeopleFlags people;
  add_people_flags(app, people);
  app.add_flag("--print-document", print_document,
               "Print the whole document, chat and photo library after every change (and every "
               "caret), instead of one line per change");
  // Parse errors, and --help, end here: app.exit prints the message and returns the exit code
  // CLI11 chose.
  try {
    app.parse(own, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }

  // A random UUID is used unless --room names one; text that does not parse as a UUID is a usage
  // error.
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
  // Whether a page is served decides whether --visitor is checked at all.
  auto roster = roster_options(people, room_id, http.has_value());
  if (!roster) {
    std::fprintf(stderr, "Error: %s\n", roster.error().message().c_str());
    return 2;
  }
  // The desk has to be set before the broker options copy it from writer_options below.
  writer_options.desk = desk_behaviour(answers, delay_ms, slow_ms);
  // Task runs plan against the broker's catalogue only: the applications publish theirs.
  if (!task_options.titles.empty()) writer_options.publish_catalogue = true;
  // Without --task-cancel-after-ms, cancel_after keeps whatever TaskCenterOptions holds by
  // default.
  if (cancel_after_ms) task_options.cancel_after = std::chrono::milliseconds(*cancel_after_ms);
  kelp_room::RoomOptions options;
  if (!socket_path.empty()) options.socket_path = socket_path;
  options.launch = std::move(launch);
  options.run_for_ms = run_for_ms;
  // With --http the room stays open after standard input closes, as the footer describes.
  options.keep_open = http.has_value();
  options.stop_requested = [] { return stop_asked != 0; };
  options.roster = std::move(*roster);
  // Installed after parsing and before the room starts, so a Ctrl-C before this point still uses
  // the default signal action.
  close_on_signals();
  // The view and its server outlive the room, whose peers write to the view.
  kelp_room::RoomView view;
  // Declared before hub, so it is destroyed after it; it is also reset explicitly once the run
  // returns.
  std::unique_ptr<kelp_room::WebServer> web;
  if (http) {
    auto address = kelp_room::parse_web_address(*http);
    if (!address) {
      std::fprintf(stderr, "Error: --http: %s\n", address.error().message().c_str());
      return 2;
    }
    // The server gets a fresh random token and the view it serves; failing to start it is a
    // runtime error (exit 1), not a usage error.
    auto started = kelp_room::WebServer::start(*address, kelp_room::random_token(), view);
    if (!started) {
      std::fprintf(stderr, "Error: --http: %s\n", started.error().report().c_str());
      return 1;
    }
    web = std::move(*started);
    writer_options.view = &view;
    if (address->host != "127.0.0.1" && address->host != "::1" && address->host != "localhost") {
      std::fprintf(stderr,
                   "kelp-room: the page listens on %s, so other machines may reach it: its token "
                   "is its only guard, and it travels unencrypted\n",
                   address->host.c_str());
    }
  }
  // Set here, after the --http branch, and read when the word processor is built below.
  writer_options.print_document = print_document;
  kelp::SystemClock clock;  // the task center's; it outlives the room that owns the center
  // The room is built after options are complete; people() is then referenced by the word
  // processor and by every brokered application.
  kelp_room::Room hub(options);
  // A pointer into hub, which owns every peer it hosts, so the peers do not outlive what it points
  // to.
  writer_options.people = &hub.people();
  // Hosted after the applications, so that their routes do not depend on it.
  std::unique_ptr<kelp_room::TaskCenter> tasks;
  // Built before the applications so that its acting_for can be passed to the broker options, but
  // hosted only after them.
  if (!task_options.titles.empty()) {
    tasks =
        std::make_unique<kelp_room::TaskCenter>(room_id, std::move(task_options), clock, stdout);
  }

  std::unique_ptr<kelp_room::WordProcessorPeer> writer;
  if (!markdown_path.empty()) {
    // The whole Markdown file is read into memory before the word processor is built from it.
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
  // The hosted applications broker actions alike; those the task center relays are its agent's,
  // and run as that agent.
  kelp_room::BrokerOptions broker;
  broker.publish_catalogue = writer_options.publish_catalogue;
  broker.desk = writer_options.desk;
  broker.print_document = print_document;
  broker.view = writer_options.view;
  broker.people = &hub.people();
  if (tasks) {
    // The lambda keeps a raw pointer; moving the unique_ptr into hub later does not move the
    // TaskCenter, which hub keeps alive while it runs.
    broker.acting_for = [center = tasks.get()](std::uint64_t route) {
      return center->acting_for(route);
    };
  }
  if (host_chat) {
    // Channel names are split on commas with empty pieces dropped: "general,,random," gives
    // general and random.
    std::vector<std::string> channels;
    std::stringstream names(chat_channels);
    for (std::string name; std::getline(names, name, ',');) {
      if (!name.empty()) channels.push_back(name);
    }
    auto peer = kelp_room::ChatPeer::seeded(room_id, channels, broker, stdout);
    if (!peer) {
      std::fprintf(stderr, "Error: %s\n", peer.error().report().c_str());
      return 1;
    }
    (*peer)->print();
    hub.host(std::move(*peer));
  }
  if (photos_dir) {
    auto imported = kelp_room::import_photo_folder(*photos_dir);
    if (!imported) {
      std::fprintf(stderr, "Error: --photos: %s\n", imported.error().report().c_str());
      return 1;
    }
    auto seeded = kelp_room::PhotosPeer::seeded(room_id, imported->photos, broker, stdout);
    if (!seeded) {
      std::fprintf(stderr, "Error: %s\n", seeded.error().report().c_str());
      return 1;
    }
    // Files the import skipped and files the seeding refused are both reported but do not stop the
    // room.
    for (const auto* list : {&imported->skipped, &seeded->refused}) {
      for (const auto& file : *list) {
        std::fprintf(stderr, "kelp-room: the photo library skipped %s: %s\n", file.name.c_str(),
                     file.error.message().c_str());
      }
    }
    seeded->peer->print();
    hub.host(std::move(seeded->peer));
  }
  if (tasks) hub.host(std::move(tasks));
  // The socket part is printed only when --socket was given; otherwise the line names just the
  // room.
  std::fprintf(stdout, "kelp-room: room %s%s%s\n", room_id.c_str(),
               socket_path.empty() ? "" : " on ", socket_path.c_str());
  if (web) std::fprintf(stdout, "kelp-room: watch the room at %s\n", web->url().c_str());
  // Flushed so these lines are written before the room starts, even when stdout is a pipe and
  // fully buffered.
  std::fflush(stdout);
  auto status = hub.run();
  // The server is shut down before any error is reported.
  web.reset();  // pages are told the room has ended
  if (!status) {
    std::fprintf(stderr, "Error: %s\n", status.error().report().c_str());
    // A socket path the room may not use is a usage error, like a bad option.
    return status.error().code() == kelp::ErrorCode::kInvalidArgument ? 2 : 1;
  }
  return *status;
}
