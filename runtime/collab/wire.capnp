# The collaboration link between a participant (the agent, an application) and the broker.
# One Frame per Cap'n Proto stream message on a Unix-domain stream socket. Field numbers and
# enumerant order reach peers and must not change; new fields go at the end.
@0xd6a1c9e2b3f40a17;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("kelp::collab::wire");

struct Frame {
  union {
    hello @0 :Hello;
    welcome @1 :Welcome;
    protocolMismatch @2 :ProtocolMismatch;
    join @3 :Join;
    stateRequest @4 :StateRequest;
    presence @5 :Presence;
    documentBytes @6 :DocumentBytes;
    catalogueUpdate @7 :CatalogueUpdate;
    actionRequest @8 :ActionRequest;
    openApplication @9 :OpenApplication;
    actionAnswer @10 :ActionAnswer;
    actionStatusQuery @11 :ActionStatusQuery;
    cancelRequest @12 :CancelRequest;
    taskRun @13 :TaskRun;
    taskStatus @14 :TaskStatus;
    taskActionRequest @15 :TaskActionRequest;
    taskActionAnswer @16 :TaskActionAnswer;
    cancellationStatusQuery @17 :CancellationStatusQuery;
    cancellationStatusAnswer @18 :CancellationStatusAnswer;
    linkFailure @19 :LinkFailure;
    roster @21 :Roster;
  }
  # Where a sent frame goes: 0 the sender's room, otherwise that one route. On frames the broker
  # delivers, the route of the participant that sent it (0 for the broker itself).
  route @20 :UInt64;
}

struct OptionalText {
  union {
    none @0 :Void;
    some @1 :Text;
  }
}

struct Hello {
  protocolVersion @0 :UInt32;
  appId @1 :Text;
  room @2 :Text;            # hyphenated lower-case UUID
  record @3 :OptionalText;
  agentId @4 :Text;
  participantKind @5 :Text; # "agent", "application"
}

struct Welcome {
  protocolVersion @0 :UInt32;
  route @1 :UInt64;         # the participant's own route
}

struct ProtocolMismatch {
  expected @0 :UInt32;
  got @1 :UInt32;
}

struct Join {
  route @0 :Text;           # the room's route: its UUID
}

struct StateRequest {
  appId @0 :Text;
  record @1 :OptionalText;
  askerRoute @2 :UInt64;
}

struct Presence {
  union {
    roomText @0 :Text;
    caret @1 :Caret;
    activity @2 :Activity;
  }
}

struct Caret {
  block @0 :Text;
  hasRange @1 :Bool;
  start @2 :UInt64;
  end @3 :UInt64;
}

struct Activity {
  operation @0 :Text;
  appLabel @1 :Text;
  stepLabel @2 :Text;
  resource @3 :Text;       # the resource's name as people read it
  invocationId @4 :Text;
  resourceKind @5 :Text;   # the resource's kind, for peers that filter activity by kind
  task @6 :TaskActivity;   # set for an action a task run watches
}

# What a task run knows of one brokered action while it watches it.
struct TaskActivity {
  contextJson @0 :OptionalText;  # the run's action context, when it decoded
  agent @1 :Text;
  namespace @2 :Text;
  resourceId @3 :Text;
  resourceLabel @4 :Text;
  actionName @5 :Text;
  actionLabel @6 :Text;
  state @7 :ActionState;
  polls @8 :UInt32;
  focus :union {
    none @9 :Void;
    text @10 :Text;
    list @11 :List(Text);
  }
}

struct DocumentBytes {
  appId @0 :Text;
  kind @1 :DocumentKind;
  bytes @2 :Data;
}

enum DocumentKind {
  whole @0;
  incremental @1;
}

struct CatalogueUpdate {
  routes @0 :List(PublishedRoute);
}

struct PublishedRoute {
  namespace @0 :Text;
  route @1 :UInt64;
  published @2 :Bool;
  operations @3 :List(Operation);
}

struct Operation {
  resourceId @0 :Text;
  resourceKind @1 :Text;
  resourceLabel @2 :Text;
  actionName @3 :Text;
  actionLabel @4 :Text;
  note @5 :OptionalText;
  available @6 :Bool;
  unavailableCode @7 :Text;
  unavailableReason @8 :Text;
  contract @9 :Contract;
  params @10 :List(Param);
  contentKind @11 :OptionalText;
}

struct Contract {
  permission @0 :Permission;
  risk @1 :Risk;
  confirmation @2 :Confirmation;
  retry @3 :Retry;
  reversible @4 :Bool;
  execution @5 :Execution;
  result @6 :ResultKind;
  tags @7 :List(Text);
}

enum Permission { none @0; read @1; comment @2; write @3; invite @4; admin @5; }
enum Risk { none @0; low @1; destructive @2; privileged @3; sensitive @4; }
enum Retry { idempotent @0; retryWithInvocationId @1; atMostOnce @2; }

struct Confirmation {
  union {
    none @0 :Void;
    confirm @1 :Void;
    phrase @2 :Text;
  }
}

struct Execution {
  union {
    immediate @0 :Void;
    background @1 :Bool;     # cancellable
    streaming :group {
      cancellable @2 :Bool;
      itemSchemaJson @3 :Text;
    }
  }
}

struct ResultKind {
  union {
    none @0 :Void;
    resource @1 :Text;       # resource kind
    job @2 :Void;
    json @3 :Text;           # schema as JSON text
  }
}

struct Param {
  name @0 :Text;
  kind @1 :ParamKind;
  required @2 :Bool;
  description @3 :Text;
  choices @4 :List(Text);
  constraintsJson @5 :OptionalText;
}

enum ParamKind { text @0; integer @1; number @2; boolean @3; object @4; array @5; resource @6; datetime @7; secret @8; }

struct ActionRequest {
  requestId @0 :UInt64;
  route @1 :UInt64;          # the catalogue entry's route
  resourceId @2 :Text;
  actionName @3 :Text;
  argumentsJson @4 :Text;
}

struct OpenApplication {
  requestId @0 :UInt64;
  namespace @1 :Text;
}

struct ActionAnswer {
  requestId @0 :UInt64;
  outcome @1 :Outcome;
}

struct Outcome {
  union {
    refusal @0 :Text;
    error @1 :Text;
    state @2 :ActionState;
  }
}

struct ActionState {
  actionId @0 :Text;
  invocationId @1 :Text;
  union {
    queued @2 :Void;
    running :group {
      progressJson @3 :Text;
      text @4 :Text;
    }
    waiting @5 :Void;
    completed :group {
      valueJson @6 :OptionalText;
      resources @7 :List(ResourceRef);
    }
    failed :group {
      code @8 :Text;
      message @9 :Text;
      detailsJson @10 :OptionalText;
      retryable @11 :Bool;
    }
    cancelled @12 :OptionalText;  # reason
  }
}

struct ResourceRef {
  id @0 :Text;
  kind @1 :Text;
}

struct ActionStatusQuery {
  requestId @0 :UInt64;
  actionId @1 :Text;
}

struct CancelRequest {
  requestId @0 :UInt64;
  actionId @1 :Text;
}

struct TaskRun {
  taskId @0 :Text;
  title @1 :Text;
  lease @2 :Text;
  actionContextJson @3 :Text;
  runId @4 :UInt64;
  version @5 :UInt16;
  planWithModel @6 :Bool;
}

struct TaskStatus {
  lease @0 :Text;
  runId @1 :UInt64;
  union {
    accepted @2 :Void;
    progress @3 :Text;
    completed @4 :Text;
    failed @5 :Text;
    cancelled @6 :Text;
  }
}

struct TaskActionRequest {
  requestId @0 :UInt64;
  runId @1 :UInt64;
  lease @2 :Text;
  route @3 :UInt64;
  resourceId @4 :Text;
  actionName @5 :Text;
  argumentsJson @6 :Text;
}

struct TaskActionAnswer {
  requestId @0 :UInt64;
  actionId @1 :Text;
  outcome @2 :Outcome;
}

struct CancellationStatusQuery {
  requestId @0 :UInt64;
  lease @1 :Text;
  runId @2 :UInt64;
}

struct CancellationStatusAnswer {
  requestId @0 :UInt64;
  union {
    error @1 :Text;
    cancelled @2 :Bool;
  }
}

struct LinkFailure {
  message @0 :Text;
}

# The room's word on who is in it: every member, sent on join and whenever one changes. Peers
# read the authors of document changes through `actors` (the CRDT actor ids a member writes as;
# the room refuses a participant's change written as another member's actor).
struct Roster {
  members @0 :List(Member);
}

struct Member {
  principalId @0 :Text;
  displayName @1 :Text;
  kind @2 :MemberKind;
  permission @3 :Permission;
  actors @4 :List(Data);
}

enum MemberKind { person @0; agent @1; application @2; }
