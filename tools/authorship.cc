/*
 * Decides whether a participant's document bytes may be passed on. It reads the changes in the
 * bytes against the hosted document, or against an empty document when there is none. It then
 * collects the authors of the changes the host lacks and checks each author against the roster. An
 * author nobody holds becomes a claim, and one held on another route refuses the bytes. The
 * route's actors plus its new claims may not exceed Roster::kMaxActorsPerParticipant. admit only
 * reports claims: it takes the roster as const, so recording them is left to the caller.
 */
#include "tools/authorship.h"

#include <algorithm>

#include "runtime/base/text.h"
#include "tools/terminal_text.h"

namespace kelp_room {

namespace {

Admission refused(std::string why) { return Admission{std::move(why), {}}; }

// The authors of the changes the hosted document does not hold yet, each once.
std::vector<crdt::ActorId> new_authors(const std::vector<crdt::ChangeInfo>& changes,
                                       const crdt::Document* hosted) {
  std::vector<crdt::ActorId> out;
  for (const auto& change : changes) {
    // A change the host already holds is skipped whoever wrote it, so a whole save carrying
    // others' history passes. With no host, every change counts as new.
    if (hosted != nullptr && hosted->change_by_hash(change.hash)) continue;
    if (std::ranges::find(out, change.actor) == out.end()) out.push_back(change.actor);
  }
  return out;
}

// What the bytes hold, read against the hosted document, or alone without one.
kelp::Result<std::vector<crdt::ChangeInfo>> changes_in(const kelp::collab::DocumentBytes& bytes,
                                                       const crdt::Document* hosted) {
  const crdt::ByteView view(bytes.bytes);
  if (hosted != nullptr) return hosted->changes_in(view);
  // Only self-contained bytes can be read by this empty document; a compact change naming its
  // author through an earlier change fails here.
  return crdt::Document(crdt::ActorId::from_string("kelp-room")).changes_in(view);
}

}  // namespace

std::string shown_actor(const crdt::ActorId& actor) {
  const std::string text(actor.bytes.begin(), actor.bytes.end());
  return printable(kelp::quote_escaped(kelp::cut_to_scalars(text, 64)));
}

Admission admit(const Roster& roster, const std::string& room, std::uint64_t route,
                const kelp::collab::DocumentBytes& bytes, const crdt::Document* hosted) {
  const auto read = changes_in(bytes, hosted);
  if (!read) {
    // Undecodable bytes, and any failure without a host, pass with no claims. Only kNotFound
    // against a host refuses.
    if (hosted == nullptr || read.error().code() != kelp::ErrorCode::kNotFound) return {};
    return refused("they name changes the room's " + bytes.app_id +
                   " does not hold, so who wrote them cannot be told (" + read.error().message() +
                   ")");
  }
  Admission out;
  for (const auto& actor : new_authors(*read, hosted)) {
    const auto holder = roster.holder(room, actor);
    if (!holder) {
      out.claims.push_back(actor);
    } else if (holder->route != route) {
      return refused("a change is written as " + shown_actor(actor) + ", an actor of " +
                     printable(holder->member->principal_id));
    }
  }
  // With 15 actors held and a limit of 16, one new actor gives 16 and passes, while two give 17
  // and are refused.
  if (roster.actor_count(route) + out.claims.size() > Roster::kMaxActorsPerParticipant) {
    return refused("they would make it write as more than " +
                   std::to_string(Roster::kMaxActorsPerParticipant) + " actors");
  }
  return out;
}

}  // namespace kelp_room
