// The session's dealings with the people in the room: whose paragraph is an instruction, with
// whose rights a run acts, what a model's plan may do on the person's words, and who may take a
// run back or stop it.
#include <algorithm>

#include "apps/agent/src/keyword_plan.h"
#include "apps/agent/src/log_targets.h"
#include "apps/agent/src/main_document.h"
#include "apps/agent/src/replies.h"
#include "apps/agent/src/session.h"
#include "runtime/base/log.h"
#include "runtime/folio/model.h"

namespace kelp_agent {

using kelp::Result;
namespace log = kelp::log;

namespace {

// Any step other than a text step acts on something. A plan made only of text steps writes words
// and nothing else.
bool acts(const plan::Step& step) { return !std::holds_alternative<plan::TextStep>(step); }

// Two attested requesters match by their names. Otherwise it is enough that any actor of `a` is
// one that `b` wrote as.
bool same_people(const Requester& a, const Requester& b) {
  if (a.attested && b.attested) return a.names == b.names;
  return std::ranges::any_of(a.actors, [&](const std::string& actor) { return b.wrote_as(actor); });
}

}  // namespace

void Session::take_roster(const kelp::collab::Roster& roster) {
  // Only the first roster is logged at info; later changes are logged at debug.
  const bool first = members_.update(roster);
  if (first) {
    kSession.info("the room names its members; instructions are taken from people only",
                  log::field("members", roster.members.size()));
  } else {
    kSession.debug("the room's members changed", log::field("members", roster.members.size()));
  }
}

// An unreadable attribution leaves `actors` empty, and Members judges that empty list. The warning
// about an unattested room is logged once per session.
std::variant<Requester, NotFromPeople> Session::requester_of(const std::string& block) {
  std::vector<crdt::ActorId> actors;
  const auto& main = *replicas_.main();
  if (auto handles = folio::model::open(main.document)) {
    auto found = folio::model::block_attribution(main.document, *handles,
                                                 folio::model::Region::kBody, block);
    if (found) actors = std::move(*found);
  }
  if (!members_.attested() && !told_unattested_) {
    told_unattested_ = true;
    kSession.warn(
        "the room does not name its members, so I cannot tell people from agents and "
        "applications: anyone who writes may instruct me");
  }
  return members_.judge(actors);
}

Result<bool> Session::turn_away(const Instruction& instruction, const NotFromPeople& why) {
  // Marked handled first, so the same paragraph is never judged again, whether or not it gets a
  // reply.
  gate_.mark_handled(instruction.block);
  // Paragraphs written by agents get no reply and return false. Every other reason gets an answer
  // written below the paragraph.
  if (why.why == NotFromPeople::Why::kAgent) {
    kSession.info("left alone a paragraph an agent wrote: agents do not instruct me",
                  log::field("block", instruction.block), log::field("agent", why.who));
    return false;
  }
  kSession.warn("not an instruction: no person in the room may ask for it",
                log::field("block", instruction.block), log::field("written_by", why.who));
  // This default text covers any reason other than kNotAllowed and kUnattested.
  std::string answer = options_.name + ": I only take instructions from people in this room.";
  if (why.why == NotFromPeople::Why::kNotAllowed) {
    answer =
        options_.name + ": I only take instructions from " + listed_names(options_.allowed) + ".";
  } else if (why.why == NotFromPeople::Why::kUnattested) {
    answer = options_.name +
             ": I can't tell who wrote this: the room does not say who is in it, so I take no "
             "instructions.";
  }
  look_again_ = true;
  KELP_TRY(execution_.answer_below(instruction.block, answer));
  return true;
}

kelp_ui::permissions::PermissionContext Session::requester_permissions() const {
  // Without a requester, plans use the agent's own rights. With one, acting_for combines the
  // agent's rights with the requester's permission.
  if (!requester_) return options_.permissions;
  return acting_for(options_.permissions, requester_->permission);
}

// A plan made with the requester's rights that cannot do what was asked, where the agent's own
// rights would have: the answer says it is their rights that fall short.
std::optional<std::string> Session::beyond_rights(const Planned& planned,
                                                  const Instruction& instruction) {
  // Only an attested requester who may not write is checked. Any recipe step counts as needing
  // more, since recipes write the document.
  if (!requester_ || !requester_->attested || requester_->may_write()) return std::nullopt;
  // The agent's recipes write the document.
  bool needs_more = std::ranges::any_of(planned.steps, [](const plan::Step& step) {
    return std::holds_alternative<plan::RecipeStep>(step);
  });
  // When the plan only writes text, the keyword planner is run against the full catalogue under
  // the agent's own rights. If that plan would act, the requester's rights are what held the real
  // plan back.
  if (!needs_more && std::ranges::none_of(planned.steps, acts)) {
    const auto full =
        live_catalogue(broker_entries(broker_.catalogue()),
                       local_catalogue(replicas_, options_.permissions,
                                       agent_caret(replicas_, instruction.block), options_.record),
                       options_.permissions);
    needs_more =
        std::ranges::any_of(plan::plan_by_keywords(instruction.as_written, full, true), acts);
  }
  if (!needs_more) return std::nullopt;
  kSession.info("the ask needs more rights than the person who asked has",
                log::field("block", instruction.block), log::field("asked_by", requester_->named()),
                log::field("permission", kelp_actions::render(requester_->permission)));
  // The reply says "comment on" for kComment permission and "read" for anything else.
  const bool comments = requester_->permission == kelp_actions::Permission::kComment;
  return options_.name + ": I can't do that for you: you may only " +
         (comments ? "comment on" : "read") + " this document.";
}

// Maps each app namespace to the names it is called by, plus its noun with any leading "the "
// removed, so "the board" becomes "board".
std::map<std::string, std::vector<std::string>> Session::app_words() const {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& app : replicas_.apps()) {
    auto& words = out[app.ns];
    words = app.called;
    words.push_back(app.noun.starts_with("the ") ? app.noun.substr(4) : app.noun);
  }
  return out;
}

void Session::hold_to_the_ask(Planned& planned, const std::string& block) {
  // Only a model's plan that has no answer yet is held to the person's words.
  if (!planned.by_model || planned.answer || replicas_.main() == nullptr) return;
  const auto& main_ns = replicas_.main()->app->ns;
  const auto words = app_words();
  const auto verdict = guard::check(planned.steps, {asked_, main_ns, words, planned.catalogue});
  if (const auto* refused = std::get_if<guard::Refused>(&verdict)) {
    kSession.warn("refused a plan: " + refused->reason, log::field("asked", asked_));
    planned.answer =
        options_.name + ": I couldn't do that - kelp.invalid_arguments: " + refused->reason + ".";
    return;
  }
  const auto* held = std::get_if<guard::PutToPerson>(&verdict);
  if (held == nullptr) return;
  // Suggestions in the document are themselves put to people: they accept or reject them.
  const bool all_suggested = std::ranges::all_of(held->held, [&](const auto& h) {
    const auto* op = std::get_if<plan::OperationStep>(&planned.steps[h.step]);
    if (op == nullptr) return true;
    const auto entry = std::ranges::find(planned.catalogue, op->id, &CatalogueEntry::id);
    return entry != planned.catalogue.end() && entry->ns == main_ns;
  });
  if (options_.suggest && all_suggested) return;
  kSession.info("put a plan to the person who asked: it does more than they asked for",
                log::field("asked", asked_), log::field("held", held->held.size()));
  planned.answer = guard::question(*held, options_.name);
  // The stored copy has its answer cleared, so a later yes carries out the steps instead of asking
  // again. A missing requester is stored as an empty Requester.
  question_ = Question{requester_.value_or(Requester{}), asked_, block, planned};
  question_->planned.answer.reset();
}

Result<bool> Session::answer_question(const Instruction& instruction, bool yes) {
  const auto& anchor = instruction.block;
  if (!question_) {
    KELP_TRY(execution_.answer_only(anchor, options_.name + ": I have asked nothing to answer."));
    return true;
  }
  // `requester_` was set by look_for_instruction before it routed here. A mismatch leaves the
  // question pending for the people it was put to.
  if (!same_people(question_->requester, *requester_)) {
    const auto who = question_->requester.named();
    KELP_TRY(execution_.answer_only(
        anchor, options_.name + ": only " + (who.empty() ? "the person who asked" : who) +
                    " may answer my question about " + in_quotes(question_->instruction) + "."));
    return true;
  }
  // The question is taken out before the yes or no is acted on, so either reply uses it up.
  auto question = std::move(*question_);
  question_.reset();
  if (!yes) {
    KELP_TRY(execution_.answer_only(
        anchor, options_.name + ": all right, I left " + in_quotes(question.instruction) + "."));
    return true;
  }
  asked_ = question.instruction;
  kSession.info("the person said yes to a plan put to them", log::field("asked", asked_));
  // The run works where it was asked for (what it reads, such as the bullets above, is there),
  // in the paragraph that holds the question; the yes has done its part.
  KELP_ASSIGN_OR_RETURN(auto blocks, main_blocks(replicas_));
  std::string at = anchor;
  // If the question's paragraph still exists, the yes paragraph is removed and the run works at
  // the question's paragraph; otherwise it works at the yes.
  if (std::ranges::find(blocks, question.block, &folio::model::BlockView::id) != blocks.end()) {
    KELP_TRY(execution_.remove_paragraph(anchor));
    at = question.block;
  }
  PendingRun run{"agent-run:" + at,
                 question.instruction,
                 question.planned.decision + " (confirmed by its requester)",
                 {},
                 assigner(instruction)};
  KELP_TRY(execution_.carry_out(std::move(run), question.planned.steps, at));
  return true;
}

// Only a person with write rights, as judged from the block's authors, may stop a run.
bool Session::may_stop(const std::string& block) {
  const auto asker = requester_of(block);
  const auto* person = std::get_if<Requester>(&asker);
  return person != nullptr && person->may_write();
}

std::optional<std::string> Session::may_not_settle(const RecordedRun& run,
                                                   std::string_view verb) const {
  // No restriction applies without an attested requester, or for an admin. The person who assigned
  // the run may always settle it.
  if (!requester_ || !requester_->attested || requester_->is_admin()) return std::nullopt;
  if (run.assigner && requester_->wrote_as(*run.assigner)) return std::nullopt;
  const auto who = run.assigner ? members_.name_of(*run.assigner) : std::nullopt;
  const auto what = in_quotes(run.instruction);
  const std::string asker =
      who ? *who + ", who asked for " + what + "," : "the person who asked for " + what + ",";
  // For example, the verb "accept" gives "accept its suggestions", while "undo" gives "undo it".
  const std::string action = verb == "undo" ? "undo it" : std::string(verb) + " its suggestions";
  return options_.name + ": only " + asker + " or an admin may " + action + ".";
}

}  // namespace kelp_agent
