// The chat catalogue's action builders, and the channel resource with its actions and call.
#include <algorithm>

#include "apps/chat/src/internal/catalogue_parts.h"
#include "apps/chat/src/mentions.h"
#include "runtime/actions/file_paths.h"
#include "runtime/base/unicode.h"
#include "runtime/base/uuid.h"

namespace chat::internal {

namespace {

using kelp_actions::params::ActionArgs;
using kelp_actions::params::ActionParam;

bool deletes(const ChatAction& action) {
  // Only these three actions are marked destructive by ready; archiving, leaving and the others
  // are not.
  return std::holds_alternative<act::DeleteMessage>(action) ||
         std::holds_alternative<act::DeleteCategory>(action) ||
         std::holds_alternative<act::DeleteChannel>(action);
}

kelp_actions::Contract window_contract() {
  kelp_actions::Contract c;
  c.permission = kelp_actions::Permission::kRead;
  c.risk = kelp_actions::Risk::kNone;
  c.retry = kelp_actions::Retry::kIdempotent;
  return c;
}

std::string channel_label(const doc::Channel& c) {
  const auto name = kelp::unicode::trim(c.name);
  const char* glyph = c.kind == ChannelKind::kVoice ? "🔊" : "#";
  // A blank or whitespace-only name falls back to "channel": a voice channel named "  " is
  // labelled "🔊 channel".
  return std::string(glyph) + " " + (name.empty() ? std::string("channel") : std::string(name));
}

// "post": a new message by the current user, now, mentioning the users its text names.
ActionSpec post(const doc::Channel& c, const CatalogueView& view, const Users& users) {
  // Required and with keep_blanks set, so the message keeps its leading and trailing whitespace;
  // users is captured by shared pointer, so every post handler of one catalogue shares one list.
  return with_value("post", "Post message", "Message", "type a message…", true, true,
                    [channel = c.id, author = view.current_user, users,
                     now = view.now_seconds](const std::string& text) -> Encoded {
                      // Each run takes a new "m_" id and the current time, or 0 when the view has
                      // no clock, so running the same handler twice posts two messages.
                      return encode(ChatAction{act::SendMessage{
                          channel, new_id("m_"), author, now ? now() : 0, text, std::nullopt,
                          std::nullopt, find_mentions(text, *users), std::nullopt}});
                    });
}

// "attach": the file at a path the path rule takes for the view's record (file_paths.h).
ActionSpec attach(const doc::Channel& c, const CatalogueView& view) {
  return with_value("attach", "Attach file", "File path", "/var/workspace/report.pdf", true, false,
                    [channel = c.id, record = view.record](const std::string& path) -> Encoded {
                      // A refused path becomes an invalid-arguments failure carrying the refusal
                      // text, and no operation is encoded.
                      if (auto refusal = kelp_actions::file_path_refusal(path, record)) {
                        return std::unexpected(kelp_actions::ActionFailure{
                            kelp_actions::kInvalidArguments, std::string(*refusal)});
                      }
                      return kelp_actions::resource::enforce_operation_type(
                          encode(ChatOperation{op::ImportAttachment{channel, path}}),
                          kOperationKind);
                    });
}

// The count is taken when the action runs, so building the catalogue reads no messages.
ActionSpec mark_read(const crdt::Document& doc, const doc::Channel& c, const CatalogueView& view) {
  return ActionSpec::with_handler(
      "mark-read", "Mark as read", {},
      [document = &doc, channel = c.id, user = view.current_user](const ActionArgs&) -> Encoded {
        const auto count = doc::top_level_count(*document, channel);
        return encode(ChatAction{act::MarkRead{channel, user, count}});
      });
}

act::SetCallState call_state(const doc::Channel& c, const doc::CallParticipant& p) {
  // Positional in SetCallState's order (channel, user, talking, muted, deafened, audio_only), with
  // talking set to the inverse of muted.
  return {c.id, p.user, !p.muted, p.muted, p.deafened, p.audio_only};
}

// The toggles flip one flag, keep the other two, and talk exactly when not muted.
void add_toggles(Resource& call, const doc::Channel& c, const doc::CallParticipant& p) {
  auto mute = call_state(c, p);
  // For example, muted=true and deafened=false gives an "unmute" action carrying talking=true,
  // muted=false, deafened=false.
  mute.muted = !p.muted;
  mute.talking = !mute.muted;
  call.with_action(p.muted ? ready("unmute", "Unmute", mute) : ready("mute", "Mute", mute));
  // The deafen and camera toggles keep talking as the inverse of p.muted, so deafening does not
  // stop a participant talking.
  auto deafen = call_state(c, p);
  deafen.deafened = !p.deafened;
  call.with_action(p.deafened ? ready("undeafen", "Undeafen", deafen)
                              : ready("deafen", "Deafen", deafen));
  auto camera = call_state(c, p);
  camera.audio_only = !p.audio_only;
  call.with_action(p.audio_only ? ready("enable-camera", "Enable camera", camera)
                                : ready("audio-only", "Audio only", camera));
}

Resource call_resource(const crdt::Document& doc, const doc::Channel& c, const std::string& label,
                       const CatalogueView& view) {
  auto call = Resource::make("chat.call:" + c.id, "chat.call", "Call: " + label);
  call.with_action(
      ready("open", "Open call conversation", ChatOperation{op::OpenChannel{c.workspace, c.id}}));
  if (!view.acts_in_calls) return call;
  const auto participants = doc::call_participants(doc, c.id);
  // Matched by user id; when the current user is not in the call, join is the only call action
  // offered, otherwise leave plus the three toggles.
  auto me = std::ranges::find(participants, view.current_user, &doc::CallParticipant::user);
  if (me == participants.end()) {
    call.with_action(ready("join", "Join call", act::JoinCall{c.id, view.current_user}));
    return call;
  }
  call.with_action(ready("leave", "Leave call", act::LeaveCall{c.id, view.current_user}));
  add_toggles(call, c, *me);
  return call;
}

}  // namespace

ActionSpec ready(std::string id, std::string label, const ChatAction& action) {
  auto offered = ActionSpec::ready(std::move(id), std::move(label), encode(action));
  // Destructive marking depends only on the action's alternative, not on the id or label.
  if (deletes(action)) offered.destructive();
  return offered;
}

ActionSpec ready(std::string id, std::string label, const ChatOperation& operation) {
  auto offered = ActionSpec::ready(std::move(id), std::move(label), encode(operation));
  // Every operation-carrying action gets the same window contract, whatever the operation.
  offered.with_contract(window_contract());
  return offered;
}

ActionSpec with_value(std::string id, std::string label, const char* prompt, const char* example,
                      bool required, bool keep_blanks,
                      std::function<Encoded(const std::string&)> build) {
  auto offered = ActionSpec::with_handler(
      std::move(id), std::move(label), {ActionParam::text("value", prompt, required)},
      [keep_blanks, build = std::move(build)](const ActionArgs& args) {
        // A missing argument becomes "" before trimming, so build receives "" when an optional
        // value was not given.
        const auto value = args.text("value").value_or("");
        return build(keep_blanks ? value : std::string(kelp::unicode::trim(value)));
      });
  offered.with_input_description(example);
  return offered;
}

// Each call draws a fresh random UUID, so two calls with one prefix give different ids.
std::string new_id(const char* prefix) { return prefix + kelp::to_string(kelp::random_uuid()); }

Resource channel_resource(const crdt::Document& doc, const doc::Channel& c,
                          const CatalogueView& view, const Users& users) {
  const auto label = channel_label(c);
  // Actions are added in a fixed order: open, post, attach, rename, archive or unarchive,
  // mark-read, delete.
  auto r = Resource::make("chat.channel:" + c.id, "chat.channel", label);
  r.with_action(
      ready("open", "Open conversation", ChatOperation{op::OpenChannel{c.workspace, c.id}}));
  r.with_action(post(c, view, users));
  r.with_action(attach(c, view));
  r.with_action(with_value("rename", "Rename channel", "Name", "channel name…", true, false,
                           [id = c.id](const std::string& name) -> Encoded {
                             return encode(ChatAction{act::RenameChannel{id, name}});
                           }));
  // Only one of archive and unarchive is offered, picked by the channel's current archived flag.
  r.with_action(c.archived
                    ? ready("unarchive", "Unarchive channel", act::ArchiveChannel{c.id, false})
                    : ready("archive", "Archive channel", act::ArchiveChannel{c.id, true}));
  r.with_action(mark_read(doc, c, view));
  r.with_action(ready("delete", "Delete channel", act::DeleteChannel{c.id}));
  // The call child reuses the channel label, giving a title such as "Call: 🔊 lobby".
  if (c.kind == ChannelKind::kVoice) r.with_child(call_resource(doc, c, label, view));
  return r;
}

}  // namespace chat::internal
