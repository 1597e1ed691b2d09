/*
 * Keeps the room's word-processor document as a CRDT and acts as one peer of the room. It merges
 * documents and changes from other routes and answers state requests with the whole document. It
 * performs action requests handed over by desk_, and turns typed lines, page paragraphs and late
 * edits into committed changes. Every change that lands goes through changed, which prints or
 * summarises the document, logs new runs, refreshes the optional RoomView and republishes the
 * catalogue. Local edits go through edit_as, which writes under a chosen actor, commits and sends
 * only the incremental bytes to every route. Peers and carets are kept per route, plus the last
 * activity, for the view.
 */
#include "tools/word_processor_peer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "apps/word-processor/src/catalogue.h"
#include "apps/word-processor/src/registration.h"
#include "runtime/actions/door.h"
#include "runtime/base/json.h"
#include "runtime/base/text.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"
#include "runtime/folio/markdown.h"
#include "tools/document_view.h"
#include "tools/terminal_text.h"
#include "tools/writing_as.h"

namespace kelp_room {

namespace collab = kelp::collab;
// The app id on every document message. Documents of any other app are ignored, and state requests
// must name it to be answered.
constexpr const char* kWriterApp = "so.kelp.word-processor";

namespace {

// Whether two documents read the same: the same blocks, kinds and texts, in the same order.
bool same_reading(const crdt::Document& a, const crdt::Document& b) {
  // A document that cannot be opened or materialised never reads the same, not even as itself.
  auto ha = folio::model::open(a);
  auto hb = folio::model::open(b);
  if (!ha || !hb) return false;
  auto va = folio::model::materialize(a, *ha);
  auto vb = folio::model::materialize(b, *hb);
  // Attributes are not compared, so documents that differ only in a heading's level or a cell's
  // position still match.
  return va && vb && std::ranges::equal(*va, *vb, [](const auto& x, const auto& y) {
           return x.id == y.id && x.kind == y.kind && x.text == y.text;
         });
}

// A block attribute that should be an integer, as text: empty when it is missing or is not one
// (a peer's document may hold anything).
std::string int_attr(const folio::model::BlockView& block, const std::string& key) {
  const auto at = block.attrs.find(key);
  if (at == block.attrs.end()) return "";
  const auto* value = std::get_if<std::int64_t>(&at->second);
  return value != nullptr ? std::to_string(*value) : "";
}

// The suffix shown after a block's kind. A cell with row 3 and col 1 gives " (3,1)", and a cell
// lacking col gives " (3,)". A level-2 heading gives " 2", and any block with a change attribute
// adds " suggested".
std::string block_extra(const folio::model::BlockView& block) {
  std::string extra;
  if (block.kind == "cell" && block.attrs.contains("row")) {
    extra = " (" + int_attr(block, "row") + "," + int_attr(block, "col") + ")";
  } else if (block.kind == "heading") {
    const auto level = int_attr(block, "level");
    extra = level.empty() ? "" : " " + level;
  }
  // A block suggested as inserted or removed, not yet accepted or rejected.
  if (block.attrs.contains("change")) extra += " suggested";
  return extra;
}

// A peer's document or change this peer could not take: it is left out, and the room says so.
void ignored(const char* what, std::uint64_t from, const kelp::Error& error) {
  std::fprintf(stderr, "kelp-room: the word processor ignored %s from route %llu: %s\n", what,
               static_cast<unsigned long long>(from), error.message().c_str());
}

}  // namespace

// desk_ is given a callback into perform that captures this, so the peer must stay where it was
// built; from_markdown builds it on the heap.
WordProcessorPeer::WordProcessorPeer(collab::Hello hello, crdt::Document doc,
                                     folio::model::Handles handles, WriterOptions options,
                                     std::FILE* out)
    : hello_(std::move(hello)),
      doc_(std::move(doc)),
      own_actor_(doc_.actor()),
      handles_(handles),
      options_(options),
      out_(out),
      registry_(kelp_actions::registry::ActionRegistry::new_registry()),
      desk_(options.desk, [this](const collab::ActionRequest& request, std::uint64_t from,
                                 const Send& send) { return perform(request, from, send); }) {
  // The kinds must be registered before any action runs, because perform hands registry_ to
  // invoke_json.
  word_processor::register_kinds(registry_);
}

kelp::Result<std::unique_ptr<WordProcessorPeer>> WordProcessorPeer::from_markdown(
    const std::string& room, std::optional<std::string> record, const std::string& markdown,
    WriterOptions options, std::FILE* out) {
  // Built under the actor "writer". The schema is committed first, then the Markdown import is
  // committed as its own stamped change with a message.
  crdt::Document doc(crdt::ActorId::from_string("writer"));
  KELP_ASSIGN_OR_RETURN(auto handles, folio::model::create(doc));
  folio::history::commit_schema(doc);
  folio::DocMut mut(doc, handles);
  auto ids = folio::seeded_id_gen(doc);
  KELP_TRY(folio::codecs::markdown::MarkdownCodec::import(mut, markdown, ids));
  folio::history::commit_stamped_with_message(doc, "imported from Markdown");
  // Marks everything so far as already saved, so the next incremental save carries only what
  // follows the import.
  doc.skip_incremental();
  // The record announced here also decides which state requests this peer answers and which folder
  // its file actions keep to.
  collab::Hello hello{collab::kProtocolVersion, kWriterApp, room,
                      std::move(record),        "writer",   "application"};
  return std::unique_ptr<WordProcessorPeer>(
      new WordProcessorPeer(std::move(hello), std::move(doc), handles, options, out));
}

// With print_document, each block is listed as "[kind extra] text"; otherwise one summary line is
// logged. Kind and text come from peers, so both pass through printable first. A document that
// fails to materialise lists as empty.
void WordProcessorPeer::print() {
  if (options_.print_document) {
    std::fprintf(out_, "--- document ---\n");
    for (const auto& block : folio::model::materialize(doc_, handles_).value_or(std::vector<folio::model::BlockView>{})) {
      std::fprintf(out_, "[%s%s] %s\n", printable(block.kind).c_str(), block_extra(block).c_str(),
                   printable(block.text).c_str());
    }
    std::fflush(out_);
  } else {
    print_change_line();
  }
  print_new_runs();
  // On every change the view gets the document, the runs in first-seen order and each image as a
  // blob under its hash.
  if (options_.view != nullptr) {
    options_.view->set("document", document_json(doc_, handles_));
    options_.view->set("runs", runs_json(doc_, handles_, run_order_));
    for (auto& [hash, bytes] : document_images(doc_, handles_)) {
      options_.view->put_blob(hash, std::string(bytes.begin(), bytes.end()));
    }
  }
}

// "document: 12 blocks, 1 new, 2 edited, 3 removed" against what was shown last.
void WordProcessorPeer::print_change_line() {
  // Kind and text are joined under each block's id, so a block that changes kind counts as edited,
  // the same as one whose text changed.
  std::map<std::string, std::string> now;
  for (const auto& block : folio::model::materialize(doc_, handles_).value_or(std::vector<folio::model::BlockView>{})) {
    now[block.id] = block.kind + "\n" + block.text;
  }
  // If a, b and c were shown and now a (text changed), c and d are present, the line reads "3
  // blocks, 1 new, 1 edited, 1 removed".
  std::size_t added = 0, edited = 0, removed = 0;
  for (const auto& [id, content] : now) {
    auto was = shown_.find(id);
    if (was == shown_.end()) {
      ++added;
    } else if (was->second != content) {
      ++edited;
    }
  }
  for (const auto& [id, content] : shown_) removed += now.contains(id) ? 0 : 1;
  std::string line = "document: " + std::to_string(now.size()) + " blocks";
  // The first line has no counts, because nothing was shown before it to compare with.
  if (shown_once_) {
    if (added > 0) line += ", " + std::to_string(added) + " new";
    if (edited > 0) line += ", " + std::to_string(edited) + " edited";
    if (removed > 0) line += ", " + std::to_string(removed) + " removed";
  }
  shown_ = std::move(now);
  shown_once_ = true;
  log_line(line);
}

void WordProcessorPeer::log_line(const std::string& line) {
  // Only the terminal copy is made printable; the view gets the line as it is.
  std::fprintf(out_, "%s\n", printable(line).c_str());
  std::fflush(out_);
  if (options_.view != nullptr) options_.view->log(line);
}

// Agent runs recorded in the document's history, each shown once.
void WordProcessorPeer::print_new_runs() {
  // Each run id is logged once, on the change that first shows it, and run_order_ keeps that order
  // for runs_json. An id is marked seen even when its record cannot be read, so it is never logged
  // later.
  for (const auto& id : doc_.keys(handles_.runs).value_or(std::vector<std::string>{})) {
    if (!runs_seen_.insert(id).second) continue;
    run_order_.push_back(id);
    auto run = folio::model::read_obj(doc_, handles_.runs, id, crdt::ObjType::kMap);
    if (!run) continue;
    std::size_t steps = 0;
    if (auto list = folio::model::read_obj(doc_, *run, "steps", crdt::ObjType::kList)) {
      // A run without a readable steps list counts 0 steps.
      steps = doc_.length(*list).value_or(0);
    }
    log_line("run recorded: " + id + " \"" +
             folio::model::read_str(doc_, *run, "instruction").value_or("") + "\" decision=\"" +
             folio::model::read_str(doc_, *run, "decision").value_or("") +
             "\" steps=" + std::to_string(steps));
    // The run is over: what the agent was doing is done.
    activity_.reset();
    update_view_people();
  }
}

void WordProcessorPeer::publish(const Send& send) {
  // The catalogue is sent only with publish_catalogue. Its operations come from the agent's view
  // of the current document, with no caret.
  if (!options_.publish_catalogue) return;
  collab::PublishedRoute route{"word-processor", route_, true, {}};
  const auto resources = word_processor::catalogue(doc_, word_processor::agent_view(doc_));
  for (const auto& op : kelp_actions::door::survey(resources)) {
    route.operations.push_back(collab::PublishedOperation{op.resource_id, op.resource_kind, op.resource_label,
                                                          op.name, op.label, op.description, op.availability,
                                                          op.contract, op.params, std::nullopt});
  }
  // Route 0 addresses everyone, as with the document changes sent elsewhere.
  send(collab::CatalogueUpdate{{std::move(route)}}, 0);
}

void WordProcessorPeer::changed(const Send& send) {
  // Every change, local or from a peer, takes this path: print first, then republish.
  print();
  publish(send);
}

void WordProcessorPeer::take_document(const collab::DocumentBytes& bytes, std::uint64_t from, const Send& send) {
  // Bytes for another app are dropped before anything is touched.
  if (bytes.app_id != kWriterApp) return;
  // The heads before and after tell whether anything was taken. A duplicate or failed change
  // leaves them equal and prints nothing.
  const auto before = doc_.heads();
  if (bytes.kind == collab::DocumentKind::kIncremental) {
    if (auto taken = doc_.load_incremental(crdt::ByteView(bytes.bytes)); !taken) {
      ignored("a change", from, taken.error());
    }
  } else {
    take_whole(bytes, from);
  }
  // Whatever came from the peer is marked as saved, so this peer's next incremental save does not
  // carry it back out.
  doc_.skip_incremental();
  if (doc_.heads() != before) changed(send);
}

void WordProcessorPeer::take_whole(const collab::DocumentBytes& bytes, std::uint64_t from) {
  auto other = crdt::Document::load(crdt::ByteView(bytes.bytes));
  if (!other) return ignored("a document", from, other.error());
  // The replica check compares the document as received, before any merge, with this peer's. It
  // runs once, for the first whole document after finishing asked for one.
  if (awaiting_agent_replica_) {
    awaiting_agent_replica_ = false;
    std::fprintf(out_, "agent replica matches: %s\n", same_reading(*other, doc_) ? "yes" : "no");
    std::fflush(out_);
  }
  if (auto merged = doc_.merge(*other); !merged) ignored("a document", from, merged.error());
}

void WordProcessorPeer::show_presence(const collab::Presence& presence) {
  // Carets print only with print_document, as a block id with an optional range. An activity is
  // always logged and kept until a run is recorded.
  if (const auto* caret = std::get_if<collab::Caret>(&presence.content)) {
    if (options_.print_document) {
      std::fprintf(out_, "caret: block %s", caret->block.c_str());
      if (caret->range) {
        std::fprintf(out_, " %llu-%llu", static_cast<unsigned long long>(caret->range->first),
                     static_cast<unsigned long long>(caret->range->second));
      }
      std::fprintf(out_, "\n");
      std::fflush(out_);
    }
  } else if (const auto* activity = std::get_if<collab::Activity>(&presence.content)) {
    log_line("activity: " + activity->step_label + " (" + activity->operation + ") on " +
             activity->resource_kind + " \"" + activity->resource + "\"");
    activity_ = *activity;
  }
  update_view_people();
}

void WordProcessorPeer::met(std::uint64_t route, const collab::Hello& hello) {
  // Agents are named by agent id and everything else by app id. A route that says hello again
  // replaces its entry.
  const bool agent = hello.participant_kind == "agent";
  people_[route] = {agent ? hello.agent_id : hello.app_id, agent};
  std::fprintf(out_, "joined: %s%s\n", printable(people_[route].first).c_str(),
               agent ? " (agent)" : "");
  std::fflush(out_);
  update_view_people();
}

void WordProcessorPeer::update_view_people() {
  if (options_.view == nullptr) return;
  nlohmann::json people = nlohmann::json::array();
  // This peer always lists itself first, under its own route.
  people.push_back({{"route", route_}, {"name", "the room's person (you)"}, {"agent", false}});
  for (const auto& [route, who] : people_) {
    nlohmann::json person = {{"route", route}, {"name", who.first}, {"agent", who.second}};
    // A caret appears only for routes that have sent one, with its range split into start and end.
    if (auto caret = carets_.find(route); caret != carets_.end()) {
      nlohmann::json at = {{"block", caret->second.block}};
      if (caret->second.range) {
        at["start"] = caret->second.range->first;
        at["end"] = caret->second.range->second;
      }
      person["caret"] = std::move(at);
    }
    people.push_back(std::move(person));
  }
  options_.view->set("participants", std::move(people));
  // With no activity, JSON null is sent, which replaces the last one in the view.
  options_.view->set("activity", activity_ ? nlohmann::json{{"label", activity_->step_label},
                                                            {"operation", activity_->operation},
                                                            {"resource", activity_->resource}}
                                           : nlohmann::json());
}

// Runs the desk's work, then the late edits now due, then the paragraphs the page queued, each
// added as its own commit and send.
void WordProcessorPeer::tick(const Send& send) {
  desk_.tick(send);
  deliver_late(send);
  if (options_.view == nullptr) return;
  for (const auto& text : options_.view->take_paragraphs()) add_paragraph(text, send);
}

// A paragraph a visitor of the page wrote: always a new paragraph at the end, never a command.
void WordProcessorPeer::add_paragraph(const std::string& text, const Send& send) {
  // Page paragraphs are written by the visitor actor when people are configured, and otherwise by
  // this peer's own actor.
  const auto visitor = options_.people != nullptr ? options_.people->visitor() : own_actor_;
  const auto edit = [&]() -> kelp::Result<void> {
    folio::DocMut mut(doc_, handles_);
    auto ids = folio::seeded_id_gen(doc_);
    const auto blocks =
        folio::model::materialize(doc_, handles_).value_or(std::vector<folio::model::BlockView>{});
    // Appended after the last block, or as the first block of an empty document. The text is never
    // read as a cue, unlike typed lines.
    std::optional<std::string_view> after;
    if (!blocks.empty()) after = blocks.back().id;
    KELP_ASSIGN_OR_RETURN(auto id, mut.insert_block(after, "paragraph", ids));
    return mut.splice_text(id, 0, 0, text);
  };
  (void)edit_as(visitor, edit, send);
}

bool WordProcessorPeer::edit_as(const crdt::ActorId& actor,
                                const std::function<kelp::Result<void>()>& edit, const Send& send) {
  {
    // The edit and its commit both happen inside this scope. If the edit fails, the uncommitted
    // part is rolled back and nothing is sent.
    WritingAs as(doc_, actor);
    if (auto done = edit(); !done) {
      doc_.rollback();
      return false;
    }
    folio::history::commit_stamped(doc_);
  }
  // Only the new change goes out, to every route, followed by local printing and the catalogue.
  send(collab::DocumentBytes{kWriterApp, collab::DocumentKind::kIncremental,
                             doc_.save_incremental()},
       0);
  changed(send);
  return true;
}

crdt::ActorId WordProcessorPeer::person() const {
  return options_.people != nullptr ? options_.people->person() : own_actor_;
}

// A late copy writes as an actor of its own, as another editor of the person's would.
crdt::ActorId WordProcessorPeer::late_actor() {
  // Without people configured, each late copy gets a fresh actor: "late-1", then "late-2", and so
  // on.
  if (options_.people != nullptr) return options_.people->another_person_actor();
  return crdt::ActorId::from_string("late-" + std::to_string(++late_copies_));
}

// The catalogue a route sees carries that route's caret and the record this peer was announced
// with.
word_processor::CatalogueView WordProcessorPeer::view_for(std::uint64_t route) const {
  auto view = caret_view(route);
  // The document's file actions keep to the folder of the record it is announced with.
  view.record = hello_.record;
  return view;
}

word_processor::CatalogueView WordProcessorPeer::caret_view(std::uint64_t route) const {
  auto caret = carets_.find(route);
  // With no caret, or with one on a block whose body text cannot be read, the view has no
  // position.
  if (caret == carets_.end()) return word_processor::agent_view(doc_);
  const auto& block = caret->second.block;
  auto text = folio::model::block_text(doc_, handles_, folio::model::Region::kBody, block);
  if (!text) return word_processor::agent_view(doc_);
  const auto length = kelp::scalar_count(*text);
  // The caret sits at the range's end, clamped to the block's length in scalars, or at the block's
  // end with no range. A range ending at 25 in a 10-scalar block gives 10.
  const auto offset = caret->second.range ? std::min<std::uint64_t>(caret->second.range->second, length) : length;
  return word_processor::agent_view(doc_, block, offset);
}

collab::ActionState WordProcessorPeer::perform(const collab::ActionRequest& request,
                                               std::uint64_t from, const Send& send) {
  // Each request gets a new id, failed ones too.
  const auto action_id = "wp-action-" + std::to_string(++actions_);
  // The catalogue is rebuilt per request from the requester's own view, so an action tied to the
  // caret acts at that route's caret.
  const auto resources = word_processor::catalogue(doc_, view_for(from));
  // Arguments that do not parse fail the action before anything touches the document.
  auto arguments = kelp::json::parse_untrusted(request.arguments_json);
  if (!arguments) {
    return collab::ActionState{action_id, "", collab::Failed{kelp_actions::kInvalidArguments,
                                                             "the arguments: " + arguments.error().message(),
                                                             std::nullopt, false}};
  }
  kelp_actions::executor::LocalTransport transport;
  // The action is named "resource#action" and runs under this peer's own actor, against the
  // registered kinds.
  auto done = kelp_actions::door::invoke_json(doc_, resources, request.resource_id + "#" + request.action_name,
                                              *arguments, doc_.actor(), registry_, transport);
  if (!done) {
    // Any partial edit of a failed action is rolled back, so nothing of it is saved or sent.
    doc_.rollback();
    return collab::ActionState{action_id, "", collab::Failed{done.error().code, done.error().message, std::nullopt, false}};
  }
  // Only an action that committed something is sent and printed; one that changed nothing answers
  // without sending.
  if (folio::history::commit_stamped(doc_)) {
    send(collab::DocumentBytes{kWriterApp, collab::DocumentKind::kIncremental,
                               doc_.save_incremental()},
         0);
    changed(send);
  }
  // The answer carries the invocation value and the output dumped as JSON text, or no output when
  // the action gave none.
  return collab::ActionState{action_id, done->invocation.value,
                             collab::Completed{done->output.value ? std::optional(done->output.value->dump()) : std::nullopt, {}}};
}

void WordProcessorPeer::receive(const collab::Message& message, const Send& send) {
  // Answered only for this app and this peer's record: the whole document goes to the asking
  // route, then the catalogue goes out. Other state requests are dropped here.
  if (const auto* ask = std::get_if<collab::StateRequest>(&message.body)) {
    if (ask->app_id == kWriterApp && ask->record == hello_.record) {
      send(collab::DocumentBytes{kWriterApp, collab::DocumentKind::kWhole, doc_.save()},
           message.route);
      publish(send);
    }
    return;
  }
  if (const auto* bytes = std::get_if<collab::DocumentBytes>(&message.body)) {
    return take_document(*bytes, message.route, send);
  }
  if (const auto* presence = std::get_if<collab::Presence>(&message.body)) {
    // Carets are stored per route before being shown, so later catalogue views and the participant
    // list use them.
    if (const auto* caret = std::get_if<collab::Caret>(&presence->content)) carets_[message.route] = *caret;
    return show_presence(*presence);
  }
  if (const auto* open = std::get_if<collab::OpenApplication>(&message.body)) {
    // A request to open the word processor is answered as already done; other namespaces get no
    // answer.
    if (open->ns == "word-processor") {
      send(collab::ActionAnswer{open->request_id,
                                collab::ActionState{"wp-open", "", collab::Completed{"\"already open\"", {}}}},
           message.route);
    }
    return;
  }
  // An action request for another route is dropped. Everything else, including requests for this
  // route, goes to desk_.
  if (const auto* request = std::get_if<collab::ActionRequest>(&message.body); request && request->route != route_) {
    return;
  }
  desk_.receive(message, send);
}

void WordProcessorPeer::finishing(const Send& send) {
  if (!options_.check_agent_replica) return;
  // Asks every route for the state. take_whole compares the next whole document received against
  // this one, once.
  awaiting_agent_replica_ = true;
  send(collab::StateRequest{kWriterApp, hello_.record, route_}, 0);
}

namespace {

using folio::model::BlockView;

// "PREFIX|TEXT": the first block whose text starts with PREFIX, and TEXT.
std::optional<std::pair<const BlockView*, std::string>> cue_target(const std::vector<BlockView>& blocks,
                                                                   std::string_view cue) {
  // Splits at the first bar, so TEXT may hold bars of its own, and an empty prefix matches the
  // first block. "Intro|, more" picks the first block starting with "Intro" and yields ", more".
  const auto bar = cue.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  const auto prefix = cue.substr(0, bar);
  auto it = std::ranges::find_if(blocks, [&](const BlockView& b) { return b.text.starts_with(prefix); });
  if (it == blocks.end()) return std::nullopt;
  // The pointer points into `blocks`, which must outlive the result.
  return std::pair{&*it, std::string(cue.substr(bar + 1))};
}

}  // namespace

// What a line typed on standard input does to the document: a new paragraph, or one of the
// cues a person working beside the agent would give ("/type", and for tests "/append",
// "/bullet-after", "/paragraph-after" and "/remove-tables"; "/flood N" is handled before).
kelp::Result<void> WordProcessorPeer::edit_for(crdt::Document& doc, const std::string& line) {
  // Works on `doc`, which is either this peer's document or a late copy, using this peer's
  // handles. Cues are matched first; any other line becomes a paragraph, including an unknown
  // slash command or "/type" with no space.
  folio::DocMut mut(doc, handles_);
  auto ids = folio::seeded_id_gen(doc);
  auto blocks = folio::model::materialize(doc, handles_).value_or(std::vector<BlockView>{});
  // A cue that finds no block fails with kNotFound, which edit_as turns into a rollback.
  const auto not_found = kelp::fail(kelp::ErrorCode::kNotFound, "no block for that cue");
  if (line.starts_with("/type ")) {
    // Typing into the first paragraph, as a person working beside the agent.
    auto first = std::ranges::find(blocks, "paragraph", &BlockView::kind);
    if (first == blocks.end()) return not_found;
    const auto text = mut.text_obj(first->id);
    if (!text) return std::unexpected(text.error());
    // "/type hello" adds "hello" at the end of the first paragraph's text, using the text object's
    // length as the offset.
    return mut.splice_text(first->id, doc.length(*text).value_or(0), 0, line.substr(6));
  }
  if (line.starts_with("/append ")) {
    // Typing at the end of the block that starts with PREFIX.
    auto target = cue_target(blocks, std::string_view(line).substr(8));
    if (!target) return not_found;
    // The offset is the block's length in scalars, so text with multi-byte characters still lands
    // at its end.
    return mut.splice_text(target->first->id, kelp::scalar_count(target->first->text), 0, target->second);
  }
  // The two cues differ only in the kind of block inserted after the target.
  for (const auto& [cue, kind] : {std::pair{std::string_view("/bullet-after "), "list_item"},
                                  std::pair{std::string_view("/paragraph-after "), "paragraph"}}) {
    if (!line.starts_with(cue)) continue;
    // A new block right after the block that starts with PREFIX.
    auto target = cue_target(blocks, std::string_view(line).substr(cue.size()));
    if (!target) return not_found;
    auto id = mut.insert_block(target->first->id, kind, ids);
    if (!id) return std::unexpected(id.error());
    return mut.splice_text(*id, 0, 0, target->second);
  }
  // Only cell blocks are removed. With none present, the cue fails and nothing is committed.
  if (line == "/remove-tables") {
    // Deleting every table, as a person undoing what the agent started.
    bool removed = false;
    for (const auto& b : blocks) {
      if (b.kind != "cell") continue;
      KELP_TRY(mut.tombstone_block_in(folio::model::Region::kBody, b.id));
      removed = true;
    }
    return removed ? kelp::Result<void>{} : not_found;
  }
  std::optional<std::string_view> after;
  if (!blocks.empty()) after = blocks.back().id;
  auto id = mut.insert_block(after, "paragraph", ids);
  if (!id) return std::unexpected(id.error());
  return mut.splice_text(*id, 0, 0, line);
}

bool WordProcessorPeer::typed(const std::string& line, const Send& send) {
  // A chat's line is left to the caller, which learns of it from the false return.
  if (channel_line(line)) return false;  // a chat's line, never the document's
  if (line.starts_with("/flood ")) {
    // A burst of whole-document copies to everyone, as a busy room sends when people join: a
    // participant that stops reading meanwhile is dropped by the room.
    const auto copies = std::strtoul(line.c_str() + 7, nullptr, 10);
    const auto whole = doc_.save();
    for (unsigned long i = 0; i < copies && i < 100'000; ++i) {
      send(collab::DocumentBytes{kWriterApp, collab::DocumentKind::kWhole, whole}, 0);
    }
    return true;
  }
  // late_cue yields nothing for other lines, an error for a malformed cue, or a cue to hold.
  if (const auto late = late_cue(line)) {
    if (*late) {
      hold_late(**late);
    } else {
      std::fprintf(stderr, "kelp-room: %s\n", late->error().message().c_str());
    }
    return true;
  }
  // Typed edits are written as the room's person.
  const auto edit = [&] { return edit_for(doc_, line); };
  (void)edit_as(person(), edit, send);
  return true;
}

void WordProcessorPeer::hold_late(const LateCue& late) {
  // The cue is applied to a copy of the document under a separate actor and kept by late_ until
  // due releases it. A failure to hold is only reported.
  auto held = late_.hold(
      doc_, [&](crdt::Document& copy) { return edit_for(copy, late.cue); }, late.after,
      LateEdits::Clock::now(), late_actor());
  if (!held) {
    std::fprintf(stderr, "kelp-room: /late: %s\n", held.error().message().c_str());
  }
}

// A late change lands as any peer's would: taken into the document and sent to everyone.
void WordProcessorPeer::deliver_late(const Send& send) {
  // Each due change is loaded like a peer's. One that fails is reported and skipped without being
  // sent; each one that applies is sent to everyone and printed.
  for (auto& change : late_.due(LateEdits::Clock::now())) {
    if (auto taken = doc_.load_incremental(crdt::ByteView(change)); !taken) {
      std::fprintf(stderr, "kelp-room: a late change did not apply: %s\n",
                   taken.error().message().c_str());
      continue;
    }
    send(collab::DocumentBytes{kWriterApp, collab::DocumentKind::kIncremental, std::move(change)},
         0);
    changed(send);
  }
}

}  // namespace kelp_room
