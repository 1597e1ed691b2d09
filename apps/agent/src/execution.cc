// Carrying out a plan: whole refusals, recipes, operations, replies in place of the instruction,
// the removal of a done instruction, and the recording of the run.
#include "apps/agent/src/execution.h"

#include <algorithm>

#include "apps/agent/src/instruction.h"
#include "apps/agent/src/log_targets.h"
#include "apps/agent/src/main_document.h"
#include "apps/agent/src/recipes.h"
#include "apps/agent/src/replies.h"
#include "apps/agent/src/suggest.h"
#include "apps/word-processor/src/apply.h"
#include "apps/word-processor/src/debug_text.h"
#include "runtime/base/log.h"
#include "runtime/base/text.h"
#include "runtime/base/unicode.h"
#include "runtime/folio/history.h"

namespace kelp_agent {

using kelp::ErrorCode;
using kelp::Result;
namespace act = word_processor::act;
namespace collab = kelp::collab;
namespace log = kelp::log;
namespace history = folio::history;

namespace {

bool is_opening(const plan::Step& step) {
  const auto* op = std::get_if<plan::OperationStep>(&step);
  return op != nullptr && opened_namespace(op->id).has_value();
}

std::string label_of(const word_processor::WordProcessorAction& action) {
  if (const auto* a = std::get_if<act::SpliceText>(&action)) {
    return "splice text (+" + std::to_string(kelp::scalar_count(a->ins)) + " -" +
           std::to_string(a->del) + ")";
  }
  if (const auto* a = std::get_if<act::SetParagraphStyle>(&action)) return "set style " + a->kind;
  if (const auto* a = std::get_if<act::InsertTable>(&action)) {
    return "insert table " + std::to_string(a->rows) + "x" + std::to_string(a->cols);
  }
  if (std::holds_alternative<act::InsertParagraph>(action)) return "insert paragraph";
  if (const auto* a = std::get_if<act::RemoveBlocks>(&action)) {
    return "remove " + std::to_string(a->blocks.size()) + " block(s)";
  }
  return word_processor::debug_text(action);
}

// The block an action edits, for the caret and the log.
std::string target_block(const word_processor::WordProcessorAction& action) {
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (requires { a.block; }) {
          return a.block;
        } else if constexpr (requires { a.after; }) {
          return a.after;
        } else if constexpr (requires { a.blocks; }) {
          if constexpr (std::is_same_v<std::decay_t<decltype(a.blocks)>,
                                       std::vector<std::string>>) {
            return a.blocks.empty() ? std::string() : a.blocks.front();
          } else {
            return std::string();
          }
        } else if constexpr (requires { a.start_block; }) {
          return a.start_block;
        } else {
          (void)sizeof(A);
          return std::string();
        }
      },
      action);
}

// The body's live blocks in order (none when the document cannot be read).
std::vector<std::string> live_body(const crdt::Document& doc) {
  auto h = folio::model::open(doc);
  if (!h) return {};
  return folio::model::blocks_in_order(doc, *h, folio::model::Region::kBody)
      .value_or(std::vector<std::string>{});
}

std::optional<std::string> message_of(const Replica& replica) {
  if (!replica.commit_message) return std::nullopt;
  return replica.commit_message->change_message();
}

}  // namespace

Execution::Execution(const SessionOptions& options, const Applications& apps,
                     RoomReplicas& replicas, BrokerSteps& broker, RemovalWatch& removals, Loop loop)
    : options_(options),
      replicas_(replicas),
      broker_(broker),
      watch_(removals),
      registry_(kelp_actions::registry::ActionRegistry::new_registry()),
      loop_(std::move(loop)) {
  for (const auto& app : apps) {
    if (app.register_kinds) app.register_kinds(registry_);
  }
}

kelp_actions::context::ActionContext Execution::run_context() const {
  kelp_actions::context::ActionContext context;
  context.app = kelp_actions::context::ActionApp{options_.app, "Agent"};
  context.resource = kelp_actions::context::ActionResource{
      options_.record.value_or("active document"), "document", "Agent task"};
  context.purpose = "Agent task";
  const auto run_id = pending_run_ ? pending_run_->id : std::string();
  context.group = kelp_actions::context::ActionGroup{run_id, "agent-run", "agent-run"};
  if (pending_run_ && pending_run_->assigner)
    context.with_facet("assigned-by", *pending_run_->assigner);
  return context;
}

Result<void> Execution::pace() {
  KELP_TRY(loop_.take_in(options_.pace.to_chrono()));
  return look_for_stop();
}

// A paragraph that arrived during the run (the run never read it) and says "stop" to this agent.
Result<void> Execution::look_for_stop() {
  if (!pending_run_ || stop_block_) return {};
  KELP_ASSIGN_OR_RETURN(auto blocks, main_blocks(replicas_));
  for (const auto& block : blocks) {
    if (block.kind != "paragraph" || run_source_.read(block.id)) continue;
    const auto said = addressed_instruction(block.text, options_.name);
    if (!said || !is_stop_command(*said)) continue;
    if (loop_.may_stop && !loop_.may_stop(block.id)) continue;
    kSession.info("asked to stop; ending the run after the step in hand", log::field("block", block.id),
                  log::field("done", steps_done_));
    stop_block_ = block.id;
    return {};
  }
  return {};
}

void Execution::expect_steps(std::size_t actions) {
  // The recipe was counted as one step when the run began.
  steps_expected_ += actions > 0 ? actions - 1 : 0;
}

Result<void> Execution::end_stopped_run(const std::string& anchor) {
  const auto done = steps_done_;
  const auto expected = std::max(steps_expected_, done);
  if (stop_block_) {
    KELP_ASSIGN_OR_RETURN(auto removed, apply_action(act::RemoveBlocks{{*stop_block_}}, Then::kGoOn));
    if (removed.refused()) {
      kSession.warn("the stop paragraph could not be removed: " + removed.why,
                    log::field("block", *stop_block_));
    }
  }
  if (pending_run_) {
    pending_run_->decision += "; stopped after " + std::to_string(done) + " of " +
                              std::to_string(expected) + " steps";
  }
  return reply(anchor, options_.name + ": I stopped after " + std::to_string(done) + " of " +
                           std::to_string(expected) + " steps.");
}

Result<void> Execution::answer_only(const std::string& anchor, const std::string& text) {
  run_source_ = RunSource();
  return reply(anchor, text);
}

Result<void> Execution::remove_paragraph(const std::string& anchor) {
  run_source_ = RunSource();
  KELP_ASSIGN_OR_RETURN(auto removed, apply_action(act::RemoveBlocks{{anchor}}, Then::kGoOn));
  if (removed.refused()) {
    kSession.warn("the paragraph could not be removed: " + removed.why,
                  log::field("block", anchor));
  }
  return {};
}

Result<void> Execution::answer_below(const std::string& anchor, const std::string& text) {
  run_source_ = RunSource();
  KELP_ASSIGN_OR_RETURN(auto blocks, main_blocks(replicas_));
  auto at = std::ranges::find(blocks, anchor, &folio::model::BlockView::id);
  if (at == blocks.end()) return {};
  if (auto next = std::next(at); next != blocks.end() && next->text == text) return {};
  KELP_ASSIGN_OR_RETURN(auto applied, apply_action(act::InsertParagraph{anchor, text}));
  if (applied.refused()) {
    kSession.warn("the answer was refused: " + applied.why, log::field("block", anchor));
  }
  return {};
}

Result<void> Execution::begin_run(PendingRun run, std::size_t steps) {
  pending_run_ = std::move(run);
  performed_.clear();
  previous_output_.reset();
  kept_.clear();
  steps_done_ = 0;
  steps_expected_ = steps;
  stop_block_.reset();
  auto* main = replicas_.main();
  if (main == nullptr) return kelp::fail(ErrorCode::kNotFound, "no document");
  main->commit_message = run_context();
  KELP_ASSIGN_OR_RETURN(auto read, main_blocks(replicas_));
  run_source_ = RunSource(read);
  return {};
}

Result<void> Execution::carry_out(PendingRun run, const std::vector<plan::Step>& steps,
                                  const std::string& anchor) {
  run.suggestions = options_.suggest;
  KELP_TRY(begin_run(std::move(run), steps.size()));
  for (const auto& step : steps) {
    if (is_opening(step)) break;
    if (const auto* text = std::get_if<plan::TextStep>(&step)) {
      kSession.warn("refused a sequence whole; nothing was touched", log::field("what", text->text),
                    log::field("steps", steps.size()));
      KELP_TRY(reply(anchor, options_.name + ": I can't \"" + text->text +
                                 "\", so I haven't done any of it."));
      return finish_run();
    }
  }
  KELP_ASSIGN_OR_RETURN(auto flow, run_steps(steps, anchor, true));
  if (flow == Flow::kContinue) KELP_TRY(close_instruction(anchor));
  if (flow == Flow::kStopped) KELP_TRY(end_stopped_run(anchor));
  return finish_run();
}

// Runs the steps in order until one finishes the run. What the plan could not name (a text step)
// is answered, unless an application was opened before it: then, once, the text is planned again
// against what the opened application publishes.
Result<Execution::Flow> Execution::run_steps(const std::vector<plan::Step>& steps,
                                         const std::string& anchor, bool may_plan_again) {
  std::optional<std::string> opened;
  for (const auto& step : steps) {
    Flow flow = Flow::kContinue;
    if (const auto* recipe = std::get_if<plan::RecipeStep>(&step)) {
      KELP_ASSIGN_OR_RETURN(flow, run_recipe(recipe->recipe, anchor));
    } else if (const auto* op = std::get_if<plan::OperationStep>(&step)) {
      KELP_ASSIGN_OR_RETURN(flow, run_operation(*op, anchor));
      if (flow == Flow::kContinue) {
        if (auto ns = opened_namespace(op->id)) opened = std::move(ns);
      }
    } else if (const auto& text = std::get<plan::TextStep>(step).text; opened && may_plan_again) {
      return plan_again_after_open(*opened, text, anchor);
    } else {
      KELP_TRY(reply(anchor, options_.name + ": I can't \"" + text + "\"."));
      flow = Flow::kFinished;
    }
    if (flow != Flow::kContinue) return flow;
    if (stop_block_) return Flow::kStopped;
  }
  return Flow::kContinue;
}

Result<Execution::Flow> Execution::plan_again_after_open(const std::string& ns, const std::string& text,
                                                     const std::string& anchor) {
  KELP_TRY(wait_for_application(ns));
  const Instruction rest{anchor, 0, kelp::unicode::folded(text), text, text};
  auto planned = loop_.plan(rest);
  kSession.info("planned the rest after opening " + ns, log::field("asked", rest.text),
                log::field("decision", planned.decision), log::field("steps", planned.steps.size()),
                log::field("decided_by", planned.by_model ? "model" : "keywords"));
  if (planned.answer) {
    KELP_TRY(reply(anchor, *planned.answer));
    return Flow::kFinished;
  }
  return run_steps(planned.steps, anchor, false);
}

Result<void> Execution::close_instruction(const std::string& anchor) {
  KELP_TRY(loop_.take_in(std::chrono::nanoseconds::zero()));
  KELP_TRY(bring_back_in_run());
  if (!kept_.empty()) {
    std::string answer = options_.name + ":";
    for (const auto& sentence : kept_) answer += " " + sentence;
    return reply(anchor, answer);
  }
  KELP_TRY(loop_.take_in(std::chrono::nanoseconds::zero()));
  KELP_ASSIGN_OR_RETURN(auto blocks, main_blocks(replicas_));
  auto at = std::ranges::find(blocks, anchor, &folio::model::BlockView::id);
  if (at == blocks.end()) return {};
  if (run_source_.edited(*at)) {
    // Their words stay; the answer after them says what was done.
    kSession.warn("the instruction was edited while the agent worked, so it was kept",
                  log::field("block", anchor));
    const auto asked = pending_run_ ? in_quotes(pending_run_->instruction) : std::string("it");
    return reply(anchor, options_.name + ": I did " + asked +
                             "; you changed the instruction while I worked, so I left it as you "
                             "wrote it.");
  }
  KELP_ASSIGN_OR_RETURN(auto removed, apply_action(act::RemoveBlocks{{anchor}}));
  (void)removed;
  return {};
}

Result<Execution::Flow> Execution::fail_step(const std::string& anchor, const std::string& failure) {
  KELP_TRY(reply(anchor, options_.name + ": " + failure));
  return Flow::kFinished;
}

Result<Execution::Flow> Execution::could_not(const std::string& anchor, const std::string& reason) {
  return fail_step(anchor, "I couldn't do that - " + reason);
}

Result<Execution::Applied> Execution::apply_action(const word_processor::WordProcessorAction& action,
                                               Then then) {
  const auto label = label_of(action);
  CaretRange caret;
  if (const auto* splice = std::get_if<act::SpliceText>(&action)) {
    caret = std::pair{splice->at, splice->at + kelp::scalar_count(splice->ins)};
  }
  return apply_edit(
      label, target_block(action),
      [&](crdt::Document& doc) -> Result<void> {
        auto applied = word_processor::apply_action(doc, action);
        if (applied) return {};
        kApply.warn("refused: " + applied.error().message, log::field("action", label),
                    log::field("code", applied.error().code));
        return kelp::fail(ErrorCode::kInvalidArgument, applied.error().message);
      },
      then, caret);
}

Result<Execution::Applied> Execution::apply_edit(const std::string& label, const std::string& block,
                                                 const Edit& edit, Then then, CaretRange caret,
                                                 Owner owner) {
  KELP_TRY(broker_.client().send(collab::Presence{collab::Activity{
      "word-processor.edit", "Word Processor", label, options_.record.value_or("Open document"),
      kelp_actions::outcome::InvocationId::new_id().value, "word_processor.document"}}));
  KELP_TRY(broker_.client().send(collab::Presence{collab::Caret{block, std::nullopt}}));
  auto* main = replicas_.main();
  if (main == nullptr) return kelp::fail(ErrorCode::kNotFound, "no document yet");
  auto& doc = main->document;
  doc.set_actor(main->actor);
  const auto heads = doc.heads();
  const auto entry = newest_history_entry(doc);
  const auto live_before = live_body(doc);
  const bool run_step = pending_run_ && owner == Owner::kRun;
  if (auto applied = run_step && pending_run_->suggestions ? suggested(edit, doc) : edit(doc);
      !applied) {
    // Whatever the edit refused or failed, nothing of the step stays: its open transaction is
    // dropped before anything is committed or published, and the person is told.
    doc.rollback();
    return Applied{Applied::Outcome::kRefused, applied.error().message()};
  }
  if (doc.pending_ops() > 0) {
    history::commit_stamped_with_message(doc, message_of(*main));
  } else if (doc.heads() != heads) {
    kApply.warn(
        "this action closed its own transaction before the commit could be stamped, so its "
        "change carries no wall clock",
        log::field("action", label));
  }
  const bool changed = doc.heads() != heads;
  if (changed) {
    KELP_TRY(publish_edit(label, block, caret, entry, owner));
    note_removals(doc, live_before);
  } else {
    kApply.warn(label + " changed nothing", log::field("block", block));
  }
  if (then == Then::kPace) KELP_TRY(pace());
  if (!changed) return Applied{Applied::Outcome::kNoChange, kNoChangeText};
  return Applied{};
}

// Sends the edit just committed to the room, shows the caret on what it wrote, and counts it as
// a step of the run in hand when it is the run's.
Result<void> Execution::publish_edit(const std::string& label, const std::string& block,
                                     CaretRange caret,
                                     const std::optional<crdt::ChangeHash>& entry_before,
                                     Owner owner) {
  auto* main = replicas_.main();
  auto& doc = main->document;
  KELP_TRY(broker_.client().send(collab::DocumentBytes{
      main->app->id, collab::DocumentKind::kIncremental, doc.save_incremental()}));
  if (caret) KELP_TRY(broker_.client().send(collab::Presence{collab::Caret{block, *caret}}));
  kApply.info("applied " + label, log::field("block", block));
  if (!pending_run_ || owner != Owner::kRun) return {};
  if (!stop_block_) ++steps_done_;
  const auto now = newest_history_entry(doc);
  if (now && now != entry_before) {
    pending_run_->steps.push_back({options_.app, options_.record.value_or(""), label,
                                   kelp_ui::history_source::entry_id_from_hash(*now)});
  }
  return {};
}

// The blocks an edit of the agent's removed are watched from this moment, as they held then.
void Execution::note_removals(const crdt::Document& doc, const std::vector<std::string>& before) {
  const auto after = live_body(doc);
  const std::set<std::string> still(after.begin(), after.end());
  std::vector<std::string> gone;
  for (const auto& id : before) {
    if (!still.contains(id)) gone.push_back(id);
  }
  if (gone.empty()) return;
  if (auto h = folio::model::open(doc)) watch_.removed(doc, *h, gone);
}

Result<void> Execution::suggested(const Edit& edit, crdt::Document& doc) {
  KELP_ASSIGN_OR_RETURN(auto handles, folio::model::open(doc));
  KELP_ASSIGN_OR_RETURN(auto before, suggest::before_edit(doc, handles));
  KELP_TRY(edit(doc));
  return suggest::as_suggestions(doc, handles, before, replicas_.main()->actor.to_hex(),
                                 pending_run_->id, options_.name);
}

Result<void> Execution::reply(const std::string& anchor, const std::string& text) {
  KELP_ASSIGN_OR_RETURN(auto blocks, main_blocks(replicas_));
  auto at = std::ranges::find(blocks, anchor, &folio::model::BlockView::id);
  if (at == blocks.end()) {
    kSession.warn("the instruction paragraph is gone, so the reply was not written",
                  log::field("block", anchor), log::field("reply", text));
    return {};
  }
  // The answer takes the instruction's place, unless a person edited the instruction while the
  // agent worked: then their words stay, and the answer follows them.
  const word_processor::WordProcessorAction answer =
      run_source_.edited(*at)
          ? word_processor::WordProcessorAction(act::InsertParagraph{anchor, text})
          : act::SpliceText{word_processor::Region::kBody, anchor, 0, kelp::scalar_count(at->text),
                            text};
  KELP_ASSIGN_OR_RETURN(auto applied, apply_action(answer));
  if (applied.refused()) {
    kSession.warn("the reply was refused: " + applied.why, log::field("block", anchor));
  }
  return {};
}

Result<void> Execution::finish_run() {
  auto run = std::move(pending_run_);
  pending_run_.reset();
  run_source_ = RunSource();
  for (auto& [kind, replica] : replicas_.others()) replica.commit_message.reset();
  auto* main = replicas_.main();
  if (!run || main == nullptr) return {};
  main->commit_message.reset();
  auto& doc = main->document;
  std::optional<std::string> recorded;
  if (!run->steps.empty()) {
    recorded = kelp_ui::history_source::runs::record_run_with_details(
        doc, run->instruction, main->actor.to_hex(), run->assigner, run->instruction, run->decision,
        run->steps);
  }
  if (recorded && run->suggestions) {
    if (auto noted =
            kelp_ui::history_source::runs::set_run_field(doc, *recorded, "suggested", run->id);
        !noted) {
      kSession.warn("the run could not be marked as suggested: " + noted.error().message());
    }
  }
  // An undo marks the run it took back even when nothing was left to take back, so that the
  // next undo goes to the run before.
  if (run->undoes) {
    if (auto linked =
            kelp_ui::history_source::runs::link_undo(doc, *run->undoes, recorded.value_or(run->id));
        !linked) {
      kSession.warn("the undo could not be linked to its run: " + linked.error().message(),
                    log::field("run", *run->undoes));
    }
  }
  if (doc.pending_ops() == 0) return {};
  history::commit_stamped(doc);
  auto bytes = doc.save_incremental();
  if (bytes.empty()) return {};
  return broker_.client().send(
      collab::DocumentBytes{main->app->id, collab::DocumentKind::kIncremental, std::move(bytes)});
}

}  // namespace kelp_agent
