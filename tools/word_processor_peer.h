// The word processor as kelp-room hosts it: one document imported from Markdown, answering
// state requests, taking in changes, printing the document, the agent's caret, its activity and
// its recorded runs as they change, and taking lines typed on standard input: a line is appended
// as a new paragraph, "/type TEXT" types TEXT at the end of the first paragraph, and "/late MS
// LINE" makes LINE's edit on a copy that lags behind the room, handed over MS ms later.
//
// What people do is written as them: typed lines as the room's person, a /late copy as another
// actor of the person's, paragraphs from the page as its visitor. What the application does by
// itself (the Markdown import, an agent's action request) is written as the application.
//
// As the room's broker for this application it can publish the document's catalogue as the
// broker catalogue, run the agent's action requests on the document, and answer requests to
// open the word processor (it is already open).
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "apps/word-processor/src/catalogue.h"
#include "runtime/actions/registry.h"
#include "runtime/crdt/document.h"
#include "runtime/folio/model.h"
#include "tools/action_desk.h"
#include "tools/late_edits.h"
#include "tools/room.h"
#include "tools/room_view.h"

namespace kelp_room {

struct WriterOptions {
  bool publish_catalogue = false;
  DeskBehaviour desk;
  // Shortly before a timed room stops, ask the agent for its replica and say whether it reads
  // the same as this document.
  bool check_agent_replica = false;
  // The whole document after each change (and each caret); otherwise one line per change.
  bool print_document = true;
  // Where the browser view takes the document, carets, activity and runs from, and paragraphs
  // people add from the page (none: no view).
  RoomView* view = nullptr;
  // The actors of the room's people (none: people's edits are written as the application).
  People* people = nullptr;
};

class WordProcessorPeer final : public HostedPeer {
 public:
  // kInvalidArgument when the Markdown cannot be imported.
  static kelp::Result<std::unique_ptr<WordProcessorPeer>> from_markdown(
      const std::string& room, std::optional<std::string> record, const std::string& markdown,
      WriterOptions options, std::FILE* out);

  const kelp::collab::Hello& identity() const override { return hello_; }
  std::vector<crdt::ActorId> own_actors() const override { return {own_actor_}; }
  const crdt::Document* own_document() const override { return &doc_; }
  void assigned(std::uint64_t route) override { route_ = route; }
  bool serves(std::string_view ns) const override { return ns == "word-processor"; }
  void receive(const kelp::collab::Message& message, const Send& send) override;
  bool typed(const std::string& line, const Send& send) override;
  void met(std::uint64_t route, const kelp::collab::Hello& hello) override;
  void tick(const Send& send) override;
  void finishing(const Send& send) override;

  // What a typed line does to `doc` (the document, or a late copy of it).
  kelp::Result<void> edit_for(crdt::Document& doc, const std::string& line);
  // Shows the document as it is now: printed whole, or as one line, and to the view.
  void print();

 private:
  WordProcessorPeer(kelp::collab::Hello hello, crdt::Document doc, folio::model::Handles handles,
                    WriterOptions options, std::FILE* out);

  void take_document(const kelp::collab::DocumentBytes& bytes, std::uint64_t from, const Send& send);
  void take_whole(const kelp::collab::DocumentBytes& bytes, std::uint64_t from);
  void show_presence(const kelp::collab::Presence& presence);
  void publish(const Send& send);
  void changed(const Send& send);
  kelp::collab::ActionState perform(const kelp::collab::ActionRequest& request, std::uint64_t from,
                                    const Send& send);
  // The catalogue as the participant on `route` sees it: at its caret, when it has shown one
  // in a block that still exists, with the record the document is announced with.
  word_processor::CatalogueView view_for(std::uint64_t route) const;
  word_processor::CatalogueView caret_view(std::uint64_t route) const;
  void print_new_runs();
  void print_change_line();
  void log_line(const std::string& line);
  void update_view_people();
  void add_paragraph(const std::string& text, const Send& send);
  // Makes `edit` on the document as `actor` and shares it; false when the edit failed.
  bool edit_as(const crdt::ActorId& actor, const std::function<kelp::Result<void>()>& edit,
               const Send& send);
  crdt::ActorId person() const;
  crdt::ActorId late_actor();
  // "/late MS CUE": the edit made now on a copy, handed to the room MS ms later.
  void hold_late(const LateCue& late);
  void deliver_late(const Send& send);

  kelp::collab::Hello hello_;
  crdt::Document doc_;
  crdt::ActorId own_actor_;
  folio::model::Handles handles_;
  WriterOptions options_;
  std::FILE* out_;
  std::uint64_t route_ = 0;
  kelp_actions::registry::ActionRegistry registry_;
  ActionDesk desk_;
  std::uint64_t actions_ = 0;
  std::set<std::string> runs_seen_;
  std::vector<std::string> run_order_;  // recorded runs in the order this room first saw them
  bool awaiting_agent_replica_ = false;
  // Each participant's latest caret, by route.
  std::map<std::uint64_t, kelp::collab::Caret> carets_;
  // Participants the room introduced, by route: name and whether it is an agent.
  std::map<std::uint64_t, std::pair<std::string, bool>> people_;
  std::optional<kelp::collab::Activity> activity_;
  // The blocks as last shown (id -> kind and text), for the one-line summary of a change.
  std::map<std::string, std::string> shown_;
  bool shown_once_ = false;
  LateEdits late_;
  std::uint64_t late_copies_ = 0;
};

}  // namespace kelp_room
