// Who wrote the changes a participant sends, and whether the room passes them on: each change
// must be written as one of the participant's own actors, as an actor nobody in its room holds
// yet (which it then claims), or be a change the room's hosted application of that app already
// holds (a save carries the whole history, everyone's changes in it). Anything else is a change
// written as someone else, and the bytes go to nobody.
//
// The changes are read against the hosted application's document (`crdt::Document::changes_in`),
// which holds every change a compact change may name by its author. Bytes that do not decode are
// passed on: every receiver refuses them too, and says so. Bytes that name changes the hosted
// document lacks are refused, since who wrote them cannot be told; without a hosted document
// (an app the room does not host) they are passed on, as only self-contained bytes can be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/collab/messages.h"
#include "runtime/crdt/document.h"
#include "tools/roster.h"

namespace kelp_room {

struct Admission {
  std::optional<std::string> refusal;  // why the bytes go to nobody
  std::vector<crdt::ActorId> claims;   // actors nobody held that the bytes bring
};

// What the room does with `bytes` from the participant on `route` of `room`. `hosted` is the
// room's hosted document of the bytes' app, or null.
Admission admit(const Roster& roster, const std::string& room, std::uint64_t route,
                const kelp::collab::DocumentBytes& bytes, const crdt::Document* hosted);

// An actor as the room's log lines show it: quoted, control characters escaped, at most 64
// characters.
std::string shown_actor(const crdt::ActorId& actor);

}  // namespace kelp_room
