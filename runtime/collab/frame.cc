/*
 * Converts collaboration messages to and from Cap'n Proto flat-array frames. On the way out,
 * encode_frame fills a wire::Frame with write_body, which selects the union member matching the
 * Body alternative and hands nested parts to the contract, operation, state, outcome,
 * task-activity and roster writers; it then serialises the frame behind its segment table. On the
 * way in, frame_size reads only the segment table to learn whether a whole frame is buffered and
 * whether it is within the limits, and decode_frame then reads the frame through read_body and
 * mirror-image read helpers. The read helpers throw Malformed for any enumerant or union member
 * they do not know, and decode_frame turns that, and any kj::Exception from the reader, into a
 * kMalformed error.
 */
#include "runtime/collab/frame.h"

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <kj/exception.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "runtime/base/json.h"
#include "runtime/collab/wire.capnp.h"

namespace kelp::collab {
namespace {

namespace acts = kelp_actions;
using acts::params::ActionParam;
using acts::params::ParamKind;

// --- Writing ---

template <typename B>
void set_optional(B builder, const std::optional<std::string>& value) {
  // An empty optional selects the None member, so optional_text on the reading side gives back
  // nullopt rather than an empty string.
  if (value) {
    builder.setSome(*value);
  } else {
    builder.setNone();
  }
}

// Enums are cast across by numeric value, so the acts and wire enumerants must share numbering;
// the reader checks the same values with hard-coded counts in checked_enum.
void write_contract(wire::Contract::Builder b, const acts::Contract& c) {
  b.setPermission(static_cast<wire::Permission>(c.permission));
  b.setRisk(static_cast<wire::Risk>(c.risk));
  b.setRetry(static_cast<wire::Retry>(c.retry));
  b.setReversible(c.reversible);
  auto conf = b.initConfirmation();
  if (std::holds_alternative<acts::ConfirmNone>(c.confirmation)) conf.setNone();
  if (std::holds_alternative<acts::Confirm>(c.confirmation)) conf.setConfirm();
  if (const auto* p = std::get_if<acts::ConfirmPhrase>(&c.confirmation)) conf.setPhrase(p->phrase);
  auto exec = b.initExecution();
  if (std::holds_alternative<acts::Immediate>(c.execution)) exec.setImmediate();
  if (const auto* bg = std::get_if<acts::Background>(&c.execution)) exec.setBackground(bg->cancellable);
  if (const auto* s = std::get_if<acts::Streaming>(&c.execution)) {
    auto g = exec.initStreaming();
    g.setCancellable(s->cancellable);
    // The item schema travels as JSON text and is re-parsed on the reading side by parse_json,
    // which rejects it as malformed if it does not parse.
    g.setItemSchemaJson(s->item_schema.dump());
  }
  auto result = b.initResult();
  if (std::holds_alternative<acts::ResultNone>(c.result)) result.setNone();
  if (std::holds_alternative<acts::ResultJob>(c.result)) result.setJob();
  if (const auto* r = std::get_if<acts::ResultResource>(&c.result)) result.setResource(r->resource_kind);
  if (const auto* j = std::get_if<acts::ResultJson>(&c.result)) result.setJson(j->schema.dump());
  // A Cap'n Proto list has a fixed length once initialised, so it is sized from the tag count
  // before it is filled.
  auto tags = b.initTags(static_cast<unsigned>(c.tags.size()));
  for (unsigned i = 0; i < c.tags.size(); ++i) tags.set(i, c.tags[i]);
}

// Availability travels as a flag plus code and reason, and the code and reason are written only
// when the operation is Unavailable.
void write_operation(wire::Operation::Builder b, const PublishedOperation& op) {
  b.setResourceId(op.resource_id);
  b.setResourceKind(op.resource_kind);
  b.setResourceLabel(op.resource_label);
  b.setActionName(op.action_name);
  b.setActionLabel(op.action_label);
  set_optional(b.initNote(), op.note);
  const auto* off = std::get_if<acts::Unavailable>(&op.availability);
  b.setAvailable(off == nullptr);
  if (off != nullptr) {
    b.setUnavailableCode(off->code);
    b.setUnavailableReason(off->reason);
  }
  write_contract(b.initContract(), op.contract);
  auto params = b.initParams(static_cast<unsigned>(op.params.size()));
  for (unsigned i = 0; i < op.params.size(); ++i) {
    const auto& p = op.params[i];
    auto w = params[i];
    w.setName(p.name);
    w.setKind(static_cast<wire::ParamKind>(p.kind));
    w.setRequired(p.required);
    w.setDescription(p.description);
    auto choices = w.initChoices(static_cast<unsigned>(p.choices.size()));
    for (unsigned k = 0; k < p.choices.size(); ++k) choices.set(k, p.choices[k]);
    // A parameter without a schema writes the None member, so the reader leaves its schema unset
    // instead of parsing an empty string.
    set_optional(w.initConstraintsJson(),
                 p.schema ? std::optional<std::string>(p.schema->dump()) : std::nullopt);
  }
  set_optional(b.initContentKind(), op.content_kind);
}

// Selecting a union member through set or init also sets the discriminant that read_state switches
// on; the final else covers the one alternative left, which the reader maps to Cancelled.
void write_state(wire::ActionState::Builder w, const ActionState& s) {
  w.setActionId(s.action_id);
  w.setInvocationId(s.invocation_id);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Queued>) {
          w.setQueued();
        } else if constexpr (std::is_same_v<T, Running>) {
          auto g = w.initRunning();
          g.setProgressJson(v.progress_json);
          g.setText(v.text);
        } else if constexpr (std::is_same_v<T, Waiting>) {
          w.setWaiting();
        } else if constexpr (std::is_same_v<T, Completed>) {
          auto g = w.initCompleted();
          set_optional(g.initValueJson(), v.value_json);
          auto res = g.initResources(static_cast<unsigned>(v.resources.size()));
          for (unsigned i = 0; i < v.resources.size(); ++i) {
            res[i].setId(v.resources[i].id);
            res[i].setKind(v.resources[i].kind);
          }
        } else if constexpr (std::is_same_v<T, Failed>) {
          auto g = w.initFailed();
          g.setCode(v.code);
          g.setMessage(v.message);
          set_optional(g.initDetailsJson(), v.details_json);
          g.setRetryable(v.retryable);
        } else {
          set_optional(w.initCancelled(), v.reason);
        }
      },
      s.state);
}

// Refusal and error carry only text; any other alternative is taken as an ActionState.
void write_outcome(wire::Outcome::Builder b, const Outcome& outcome) {
  if (const auto* r = std::get_if<Refusal>(&outcome)) return b.setRefusal(r->text);
  if (const auto* e = std::get_if<OutcomeError>(&outcome)) return b.setError(e->text);
  write_state(b.initState(), std::get<ActionState>(outcome));
}

// Focus is a three-way union: a string becomes text, a vector becomes a list, and anything else
// becomes none, which the reader maps back by leaving focus at its default.
void write_task_activity(wire::TaskActivity::Builder b, const TaskActivity& t) {
  set_optional(b.initContextJson(), t.context_json);
  b.setAgent(t.agent);
  b.setNamespace(t.ns);
  b.setResourceId(t.resource_id);
  b.setResourceLabel(t.resource_label);
  b.setActionName(t.action_name);
  b.setActionLabel(t.action_label);
  write_state(b.initState(), t.state);
  b.setPolls(t.polls);
  auto focus = b.initFocus();
  if (const auto* text = std::get_if<std::string>(&t.focus)) {
    focus.setText(*text);
  } else if (const auto* list = std::get_if<std::vector<std::string>>(&t.focus)) {
    auto l = focus.initList(static_cast<unsigned>(list->size()));
    for (unsigned i = 0; i < list->size(); ++i) l.set(i, (*list)[i]);
  } else {
    focus.setNone();
  }
}

// Each actor string is copied byte for byte into a Data blob, and read_roster rebuilds it from the
// blob's bytes.
void write_roster(wire::Roster::Builder b, const Roster& roster) {
  auto members = b.initMembers(static_cast<unsigned>(roster.members.size()));
  for (unsigned i = 0; i < roster.members.size(); ++i) {
    const auto& m = roster.members[i];
    members[i].setPrincipalId(m.principal_id);
    members[i].setDisplayName(m.display_name);
    members[i].setKind(static_cast<wire::MemberKind>(m.kind));
    members[i].setPermission(static_cast<wire::Permission>(m.permission));
    auto actors = members[i].initActors(static_cast<unsigned>(m.actors.size()));
    for (unsigned k = 0; k < m.actors.size(); ++k) {
      const auto& actor = m.actors[k];
      actors.set(k, kj::arrayPtr(reinterpret_cast<const kj::byte*>(actor.data()), actor.size()));
    }
  }
}

// The route is not set here; encode_frame sets it after the body. The final else treats the
// remaining alternative as a Roster.
void write_body(wire::Frame::Builder f, const Body& body) {
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Hello>) {
          auto b = f.initHello();
          b.setProtocolVersion(m.protocol_version);
          b.setAppId(m.app_id);
          b.setRoom(m.room);
          set_optional(b.initRecord(), m.record);
          b.setAgentId(m.agent_id);
          b.setParticipantKind(m.participant_kind);
        } else if constexpr (std::is_same_v<T, Welcome>) {
          auto b = f.initWelcome();
          b.setProtocolVersion(m.protocol_version);
          b.setRoute(m.route);
        } else if constexpr (std::is_same_v<T, ProtocolMismatch>) {
          auto b = f.initProtocolMismatch();
          b.setExpected(m.expected);
          b.setGot(m.got);
        } else if constexpr (std::is_same_v<T, Join>) {
          f.initJoin().setRoute(m.route);
        } else if constexpr (std::is_same_v<T, StateRequest>) {
          auto b = f.initStateRequest();
          b.setAppId(m.app_id);
          set_optional(b.initRecord(), m.record);
          b.setAskerRoute(m.asker_route);
        } else if constexpr (std::is_same_v<T, Presence>) {
          auto b = f.initPresence();
          // Only one of these get_if checks can match, since the content variant holds one
          // alternative.
          if (const auto* text = std::get_if<std::string>(&m.content)) b.setRoomText(*text);
          if (const auto* caret = std::get_if<Caret>(&m.content)) {
            auto c = b.initCaret();
            c.setBlock(caret->block);
            // Start and end are plain integers that default to zero, so a separate flag is needed
            // to tell "no range" from a range of (0, 0).
            c.setHasRange(caret->range.has_value());
            if (caret->range) {
              c.setStart(caret->range->first);
              c.setEnd(caret->range->second);
            }
          }
          if (const auto* a = std::get_if<Activity>(&m.content)) {
            auto c = b.initActivity();
            c.setOperation(a->operation);
            c.setAppLabel(a->app_label);
            c.setStepLabel(a->step_label);
            c.setResource(a->resource);
            c.setInvocationId(a->invocation_id);
            c.setResourceKind(a->resource_kind);
            if (a->task) write_task_activity(c.initTask(), *a->task);
          }
        } else if constexpr (std::is_same_v<T, DocumentBytes>) {
          auto b = f.initDocumentBytes();
          b.setAppId(m.app_id);
          // The document kind is mapped by name, not cast, and read_body checks it against two
          // known values.
          b.setKind(m.kind == DocumentKind::kWhole ? wire::DocumentKind::WHOLE
                                                   : wire::DocumentKind::INCREMENTAL);
          b.setBytes(kj::arrayPtr(m.bytes.data(), m.bytes.size()));
        } else if constexpr (std::is_same_v<T, CatalogueUpdate>) {
          auto routes = f.initCatalogueUpdate().initRoutes(static_cast<unsigned>(m.routes.size()));
          for (unsigned i = 0; i < m.routes.size(); ++i) {
            const auto& r = m.routes[i];
            routes[i].setNamespace(r.ns);
            routes[i].setRoute(r.route);
            routes[i].setPublished(r.published);
            auto ops = routes[i].initOperations(static_cast<unsigned>(r.operations.size()));
            for (unsigned k = 0; k < r.operations.size(); ++k) write_operation(ops[k], r.operations[k]);
          }
        } else if constexpr (std::is_same_v<T, ActionRequest>) {
          auto b = f.initActionRequest();
          b.setRequestId(m.request_id);
          b.setRoute(m.route);
          b.setResourceId(m.resource_id);
          b.setActionName(m.action_name);
          b.setArgumentsJson(m.arguments_json);
        } else if constexpr (std::is_same_v<T, OpenApplication>) {
          auto b = f.initOpenApplication();
          b.setRequestId(m.request_id);
          b.setNamespace(m.ns);
        } else if constexpr (std::is_same_v<T, ActionAnswer>) {
          auto b = f.initActionAnswer();
          b.setRequestId(m.request_id);
          write_outcome(b.initOutcome(), m.outcome);
        } else if constexpr (std::is_same_v<T, ActionStatusQuery>) {
          auto b = f.initActionStatusQuery();
          b.setRequestId(m.request_id);
          b.setActionId(m.action_id);
        } else if constexpr (std::is_same_v<T, CancelRequest>) {
          auto b = f.initCancelRequest();
          b.setRequestId(m.request_id);
          b.setActionId(m.action_id);
        } else if constexpr (std::is_same_v<T, TaskRun>) {
          auto b = f.initTaskRun();
          b.setTaskId(m.task_id);
          b.setTitle(m.title);
          b.setLease(m.lease);
          b.setActionContextJson(m.action_context_json);
          b.setRunId(m.run_id);
          b.setVersion(m.version);
          b.setPlanWithModel(m.plan_with_model);
        } else if constexpr (std::is_same_v<T, TaskStatus>) {
          auto b = f.initTaskStatus();
          b.setLease(m.lease);
          b.setRunId(m.run_id);
          // Accepted carries no text; every other kind stores the status text in its own union
          // member.
          switch (m.kind) {
            case TaskStatusKind::kAccepted: b.setAccepted(); break;
            case TaskStatusKind::kProgress: b.setProgress(m.text); break;
            case TaskStatusKind::kCompleted: b.setCompleted(m.text); break;
            case TaskStatusKind::kFailed: b.setFailed(m.text); break;
            case TaskStatusKind::kCancelled: b.setCancelled(m.text); break;
          }
        } else if constexpr (std::is_same_v<T, TaskActionRequest>) {
          auto b = f.initTaskActionRequest();
          b.setRequestId(m.request_id);
          b.setRunId(m.run_id);
          b.setLease(m.lease);
          b.setRoute(m.route);
          b.setResourceId(m.resource_id);
          b.setActionName(m.action_name);
          b.setArgumentsJson(m.arguments_json);
        } else if constexpr (std::is_same_v<T, TaskActionAnswer>) {
          auto b = f.initTaskActionAnswer();
          b.setRequestId(m.request_id);
          b.setActionId(m.action_id);
          write_outcome(b.initOutcome(), m.outcome);
        } else if constexpr (std::is_same_v<T, CancellationStatusQuery>) {
          auto b = f.initCancellationStatusQuery();
          b.setRequestId(m.request_id);
          b.setLease(m.lease);
          b.setRunId(m.run_id);
        } else if constexpr (std::is_same_v<T, CancellationStatusAnswer>) {
          auto b = f.initCancellationStatusAnswer();
          b.setRequestId(m.request_id);
          // The answer holds either an error string or the cancelled flag, and only the held
          // alternative is written.
          if (const auto* e = std::get_if<std::string>(&m.answer)) b.setError(*e);
          if (const auto* c = std::get_if<bool>(&m.answer)) b.setCancelled(*c);
        } else if constexpr (std::is_same_v<T, LinkFailure>) {
          f.initLinkFailure().setMessage(m.message);
        } else {
          write_roster(f.initRoster(), m);
        }
      },
      body);
}

// --- Reading (peer bytes: every unknown enumerant or union member is malformed) ---

struct Malformed {
  // Thrown by the read helpers so decode_frame can report the exact reason; it is caught only
  // there and never leaves this file.
  std::string why;
};

// Copies by length, so embedded NUL bytes are kept and no terminator is relied on.
std::string text(capnp::Text::Reader r) { return std::string(r.begin(), r.size()); }

template <typename R>
std::optional<std::string> optional_text(R r) {
  // An unset optional text comes back as nullopt, which keeps it distinct from a set but empty
  // string.
  if (r.isSome()) return text(r.getSome());
  return std::nullopt;
}

template <typename E>
E checked_enum(E value, unsigned count, const char* what) {
  // Cap'n Proto passes enumerant numbers it does not know straight through, so each one is
  // compared with the count of known values; with a count of 6, the values 0 to 5 pass and 6
  // throws "unknown permission".
  if (static_cast<unsigned>(value) >= count) throw Malformed{std::string("unknown ") + what};
  return value;
}

nlohmann::json parse_json(const std::string& s, const char* what) {
  // Peer text goes through parse_untrusted, and a parse failure is reported with the field name in
  // front, such as "constraints: ...".
  auto parsed = kelp::json::parse_untrusted(s);
  if (!parsed) throw Malformed{std::string(what) + ": " + parsed.error().message()};
  return std::move(*parsed);
}

// Mirrors write_contract. The counts passed to checked_enum (6 permissions, 5 risks, 3 retries)
// must match the schema's enumerants, and each union switch rejects members it does not know.
acts::Contract read_contract(wire::Contract::Reader r) {
  acts::Contract c;
  c.permission = static_cast<acts::Permission>(checked_enum(r.getPermission(), 6, "permission"));
  c.risk = static_cast<acts::Risk>(checked_enum(r.getRisk(), 5, "risk"));
  c.retry = static_cast<acts::Retry>(checked_enum(r.getRetry(), 3, "retry"));
  c.reversible = r.getReversible();
  auto conf = r.getConfirmation();
  switch (conf.which()) {
    case wire::Confirmation::NONE: c.confirmation = acts::ConfirmNone{}; break;
    case wire::Confirmation::CONFIRM: c.confirmation = acts::Confirm{}; break;
    case wire::Confirmation::PHRASE: c.confirmation = acts::ConfirmPhrase{text(conf.getPhrase())}; break;
    default: throw Malformed{"unknown confirmation"};
  }
  auto exec = r.getExecution();
  switch (exec.which()) {
    case wire::Execution::IMMEDIATE: c.execution = acts::Immediate{}; break;
    case wire::Execution::BACKGROUND: c.execution = acts::Background{exec.getBackground()}; break;
    case wire::Execution::STREAMING: {
      auto s = exec.getStreaming();
      c.execution = acts::Streaming{s.getCancellable(), parse_json(text(s.getItemSchemaJson()), "item schema")};
      break;
    }
    default: throw Malformed{"unknown execution"};
  }
  auto result = r.getResult();
  switch (result.which()) {
    case wire::ResultKind::NONE: c.result = acts::ResultNone{}; break;
    case wire::ResultKind::RESOURCE: c.result = acts::ResultResource{text(result.getResource())}; break;
    case wire::ResultKind::JOB: c.result = acts::ResultJob{}; break;
    case wire::ResultKind::JSON: c.result = acts::ResultJson{parse_json(text(result.getJson()), "result schema")}; break;
    default: throw Malformed{"unknown result kind"};
  }
  for (auto tag : r.getTags()) c.tags.push_back(text(tag));
  return c;
}

PublishedOperation read_operation(wire::Operation::Reader r) {
  PublishedOperation op;
  op.resource_id = text(r.getResourceId());
  op.resource_kind = text(r.getResourceKind());
  op.resource_label = text(r.getResourceLabel());
  op.action_name = text(r.getActionName());
  op.action_label = text(r.getActionLabel());
  op.note = optional_text(r.getNote());
  // When the operation is available, availability keeps its default-constructed value and the code
  // and reason fields are ignored.
  if (!r.getAvailable()) {
    op.availability = acts::Unavailable{text(r.getUnavailableCode()), text(r.getUnavailableReason())};
  }
  op.contract = read_contract(r.getContract());
  for (auto p : r.getParams()) {
    ActionParam param;
    param.name = text(p.getName());
    // Parameter kinds are accepted only in the range 0 to 8.
    param.kind = static_cast<ParamKind>(checked_enum(p.getKind(), 9, "parameter kind"));
    param.required = p.getRequired();
    param.description = text(p.getDescription());
    for (auto choice : p.getChoices()) param.choices.push_back(text(choice));
    // Only a present constraints string is parsed; an absent one leaves the schema empty.
    if (auto constraints = optional_text(p.getConstraintsJson())) {
      param.schema = parse_json(*constraints, "constraints");
    }
    op.params.push_back(std::move(param));
  }
  op.content_kind = optional_text(r.getContentKind());
  return op;
}

// Declared ahead because read_outcome, defined first, needs it.
ActionState read_state(wire::ActionState::Reader s);

Outcome read_outcome(wire::Outcome::Reader r) {
  switch (r.which()) {
    case wire::Outcome::REFUSAL: return Refusal{text(r.getRefusal())};
    case wire::Outcome::ERROR: return OutcomeError{text(r.getError())};
    // State breaks out of the switch so the state is read after it, and only a member outside the
    // three known ones throws.
    case wire::Outcome::STATE: break;
    default: throw Malformed{"unknown outcome"};
  }
  return read_state(r.getState());
}

ActionState read_state(wire::ActionState::Reader s) {
  ActionState state;
  state.action_id = text(s.getActionId());
  state.invocation_id = text(s.getInvocationId());
  // The action and invocation ids are read before the switch, so they are filled for every state,
  // and an unknown state member still throws.
  switch (s.which()) {
    case wire::ActionState::QUEUED: state.state = Queued{}; break;
    case wire::ActionState::RUNNING:
      state.state = Running{text(s.getRunning().getProgressJson()), text(s.getRunning().getText())};
      break;
    case wire::ActionState::WAITING: state.state = Waiting{}; break;
    case wire::ActionState::COMPLETED: {
      Completed c;
      c.value_json = optional_text(s.getCompleted().getValueJson());
      for (auto res : s.getCompleted().getResources()) c.resources.push_back({text(res.getId()), text(res.getKind())});
      state.state = std::move(c);
      break;
    }
    case wire::ActionState::FAILED: {
      auto g = s.getFailed();
      state.state = Failed{text(g.getCode()), text(g.getMessage()), optional_text(g.getDetailsJson()), g.getRetryable()};
      break;
    }
    case wire::ActionState::CANCELLED: state.state = Cancelled{optional_text(s.getCancelled())}; break;
    default: throw Malformed{"unknown action state"};
  }
  return state;
}

TaskActivity read_task_activity(wire::TaskActivity::Reader r) {
  TaskActivity t;
  t.context_json = optional_text(r.getContextJson());
  t.agent = text(r.getAgent());
  t.ns = text(r.getNamespace());
  t.resource_id = text(r.getResourceId());
  t.resource_label = text(r.getResourceLabel());
  t.action_name = text(r.getActionName());
  t.action_label = text(r.getActionLabel());
  t.state = read_state(r.getState());
  t.polls = r.getPolls();
  auto focus = r.getFocus();
  switch (focus.which()) {
    // None leaves focus at its default alternative, matching what the writer sends for that
    // alternative.
    case wire::TaskActivity::Focus::NONE: break;
    case wire::TaskActivity::Focus::TEXT: t.focus = text(focus.getText()); break;
    case wire::TaskActivity::Focus::LIST: {
      std::vector<std::string> list;
      for (auto item : focus.getList()) list.push_back(text(item));
      t.focus = std::move(list);
      break;
    }
    default: throw Malformed{"unknown activity focus"};
  }
  return t;
}

Roster read_roster(wire::Roster::Reader r) {
  Roster roster;
  for (auto m : r.getMembers()) {
    // The actor list starts empty in the initializer and is filled from the Data blobs below.
    Member member{text(m.getPrincipalId()), text(m.getDisplayName()),
                  static_cast<MemberKind>(checked_enum(m.getKind(), 3, "member kind")),
                  static_cast<acts::Permission>(checked_enum(m.getPermission(), 6, "permission")),
                  {}};
    for (auto actor : m.getActors()) member.actors.emplace_back(actor.begin(), actor.end());
    roster.members.push_back(std::move(member));
  }
  return roster;
}

// The switch has no default, so an unknown frame member falls through to the throw at the end.
Body read_body(wire::Frame::Reader f) {
  switch (f.which()) {
    case wire::Frame::HELLO: {
      auto r = f.getHello();
      return Hello{r.getProtocolVersion(), text(r.getAppId()), text(r.getRoom()),
                   optional_text(r.getRecord()), text(r.getAgentId()), text(r.getParticipantKind())};
    }
    case wire::Frame::WELCOME: return Welcome{f.getWelcome().getProtocolVersion(), f.getWelcome().getRoute()};
    case wire::Frame::PROTOCOL_MISMATCH:
      return ProtocolMismatch{f.getProtocolMismatch().getExpected(), f.getProtocolMismatch().getGot()};
    case wire::Frame::JOIN: return Join{text(f.getJoin().getRoute())};
    case wire::Frame::STATE_REQUEST: {
      auto r = f.getStateRequest();
      return StateRequest{text(r.getAppId()), optional_text(r.getRecord()), r.getAskerRoute()};
    }
    case wire::Frame::PRESENCE: {
      auto r = f.getPresence();
      switch (r.which()) {
        case wire::Presence::ROOM_TEXT: return Presence{text(r.getRoomText())};
        case wire::Presence::CARET: {
          auto c = r.getCaret();
          Caret caret{text(c.getBlock()), std::nullopt};
          // The start and end fields are read only when the flag is set; otherwise the range stays
          // nullopt.
          if (c.getHasRange()) caret.range = std::pair{c.getStart(), c.getEnd()};
          return Presence{caret};
        }
        case wire::Presence::ACTIVITY: {
          auto a = r.getActivity();
          Activity activity{text(a.getOperation()), text(a.getAppLabel()),
                            text(a.getStepLabel()),   text(a.getResource()),
                            text(a.getInvocationId()), text(a.getResourceKind())};
          // The task is an optional struct, detected by whether its pointer is set.
          if (a.hasTask()) activity.task = read_task_activity(a.getTask());
          return Presence{std::move(activity)};
        }
        default: throw Malformed{"unknown presence"};
      }
    }
    case wire::Frame::DOCUMENT_BYTES: {
      auto r = f.getDocumentBytes();
      // The kind is range-checked before the comparison below, so an unknown value throws instead
      // of being read as incremental.
      const auto kind = checked_enum(r.getKind(), 2, "document kind");
      auto bytes = r.getBytes();
      return DocumentBytes{text(r.getAppId()),
                           kind == wire::DocumentKind::WHOLE ? DocumentKind::kWhole : DocumentKind::kIncremental,
                           std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    }
    case wire::Frame::CATALOGUE_UPDATE: {
      CatalogueUpdate update;
      for (auto r : f.getCatalogueUpdate().getRoutes()) {
        PublishedRoute route{text(r.getNamespace()), r.getRoute(), r.getPublished(), {}};
        for (auto op : r.getOperations()) route.operations.push_back(read_operation(op));
        update.routes.push_back(std::move(route));
      }
      return update;
    }
    case wire::Frame::ACTION_REQUEST: {
      auto r = f.getActionRequest();
      return ActionRequest{r.getRequestId(), r.getRoute(), text(r.getResourceId()),
                           text(r.getActionName()), text(r.getArgumentsJson())};
    }
    case wire::Frame::OPEN_APPLICATION:
      return OpenApplication{f.getOpenApplication().getRequestId(), text(f.getOpenApplication().getNamespace())};
    case wire::Frame::ACTION_ANSWER:
      return ActionAnswer{f.getActionAnswer().getRequestId(), read_outcome(f.getActionAnswer().getOutcome())};
    case wire::Frame::ACTION_STATUS_QUERY:
      return ActionStatusQuery{f.getActionStatusQuery().getRequestId(), text(f.getActionStatusQuery().getActionId())};
    case wire::Frame::CANCEL_REQUEST:
      return CancelRequest{f.getCancelRequest().getRequestId(), text(f.getCancelRequest().getActionId())};
    case wire::Frame::TASK_RUN: {
      auto r = f.getTaskRun();
      return TaskRun{text(r.getTaskId()), text(r.getTitle()), text(r.getLease()),
                     text(r.getActionContextJson()), r.getRunId(), r.getVersion(), r.getPlanWithModel()};
    }
    case wire::Frame::TASK_STATUS: {
      auto r = f.getTaskStatus();
      // The kind defaults to kAccepted with empty text, and the Accepted case keeps that default.
      TaskStatus status{text(r.getLease()), r.getRunId(), TaskStatusKind::kAccepted, ""};
      switch (r.which()) {
        case wire::TaskStatus::ACCEPTED: break;
        case wire::TaskStatus::PROGRESS: status.kind = TaskStatusKind::kProgress; status.text = text(r.getProgress()); break;
        case wire::TaskStatus::COMPLETED: status.kind = TaskStatusKind::kCompleted; status.text = text(r.getCompleted()); break;
        case wire::TaskStatus::FAILED: status.kind = TaskStatusKind::kFailed; status.text = text(r.getFailed()); break;
        case wire::TaskStatus::CANCELLED: status.kind = TaskStatusKind::kCancelled; status.text = text(r.getCancelled()); break;
        default: throw Malformed{"unknown task status"};
      }
      return status;
    }
    case wire::Frame::TASK_ACTION_REQUEST: {
      auto r = f.getTaskActionRequest();
      return TaskActionRequest{r.getRequestId(), r.getRunId(), text(r.getLease()), r.getRoute(),
                               text(r.getResourceId()), text(r.getActionName()), text(r.getArgumentsJson())};
    }
    case wire::Frame::TASK_ACTION_ANSWER: {
      auto r = f.getTaskActionAnswer();
      return TaskActionAnswer{r.getRequestId(), text(r.getActionId()), read_outcome(r.getOutcome())};
    }
    case wire::Frame::CANCELLATION_STATUS_QUERY: {
      auto r = f.getCancellationStatusQuery();
      return CancellationStatusQuery{r.getRequestId(), text(r.getLease()), r.getRunId()};
    }
    case wire::Frame::CANCELLATION_STATUS_ANSWER: {
      auto r = f.getCancellationStatusAnswer();
      // The false placeholder is always overwritten by one of the two known members; any other
      // member throws.
      CancellationStatusAnswer answer{r.getRequestId(), false};
      switch (r.which()) {
        case wire::CancellationStatusAnswer::ERROR: answer.answer = text(r.getError()); break;
        case wire::CancellationStatusAnswer::CANCELLED: answer.answer = r.getCancelled(); break;
        default: throw Malformed{"unknown cancellation status"};
      }
      return answer;
    }
    case wire::Frame::LINK_FAILURE: return LinkFailure{text(f.getLinkFailure().getMessage())};
    case wire::Frame::ROSTER: return read_roster(f.getRoster());
  }
  throw Malformed{"unknown message"};
}

// Builds the value from four bytes in little-endian order, so it does not depend on host byte
// order or alignment; the bytes 01 00 00 00 give 1.
std::uint32_t read_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

// The body is written before the route, and the flat array, segment table first, is copied into a
// plain byte vector.
std::vector<std::uint8_t> encode_frame(const Message& message) {
  capnp::MallocMessageBuilder builder;
  auto frame = builder.initRoot<wire::Frame>();
  write_body(frame, message.body);
  frame.setRoute(message.route);
  auto words = capnp::messageToFlatArray(builder);
  auto bytes = words.asBytes();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Returns an empty optional when too few bytes are buffered to know the size, an error when a
// limit is broken, and otherwise the frame's full length in bytes. With a first word of 0 (one
// segment) and a segment size of 10 words, the table is (4+4+7)/8*8 = 8 bytes and the total is 8 +
// 80 = 88.
Result<std::optional<std::size_t>> frame_size(std::span<const std::uint8_t> buffer,
                                               const FrameLimits& limits) {
  // The segment table: a count (minus one), one size in words per segment, padded to 8 bytes.
  if (buffer.size() < 4) return std::optional<std::size_t>();
  // The count is widened to 64 bits before the +1, so a stored 0xFFFFFFFF gives 2^32 instead of
  // wrapping to 0.
  const std::uint64_t segments = std::uint64_t{read_u32(buffer.data())} + 1;
  // The segment count is checked before the table size is computed or the size words are read,
  // which keeps that work bounded by max_segments.
  if (segments > limits.max_segments) return fail(ErrorCode::kMalformed, "too many segments in a frame");
  // For two segments, (4 + 8 + 7) / 8 * 8 = 16 bytes, since the table is padded to a whole word.
  const std::size_t table = static_cast<std::size_t>((4 + 4 * segments + 7) / 8 * 8);
  // The count is known but the full table has not arrived yet, so the size is still unknown.
  if (buffer.size() < table) return std::optional<std::size_t>();
  std::uint64_t words = 0;
  for (std::uint64_t i = 0; i < segments; ++i) words += read_u32(buffer.data() + 4 + 4 * i);
  const std::uint64_t total = table + words * 8;
  // The limit is checked from the header alone, so an oversized frame is rejected before its body
  // is buffered.
  if (total > limits.max_frame_bytes) return fail(ErrorCode::kMalformed, "frame larger than allowed");
  return std::optional<std::size_t>(static_cast<std::size_t>(total));
}

Result<std::optional<Decoded>> decode_frame(std::span<const std::uint8_t> buffer,
                                            const FrameLimits& limits) {
  // A broken limit is passed straight on as an error.
  KELP_ASSIGN_OR_RETURN(const auto size, frame_size(buffer, limits));
  // The buffer does not yet hold the whole frame, or its size is still unknown, so decoding waits
  // for more bytes and reports nothing.
  if (!size || buffer.size() < *size) return std::optional<Decoded>();
  const std::size_t total = *size;
  // The reader needs word-aligned memory: a buffer that is not gets copied.
  kj::Array<capnp::word> copy;
  // The total is always a multiple of 8, because the table is padded to whole words and the
  // segments are counted in words.
  auto words = kj::arrayPtr(reinterpret_cast<const capnp::word*>(buffer.data()), total / 8);
  // The copy is declared outside the try block so it outlives the reader that points into it, and
  // it is made only when the buffer start is not word-aligned.
  if (reinterpret_cast<std::uintptr_t>(buffer.data()) % alignof(capnp::word) != 0) {
    copy = kj::heapArray<capnp::word>(total / 8);
    std::memcpy(copy.begin(), buffer.data(), total);
    words = copy.asPtr();
  }
  capnp::ReaderOptions options;
  // The traversal budget scales with the frame; an 88-byte frame is 11 words, which gives 11 * 4 +
  // 1024 = 1068 words.
  options.traversalLimitInWords = total / 8 * 4 + 1024;  // proportionate to the frame
  options.nestingLimit = limits.nesting_limit;
  try {
    capnp::FlatArrayMessageReader reader(words, options);
    auto frame = reader.getRoot<wire::Frame>();
    // The route is read after the body, so a malformed body is reported before the route is used.
    Message message{read_body(frame), frame.getRoute()};
    // The result carries the number of bytes this frame took up in the buffer.
    return std::optional<Decoded>(Decoded{std::move(message), total});
  } catch (const Malformed& m) {
    return fail(ErrorCode::kMalformed, m.why);
  } catch (const kj::Exception& e) {
    // Errors raised by the reader itself, such as bad pointers or exceeded traversal or nesting
    // limits, are also reported as kMalformed.
    return fail(ErrorCode::kMalformed, "undecodable frame: " + std::string(e.getDescription().cStr()));
  }
}

}  // namespace kelp::collab
