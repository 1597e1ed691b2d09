// The messages of the collaboration link, as plain values. Only `frame.cc` knows their wire
// form; everything else builds and reads these. JSON payloads travel as JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/actions/contract.h"
#include "runtime/actions/params.h"

namespace kelp::collab {

// Hello and Welcome default to this value. ProtocolMismatch reports an expected and a received
// version.
inline constexpr std::uint32_t kProtocolVersion = 1;

struct Hello {
  std::uint32_t protocol_version = kProtocolVersion;
  std::string app_id;
  std::string room;  // hyphenated lower-case UUID
  // Optional; the tests send a file URI here, and StateRequest carries the same optional record.
  std::optional<std::string> record;
  std::string agent_id;
  // Free text, not an enum; the existing comment lists the values in use.
  std::string participant_kind;  // "agent", "application"
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Welcome {
  std::uint32_t protocol_version = kProtocolVersion;
  // A route number inside the body, apart from Message::route; the tests send 7 in a Message on
  // route 0.
  std::uint64_t route = 0;
  friend bool operator==(const Welcome&, const Welcome&) = default;
};
struct ProtocolMismatch {
  std::uint32_t expected = 0;
  std::uint32_t got = 0;
  friend bool operator==(const ProtocolMismatch&, const ProtocolMismatch&) = default;
};
struct Join {
  std::string route;
  friend bool operator==(const Join&, const Join&) = default;
};
struct StateRequest {
  std::string app_id;
  std::optional<std::string> record;
  // The tests send asker_route 3 in a Message whose route is also 3.
  std::uint64_t asker_route = 0;
  friend bool operator==(const StateRequest&, const StateRequest&) = default;
};

struct Caret {
  std::string block;
  // May be absent. When present it is a pair of unsigned 64-bit values, e.g. {2, 5} in the tests.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  friend bool operator==(const Caret&, const Caret&) = default;
};

// Enumerators carry explicit values; DocumentBytes defaults to kWhole.
enum class DocumentKind { kWhole = 0, kIncremental = 1 };
struct DocumentBytes {
  std::string app_id;
  DocumentKind kind = DocumentKind::kWhole;
  // Opaque bytes; the tests include 0 and 255 to check that nothing treats them as text.
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const DocumentBytes&, const DocumentBytes&) = default;
};

// One operation a route published, described like a surveyed operation.
struct PublishedOperation {
  // PublishedOperation, PublishedRoute and CatalogueUpdate define no operator==. As a result,
  // neither Body nor Message can be compared with ==, and tests compare catalogue fields one by
  // one.
  std::string resource_id, resource_kind, resource_label, action_name, action_label;
  std::optional<std::string> note;
  // Defaults to Available; the tests use Unavailable with a reason.
  kelp_actions::Availability availability = kelp_actions::Available{};
  kelp_actions::Contract contract;
  std::vector<kelp_actions::params::ActionParam> params;
  std::optional<std::string> content_kind;
};
struct PublishedRoute {
  std::string ns;
  std::uint64_t route = 0;
  bool published = false;
  std::vector<PublishedOperation> operations;
};
struct CatalogueUpdate {
  std::vector<PublishedRoute> routes;
};

struct ResourceRef {
  std::string id, kind;
  friend bool operator==(const ResourceRef&, const ResourceRef&) = default;
};
// Queued and Waiting carry no data; the alternative alone is the state.
struct Queued {
  friend bool operator==(const Queued&, const Queued&) = default;
};
struct Running {
  // progress_json is JSON text, not a parsed value.
  std::string progress_json, text;
  friend bool operator==(const Running&, const Running&) = default;
};
struct Waiting {
  friend bool operator==(const Waiting&, const Waiting&) = default;
};
struct Completed {
  // Absent when the action produced no value; when present it is JSON text, e.g. "\"ok\"".
  std::optional<std::string> value_json;
  std::vector<ResourceRef> resources;
  friend bool operator==(const Completed&, const Completed&) = default;
};
struct Failed {
  std::string code, message;
  std::optional<std::string> details_json;
  // Defaults to false, which is also what a frame without the flag reads as.
  bool retryable = false;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct Cancelled {
  std::optional<std::string> reason;
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct ActionState {
  std::string action_id;
  std::string invocation_id;
  std::variant<Queued, Running, Waiting, Completed, Failed, Cancelled> state;
  // Depends on the order of the alternatives: indices 3 to 5 (Completed, Failed, Cancelled) are
  // terminal. For example, Running is index 1 and not terminal, while Failed is index 4 and
  // terminal. Reordering the variant changes this answer.
  bool terminal() const { return state.index() >= 3; }
  friend bool operator==(const ActionState&, const ActionState&) = default;
};

// What a task run knows of one brokered action while it watches it.
struct TaskActivity {
  std::optional<std::string> context_json;  // the run's action context, when it decoded
  std::string agent;
  std::string ns, resource_id, resource_label, action_name, action_label;
  ActionState state;
  // A count carried through unchanged; the tests use 3.
  std::uint32_t polls = 0;
  // Where the action looks: nothing, a text, or a list of resource ids.
  std::variant<std::monostate, std::string, std::vector<std::string>> focus;
  friend bool operator==(const TaskActivity&, const TaskActivity&) = default;
};
struct Activity {
  std::string operation, app_label, step_label;
  std::string resource;  // the resource's name as people read it
  std::string invocation_id;
  std::string resource_kind;
  // When absent, a frame decodes to an Activity without the task part, equal to the one sent.
  std::optional<TaskActivity> task;  // set for an action a task run watches
  friend bool operator==(const Activity&, const Activity&) = default;
};
struct Presence {
  std::variant<std::string, Caret, Activity> content;  // room text, caret or activity record
  friend bool operator==(const Presence&, const Presence&) = default;
};
// Refusal and OutcomeError both hold only text; the variant alternative is what tells them apart.
struct Refusal {
  std::string text;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};
struct OutcomeError {
  std::string text;
  friend bool operator==(const OutcomeError&, const OutcomeError&) = default;
};
using Outcome = std::variant<Refusal, OutcomeError, ActionState>;

struct ActionRequest {
  std::uint64_t request_id = 0, route = 0;
  // arguments_json is JSON text; the tests send "{}".
  std::string resource_id, action_name, arguments_json;
  friend bool operator==(const ActionRequest&, const ActionRequest&) = default;
};
struct OpenApplication {
  std::uint64_t request_id = 0;
  std::string ns;
  friend bool operator==(const OpenApplication&, const OpenApplication&) = default;
};
struct ActionAnswer {
  std::uint64_t request_id = 0;
  Outcome outcome;
  friend bool operator==(const ActionAnswer&, const ActionAnswer&) = default;
};
struct ActionStatusQuery {
  std::uint64_t request_id = 0;
  std::string action_id;
  friend bool operator==(const ActionStatusQuery&, const ActionStatusQuery&) = default;
};
struct CancelRequest {
  std::uint64_t request_id = 0;
  std::string action_id;
  friend bool operator==(const CancelRequest&, const CancelRequest&) = default;
};
struct TaskRun {
  std::string task_id, title, lease, action_context_json;
  std::uint64_t run_id = 0;
  // Only 16 bits wide, unlike the 64-bit ids around it.
  std::uint16_t version = 0;
  bool plan_with_model = false;
  friend bool operator==(const TaskRun&, const TaskRun&) = default;
};
// Values are explicit; kAccepted is the default and goes with an empty text.
enum class TaskStatusKind { kAccepted = 0, kProgress = 1, kCompleted = 2, kFailed = 3, kCancelled = 4 };
struct TaskStatus {
  std::string lease;
  std::uint64_t run_id = 0;
  TaskStatusKind kind = TaskStatusKind::kAccepted;
  std::string text;  // empty for accepted
  friend bool operator==(const TaskStatus&, const TaskStatus&) = default;
};
struct TaskActionRequest {
  // Addresses a run by run_id together with lease, plus the target route, unlike ActionRequest.
  std::uint64_t request_id = 0, run_id = 0;
  std::string lease;
  std::uint64_t route = 0;
  std::string resource_id, action_name, arguments_json;
  friend bool operator==(const TaskActionRequest&, const TaskActionRequest&) = default;
};
struct TaskActionAnswer {
  std::uint64_t request_id = 0;
  // The action id sits outside the outcome here, so it is present even for a Refusal or
  // OutcomeError.
  std::string action_id;
  Outcome outcome;
  friend bool operator==(const TaskActionAnswer&, const TaskActionAnswer&) = default;
};
struct CancellationStatusQuery {
  std::uint64_t request_id = 0;
  std::string lease;
  std::uint64_t run_id = 0;
  friend bool operator==(const CancellationStatusQuery&, const CancellationStatusQuery&) = default;
};
struct CancellationStatusAnswer {
  std::uint64_t request_id = 0;
  std::variant<std::string, bool> answer;  // an error text, or whether the run is cancelled
  friend bool operator==(const CancellationStatusAnswer&, const CancellationStatusAnswer&) = default;
};
struct LinkFailure {
  std::string message;
  friend bool operator==(const LinkFailure&, const LinkFailure&) = default;
};

// Who is in the room. Kinds and permissions reach peers: their numbers must not change.
enum class MemberKind { kPerson = 0, kAgent = 1, kApplication = 2 };
struct Member {
  std::string principal_id;
  std::string display_name;
  MemberKind kind = MemberKind::kPerson;
  // Defaults to kNone, so a member built without a permission grants nothing.
  kelp_actions::Permission permission = kelp_actions::Permission::kNone;
  // Held in std::string but may contain NUL or any byte; compare them by length and content, never
  // as C strings.
  std::vector<std::string> actors;  // the CRDT actor ids this member writes as, as bytes
  friend bool operator==(const Member&, const Member&) = default;
};
struct Roster {
  std::vector<Member> members;
  friend bool operator==(const Roster&, const Roster&) = default;
};

using Body = std::variant<Hello, Welcome, ProtocolMismatch, Join, StateRequest, Presence,
                          DocumentBytes, CatalogueUpdate, ActionRequest, OpenApplication,
                          ActionAnswer, ActionStatusQuery, CancelRequest, TaskRun, TaskStatus,
                          TaskActionRequest, TaskActionAnswer, CancellationStatusQuery,
                          CancellationStatusAnswer, LinkFailure, Roster>;

// One frame: a message and its route (0: the room, or from the broker; otherwise one route).
struct Message {
  // Tests compare body.index(), so the position of each alternative here is significant.
  Body body;
  std::uint64_t route = 0;
};

}  // namespace kelp::collab
