// What each record, variant and enum of the chat's vocabulary holds: its name and its fields, by
// name and member, in declaration order. The JSON reader and writer walk these lists, so the two
// always agree on names and order.
#pragma once

#include <array>
#include <tuple>

#include "apps/chat/src/actions.h"
#include "apps/chat/src/records.h"

namespace chat::internal {

template <typename T, typename M>
struct Field {
  const char* name;
  M T::*member;
};
template <typename T, typename M>
constexpr Field<T, M> field(const char* name, M T::*member) {
  return {name, member};
}

// `Describe<T>::name` and `Describe<T>::fields` (a tuple of `Field`s) for each described type.
template <typename T>
struct Describe;

#define KELP_DESCRIBE(T, NAME, ...)                              \
  template <>                                                    \
  struct Describe<T> {                                           \
    static constexpr const char* name = NAME;                    \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }

// The names of an enum's values, in declaration order.
template <typename E>
struct Names;
template <>
struct Names<SpanUnit> {
  static constexpr const char* type = "SpanUnit";
  static constexpr std::array<const char*, 2> values = {"Chars", "Bytes"};
};
template <>
struct Names<ReasoningRoute> {
  static constexpr const char* type = "AgentReasoning route";
  static constexpr std::array<const char*, 2> values = {"model", "floor"};
};
template <>
struct Names<ChannelKind> {
  static constexpr const char* type = "ChannelKind";
  static constexpr std::array<const char*, 2> values = {"Text", "Voice"};
};

KELP_DESCRIBE(Mention, "Mention", field("user", &Mention::user), field("start", &Mention::start),
              field("len", &Mention::len), field("is_agent", &Mention::is_agent));
KELP_DESCRIBE(Span, "Span", field("start", &Span::start), field("end", &Span::end),
              field("unit", &Span::unit));
KELP_DESCRIBE(ResourceRef, "ResourceRef", field("kind", &ResourceRef::kind),
              field("id", &ResourceRef::id), field("label", &ResourceRef::label),
              field("span", &ResourceRef::span));

namespace at = attachment;
KELP_DESCRIBE(at::Image, "Image", field("name", &at::Image::name), field("blob", &at::Image::blob),
              field("w", &at::Image::w), field("h", &at::Image::h));
KELP_DESCRIBE(at::Video, "Video", field("name", &at::Video::name), field("blob", &at::Video::blob),
              field("w", &at::Video::w), field("h", &at::Video::h),
              field("size", &at::Video::size));
KELP_DESCRIBE(at::File, "File", field("name", &at::File::name), field("blob", &at::File::blob),
              field("size", &at::File::size));

// Internally tagged: the name is the value of the tag member ("state" or "outcome").
namespace ws = work_state;
KELP_DESCRIBE(ws::Taken, "taken");
KELP_DESCRIBE(ws::Waiting, "waiting", field("app", &ws::Waiting::app));
KELP_DESCRIBE(ws::Doing, "doing", field("did", &ws::Doing::did), field("about", &ws::Doing::about));
KELP_DESCRIBE(ws::Done, "done", field("did", &ws::Done::did));
KELP_DESCRIBE(ws::Refused, "refused");
namespace so = step_outcome;
KELP_DESCRIBE(so::Asked, "asked");
KELP_DESCRIBE(so::Applied, "applied");
KELP_DESCRIBE(so::NoChange, "no_change");
KELP_DESCRIBE(so::Refused, "refused", field("why", &so::Refused::why));

KELP_DESCRIBE(AgentReasoning, "AgentReasoning", field("route", &AgentReasoning::route),
              field("why", &AgentReasoning::why));
KELP_DESCRIBE(StoredAgentTransition, "StoredAgentTransition",
              field("state", &StoredAgentTransition::state),
              field("since", &StoredAgentTransition::since));
KELP_DESCRIBE(AgentStep, "AgentStep", field("id", &AgentStep::id),
              field("sequence", &AgentStep::sequence), field("resource", &AgentStep::resource),
              field("label", &AgentStep::label), field("outcome", &AgentStep::outcome));
KELP_DESCRIBE(AgentWork, "AgentWork", field("state", &AgentWork::state),
              field("since", &AgentWork::since), field("reasoning", &AgentWork::reasoning),
              field("trace", &AgentWork::trace));

namespace a = act;
KELP_DESCRIBE(a::SendMessage, "SendMessage", field("channel", &a::SendMessage::channel),
              field("id", &a::SendMessage::id), field("author", &a::SendMessage::author),
              field("ts", &a::SendMessage::ts), field("text", &a::SendMessage::text),
              field("parent", &a::SendMessage::parent),
              field("attachment", &a::SendMessage::attachment),
              field("mentions", &a::SendMessage::mentions),
              field("reference", &a::SendMessage::reference));
KELP_DESCRIBE(a::EditMessage, "EditMessage", field("channel", &a::EditMessage::channel),
              field("id", &a::EditMessage::id), field("text", &a::EditMessage::text),
              field("ts", &a::EditMessage::ts));
KELP_DESCRIBE(a::DeleteMessage, "DeleteMessage", field("channel", &a::DeleteMessage::channel),
              field("id", &a::DeleteMessage::id));
KELP_DESCRIBE(a::AddReaction, "AddReaction", field("channel", &a::AddReaction::channel),
              field("msg", &a::AddReaction::msg), field("emoji", &a::AddReaction::emoji),
              field("user", &a::AddReaction::user));
KELP_DESCRIBE(a::RemoveReaction, "RemoveReaction", field("channel", &a::RemoveReaction::channel),
              field("msg", &a::RemoveReaction::msg), field("emoji", &a::RemoveReaction::emoji),
              field("user", &a::RemoveReaction::user));
KELP_DESCRIBE(a::PinMessage, "PinMessage", field("channel", &a::PinMessage::channel),
              field("msg", &a::PinMessage::msg), field("pinned", &a::PinMessage::pinned));
KELP_DESCRIBE(a::CreateChannel, "CreateChannel", field("workspace", &a::CreateChannel::workspace),
              field("category", &a::CreateChannel::category), field("id", &a::CreateChannel::id),
              field("name", &a::CreateChannel::name), field("kind", &a::CreateChannel::kind));
KELP_DESCRIBE(a::CreateCategory, "CreateCategory",
              field("workspace", &a::CreateCategory::workspace),
              field("id", &a::CreateCategory::id), field("name", &a::CreateCategory::name));
KELP_DESCRIBE(a::RenameCategory, "RenameCategory", field("id", &a::RenameCategory::id),
              field("name", &a::RenameCategory::name));
KELP_DESCRIBE(a::DeleteCategory, "DeleteCategory", field("id", &a::DeleteCategory::id));
KELP_DESCRIBE(a::SetCategoryCollapsed, "SetCategoryCollapsed",
              field("id", &a::SetCategoryCollapsed::id),
              field("collapsed", &a::SetCategoryCollapsed::collapsed));
KELP_DESCRIBE(a::ReorderChannel, "ReorderChannel", field("id", &a::ReorderChannel::id),
              field("up", &a::ReorderChannel::up));
KELP_DESCRIBE(a::RenameChannel, "RenameChannel", field("id", &a::RenameChannel::id),
              field("name", &a::RenameChannel::name));
KELP_DESCRIBE(a::DeleteChannel, "DeleteChannel", field("id", &a::DeleteChannel::id));
KELP_DESCRIBE(a::ArchiveChannel, "ArchiveChannel", field("id", &a::ArchiveChannel::id),
              field("archived", &a::ArchiveChannel::archived));
KELP_DESCRIBE(a::MarkRead, "MarkRead", field("channel", &a::MarkRead::channel),
              field("user", &a::MarkRead::user), field("count", &a::MarkRead::count));
KELP_DESCRIBE(a::SetAgentWork, "SetAgentWork", field("channel", &a::SetAgentWork::channel),
              field("msg", &a::SetAgentWork::msg), field("work", &a::SetAgentWork::work),
              field("say", &a::SetAgentWork::say));
KELP_DESCRIBE(a::JoinCall, "JoinCall", field("channel", &a::JoinCall::channel),
              field("user", &a::JoinCall::user));
KELP_DESCRIBE(a::LeaveCall, "LeaveCall", field("channel", &a::LeaveCall::channel),
              field("user", &a::LeaveCall::user));
KELP_DESCRIBE(a::SetCallState, "SetCallState", field("channel", &a::SetCallState::channel),
              field("user", &a::SetCallState::user), field("talking", &a::SetCallState::talking),
              field("muted", &a::SetCallState::muted),
              field("deafened", &a::SetCallState::deafened),
              field("audio_only", &a::SetCallState::audio_only));
KELP_DESCRIBE(a::SetScreenShare, "SetScreenShare", field("channel", &a::SetScreenShare::channel),
              field("user", &a::SetScreenShare::user),
              field("sharing", &a::SetScreenShare::sharing));
KELP_DESCRIBE(a::SetCallTicket, "SetCallTicket", field("channel", &a::SetCallTicket::channel),
              field("user", &a::SetCallTicket::user), field("ticket", &a::SetCallTicket::ticket));

KELP_DESCRIBE(op::OpenWorkspace, "OpenWorkspace",
              field("workspace", &op::OpenWorkspace::workspace));
KELP_DESCRIBE(op::OpenChannel, "OpenChannel", field("workspace", &op::OpenChannel::workspace),
              field("channel", &op::OpenChannel::channel));
KELP_DESCRIBE(op::OpenCategory, "OpenCategory", field("workspace", &op::OpenCategory::workspace),
              field("category", &op::OpenCategory::category));
KELP_DESCRIBE(op::RevealMessage, "RevealMessage", field("workspace", &op::RevealMessage::workspace),
              field("channel", &op::RevealMessage::channel),
              field("message", &op::RevealMessage::message),
              field("parent", &op::RevealMessage::parent));
KELP_DESCRIBE(op::OpenPerson, "OpenPerson", field("user", &op::OpenPerson::user));
KELP_DESCRIBE(op::ImportAttachment, "ImportAttachment",
              field("channel", &op::ImportAttachment::channel),
              field("path", &op::ImportAttachment::path));

#undef KELP_DESCRIBE

}  // namespace chat::internal
