// Pieces of the chat's catalogue shared by its files: ready-made actions, actions that take the
// one text argument "value", and the channel resource with its call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "apps/chat/src/catalogue.h"
#include "apps/chat/src/codec.h"

namespace chat::internal {

using kelp_actions::resource::ActionSpec;
using kelp_actions::resource::Resource;
using Encoded = std::expected<kelp_actions::action::EncodedAction, kelp_actions::ActionFailure>;

// An action that carries its chat action ready-made; destructive for the deleting ones.
ActionSpec ready(std::string id, std::string label, const ChatAction& action);
// An action that carries its operation ready-made: it only steers a window (read permission,
// no risk, idempotent).
ActionSpec ready(std::string id, std::string label, const ChatOperation& operation);

// An action whose one text parameter "value" is shown with `prompt` and `example`; `build`
// turns the argument (trimmed unless `keep_blanks`, "" when absent) into the encoded action.
ActionSpec with_value(std::string id, std::string label, const char* prompt, const char* example,
                      bool required, bool keep_blanks,
                      std::function<Encoded(const std::string&)> build);

// "c_", "cat_" or "m_" followed by a new random UUID.
std::string new_id(const char* prefix);

// The view's users, shared by the "post" handlers of one catalogue.
using Users = std::shared_ptr<const std::vector<doc::User>>;

// The resource of one channel, with its call child when it is a voice channel.
Resource channel_resource(const crdt::Document& doc, const doc::Channel& channel,
                          const CatalogueView& view, const Users& users);

}  // namespace chat::internal
