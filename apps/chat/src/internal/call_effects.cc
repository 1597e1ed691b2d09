// The effects of the call actions on voice[channel][user], the participant maps.
#include "apps/chat/src/doc_values.h"
#include "apps/chat/src/doc_write.h"
#include "apps/chat/src/internal/effects.h"

namespace chat::internal {

using namespace chat::doc;

// Joining again keeps the flags a participant already has.
kelp::Result<void> effect(crdt::Document& doc, const act::JoinCall& a) {
  // On a first join the participant map is created here and is still empty, so the talking check
  // below finds nothing.
  KELP_ASSIGN_OR_RETURN(auto p, ensure_participant(doc, a.channel, a.user));
  KELP_ASSIGN_OR_RETURN(auto talking, doc.get(p, "talking"));
  // Any talking value, whatever its type, counts as already joined and leaves all five flags as
  // they are; a get error propagates.
  if (talking) return {};
  for (const char* flag : {"talking", "muted", "deafened", "audio_only", "sharing"}) {
    KELP_TRY(put_bool(doc, p, flag, false));
  }
  return {};
}

kelp::Result<void> effect(crdt::Document& doc, const act::LeaveCall& a) {
  auto voice = read_map(doc, crdt::kRoot, kVoice);
  auto call = voice ? read_map(doc, *voice, a.channel) : std::nullopt;
  // Leaving when the voice map or the call map is missing succeeds and writes nothing.
  return call ? delete_if_present(doc, *call, a.user) : kelp::Result<void>();
}

kelp::Result<void> effect(crdt::Document& doc, const act::SetCallState& a) {
  KELP_ASSIGN_OR_RETURN(auto p, ensure_participant(doc, a.channel, a.user));
  // All four flags are written each time, even when unchanged; sharing is left as it is.
  KELP_TRY(put_bool(doc, p, "talking", a.talking));
  KELP_TRY(put_bool(doc, p, "muted", a.muted));
  KELP_TRY(put_bool(doc, p, "deafened", a.deafened));
  return put_bool(doc, p, "audio_only", a.audio_only);
}

kelp::Result<void> effect(crdt::Document& doc, const act::SetScreenShare& a) {
  KELP_ASSIGN_OR_RETURN(auto p, ensure_participant(doc, a.channel, a.user));
  // A missing flag reads false, so setting false on a fresh participant, or repeating a value,
  // writes nothing.
  if (read_bool(doc, p, "sharing") == a.sharing) return {};
  return put_bool(doc, p, "sharing", a.sharing);
}

kelp::Result<void> effect(crdt::Document& doc, const act::SetCallTicket& a) {
  KELP_ASSIGN_OR_RETURN(auto p, ensure_participant(doc, a.channel, a.user));
  // A missing or non-UTF-8 ticket reads "", so setting "" on it writes nothing.
  if (read_str(doc, p, "ticket") == a.ticket) return {};
  return put_str(doc, p, "ticket", a.ticket);
}

}  // namespace chat::internal
