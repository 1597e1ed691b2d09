// What each record, variant and enum of the chat's vocabulary holds: its name and its fields, by
// name and member, in declaration order, and how each variant is written. The JSON reader and
// writer (runtime/actions/json_codec.h) walk these descriptions, so the two always agree on names
// and order.
#pragma once

#include "apps/chat/src/actions.h"
#include "apps/chat/src/records.h"
#include "runtime/actions/describe.h"

namespace kelp_actions::describe {

// The names of the enums' values, in declaration order.
KELP_DESCRIBE_ENUM(chat::SpanUnit, "SpanUnit", "Chars", "Bytes");
// The description name is "AgentReasoning route", not the enum's own name, and its values are
// written in lower case as "model" and "floor".
KELP_DESCRIBE_ENUM(chat::ReasoningRoute, "AgentReasoning route", "model", "floor");
// The wire names "Text" and "Voice" differ from the lowercase "text" and "voice" that
// CreateChannel stores in the document.
KELP_DESCRIBE_ENUM(chat::ChannelKind, "ChannelKind", "Text", "Voice");

// The member names here are the JSON names, so renaming one changes what is written and read, not
// the struct.
KELP_DESCRIBE(chat::Mention, "Mention", field("user", &Self::user), field("start", &Self::start),
              field("len", &Self::len), field("is_agent", &Self::is_agent));
// unit is written with the SpanUnit names "Chars" and "Bytes".
KELP_DESCRIBE(chat::Span, "Span", field("start", &Self::start), field("end", &Self::end),
              field("unit", &Self::unit));
// span nests a Span, so it is written through Span's description above.
KELP_DESCRIBE(chat::ResourceRef, "ResourceRef", field("kind", &Self::kind), field("id", &Self::id),
              field("label", &Self::label), field("span", &Self::span));

// Uses the same variant macro as ChatAction and ChatOperation, unlike the internally tagged agent
// variants below.
KELP_DESCRIBE_VARIANT(chat::Attachment, "Attachment");
// Image and Video share name, blob, w and h in that order; Video adds size.
KELP_DESCRIBE(chat::attachment::Image, "Image", field("name", &Self::name),
              field("blob", &Self::blob), field("w", &Self::w), field("h", &Self::h));
KELP_DESCRIBE(chat::attachment::Video, "Video", field("name", &Self::name),
              field("blob", &Self::blob), field("w", &Self::w), field("h", &Self::h),
              field("size", &Self::size));
// File carries size but no w or h.
KELP_DESCRIBE(chat::attachment::File, "File", field("name", &Self::name),
              field("blob", &Self::blob), field("size", &Self::size));

// Where the agent's work stands and how each step ended: internally tagged, the alternative's
// name in the tag member ("state" or "outcome") beside its fields.
KELP_DESCRIBE_INTERNALLY_TAGGED(chat::AgentWorkState, "AgentWorkState", "state");
// Taken has no fields, so it is written as the tag alone, as {"state":"taken"}.
KELP_DESCRIBE(chat::work_state::Taken, "taken");
// Its fields sit beside the tag: {"state":"waiting","app":…}.
KELP_DESCRIBE(chat::work_state::Waiting, "waiting", field("app", &Self::app));
KELP_DESCRIBE(chat::work_state::Doing, "doing", field("did", &Self::did),
              field("about", &Self::about));
KELP_DESCRIBE(chat::work_state::Done, "done", field("did", &Self::did));
// "refused" names an alternative in both variants; they are told apart by their tag member,
// "state" here and "outcome" below.
KELP_DESCRIBE(chat::work_state::Refused, "refused");
KELP_DESCRIBE_INTERNALLY_TAGGED(chat::AgentStepOutcome, "AgentStepOutcome", "outcome");
KELP_DESCRIBE(chat::step_outcome::Asked, "asked");
KELP_DESCRIBE(chat::step_outcome::Applied, "applied");
// Written as "no_change", with an underscore, while the other names are single words.
KELP_DESCRIBE(chat::step_outcome::NoChange, "no_change");
// Only this refused alternative carries a why field.
KELP_DESCRIBE(chat::step_outcome::Refused, "refused", field("why", &Self::why));

// route is written with the ReasoningRoute names, "model" or "floor".
KELP_DESCRIBE(chat::AgentReasoning, "AgentReasoning", field("route", &Self::route),
              field("why", &Self::why));
// Uses the same state and since names as the first two AgentWork fields.
KELP_DESCRIBE(chat::StoredAgentTransition, "StoredAgentTransition", field("state", &Self::state),
              field("since", &Self::since));
// outcome nests an AgentStepOutcome, whose own "outcome" tag sits inside this member.
KELP_DESCRIBE(chat::AgentStep, "AgentStep", field("id", &Self::id),
              field("sequence", &Self::sequence), field("resource", &Self::resource),
              field("label", &Self::label), field("outcome", &Self::outcome));
// The state member holds an AgentWorkState object with its "state" tag inside it.
KELP_DESCRIBE(chat::AgentWork, "AgentWork", field("state", &Self::state),
              field("since", &Self::since), field("reasoning", &Self::reasoning),
              field("trace", &Self::trace));

// Nine fields in declaration order; catalogue_channel's post builds SendMessage positionally in
// this same order.
KELP_DESCRIBE(chat::act::SendMessage, "SendMessage", field("channel", &Self::channel),
              field("id", &Self::id), field("author", &Self::author), field("ts", &Self::ts),
              field("text", &Self::text), field("parent", &Self::parent),
              field("attachment", &Self::attachment), field("mentions", &Self::mentions),
              field("reference", &Self::reference));
// An edit carries its own ts beside the new text.
KELP_DESCRIBE(chat::act::EditMessage, "EditMessage", field("channel", &Self::channel),
              field("id", &Self::id), field("text", &Self::text), field("ts", &Self::ts));
KELP_DESCRIBE(chat::act::DeleteMessage, "DeleteMessage", field("channel", &Self::channel),
              field("id", &Self::id));
// AddReaction and RemoveReaction have identical fields; only their variant tag tells them apart.
KELP_DESCRIBE(chat::act::AddReaction, "AddReaction", field("channel", &Self::channel),
              field("msg", &Self::msg), field("emoji", &Self::emoji), field("user", &Self::user));
KELP_DESCRIBE(chat::act::RemoveReaction, "RemoveReaction", field("channel", &Self::channel),
              field("msg", &Self::msg), field("emoji", &Self::emoji), field("user", &Self::user));
KELP_DESCRIBE(chat::act::PinMessage, "PinMessage", field("channel", &Self::channel),
              field("msg", &Self::msg), field("pinned", &Self::pinned));
// kind uses the ChannelKind names "Text" and "Voice".
KELP_DESCRIBE(chat::act::CreateChannel, "CreateChannel", field("workspace", &Self::workspace),
              field("category", &Self::category), field("id", &Self::id),
              field("name", &Self::name), field("kind", &Self::kind));
KELP_DESCRIBE(chat::act::CreateCategory, "CreateCategory", field("workspace", &Self::workspace),
              field("id", &Self::id), field("name", &Self::name));
KELP_DESCRIBE(chat::act::RenameCategory, "RenameCategory", field("id", &Self::id),
              field("name", &Self::name));
KELP_DESCRIBE(chat::act::DeleteCategory, "DeleteCategory", field("id", &Self::id));
KELP_DESCRIBE(chat::act::SetCategoryCollapsed, "SetCategoryCollapsed", field("id", &Self::id),
              field("collapsed", &Self::collapsed));
// up true moves the channel toward the start of its siblings and false toward the end, as
// ReorderChannel applies it.
KELP_DESCRIBE(chat::act::ReorderChannel, "ReorderChannel", field("id", &Self::id),
              field("up", &Self::up));
KELP_DESCRIBE(chat::act::RenameChannel, "RenameChannel", field("id", &Self::id),
              field("name", &Self::name));
KELP_DESCRIBE(chat::act::DeleteChannel, "DeleteChannel", field("id", &Self::id));
KELP_DESCRIBE(chat::act::ArchiveChannel, "ArchiveChannel", field("id", &Self::id),
              field("archived", &Self::archived));
// count is unsigned here; the effect clamps it to a signed 64-bit value before storing it.
KELP_DESCRIBE(chat::act::MarkRead, "MarkRead", field("channel", &Self::channel),
              field("user", &Self::user), field("count", &Self::count));
KELP_DESCRIBE(chat::act::SetAgentWork, "SetAgentWork", field("channel", &Self::channel),
              field("msg", &Self::msg), field("work", &Self::work), field("say", &Self::say));
KELP_DESCRIBE(chat::act::JoinCall, "JoinCall", field("channel", &Self::channel),
              field("user", &Self::user));
KELP_DESCRIBE(chat::act::LeaveCall, "LeaveCall", field("channel", &Self::channel),
              field("user", &Self::user));
// The field order matches the positional build in catalogue_channel's call_state.
KELP_DESCRIBE(chat::act::SetCallState, "SetCallState", field("channel", &Self::channel),
              field("user", &Self::user), field("talking", &Self::talking),
              field("muted", &Self::muted), field("deafened", &Self::deafened),
              field("audio_only", &Self::audio_only));
KELP_DESCRIBE(chat::act::SetScreenShare, "SetScreenShare", field("channel", &Self::channel),
              field("user", &Self::user), field("sharing", &Self::sharing));
// ticket is compared with the stored string before being written.
KELP_DESCRIBE(chat::act::SetCallTicket, "SetCallTicket", field("channel", &Self::channel),
              field("user", &Self::user), field("ticket", &Self::ticket));

KELP_DESCRIBE(chat::op::OpenWorkspace, "OpenWorkspace", field("workspace", &Self::workspace));
KELP_DESCRIBE(chat::op::OpenChannel, "OpenChannel", field("workspace", &Self::workspace),
              field("channel", &Self::channel));
KELP_DESCRIBE(chat::op::OpenCategory, "OpenCategory", field("workspace", &Self::workspace),
              field("category", &Self::category));
KELP_DESCRIBE(chat::op::RevealMessage, "RevealMessage", field("workspace", &Self::workspace),
              field("channel", &Self::channel), field("message", &Self::message),
              field("parent", &Self::parent));
KELP_DESCRIBE(chat::op::OpenPerson, "OpenPerson", field("user", &Self::user));
// Built by the attach action only after its path check passes.
KELP_DESCRIBE(chat::op::ImportAttachment, "ImportAttachment", field("channel", &Self::channel),
              field("path", &Self::path));

// Actions and operations: externally tagged.
KELP_DESCRIBE_VARIANT(chat::ChatAction, "ChatAction");
// ChatOperation gets the same externally tagged form as ChatAction.
KELP_DESCRIBE_VARIANT(chat::ChatOperation, "ChatOperation");

}  // namespace kelp_actions::describe
