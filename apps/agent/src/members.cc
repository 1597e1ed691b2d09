/*
 * Decides from the room's roster whose writing counts as an instruction. update stores the latest
 * roster. judge drops this agent's own actors, then takes one of three paths: with a roster it
 * checks each remaining writer against it; with an allow list but no roster it refuses; with
 * neither it accepts every remaining actor. Roster members list their actors as raw byte strings,
 * while callers pass ActorId or hex, so the helpers convert before comparing.
 */
#include "apps/agent/src/members.h"

#include <algorithm>

#include "apps/agent/src/replicas.h"
#include "runtime/base/text.h"

namespace kelp_agent {

namespace collab = kelp::collab;

namespace {

// Turns a roster member's raw actor bytes into the hex form that Requester::actors and wrote_as
// compare against.
std::string hex_of(const std::string& actor_bytes) {
  return crdt::ActorId::from_string(actor_bytes).to_hex();
}

bool writes_as(const collab::Member& member, const crdt::ActorId& actor) {
  return std::ranges::any_of(member.actors, [&](const std::string& bytes) {
    return crdt::ActorId::from_string(bytes) == actor;
  });
}

}  // namespace

bool Requester::wrote_as(const std::string& actor) const {
  return std::ranges::find(actors, actor) != actors.end();
}

// Each name is cut to 60 scalars. The last name is joined with " and " and the earlier ones with
// ", ". An empty list gives "".
std::string listed_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += kelp::cut_to_scalars(names[i], 60);
  }
  return out;
}

Members::Members(std::string agent_name, std::vector<std::string> allowed)
    : agent_name_(std::move(agent_name)), allowed_(std::move(allowed)) {}

// Every call replaces the stored roster. The result is true only when no roster was held before.
bool Members::update(collab::Roster roster) {
  const bool first = !roster_;
  roster_ = std::move(roster);
  return first;
}

const collab::Member* Members::writing_as(const crdt::ActorId& actor) const {
  if (!roster_) return nullptr;
  for (const auto& member : roster_->members) {
    if (writes_as(member, actor)) return &member;
  }
  return nullptr;
}

std::optional<std::string> Members::name_of(const std::string& actor_hex) const {
  const auto actor = crdt::ActorId::from_hex(actor_hex);
  if (!actor) return std::nullopt;
  const auto* member = writing_as(*actor);
  if (member == nullptr) return std::nullopt;
  return member->display_name;
}

bool Members::allowed(const collab::Member& member) const {
  return allowed_.empty() || std::ranges::find(allowed_, member.display_name) != allowed_.end();
}

// With no roster and no allow list, the Requester keeps the default Write permission, no names and
// attested false. Its actors are the remaining authors in hex, which is an empty list when only
// this agent wrote.
std::variant<Requester, NotFromPeople> Members::judge(
    const std::vector<crdt::ActorId>& authors) const {
  std::vector<crdt::ActorId> others;
  for (const auto& actor : authors) {
    if (!actor_named(actor, agent_name_)) others.push_back(actor);
  }
  if (roster_) return judge_attested(others);
  if (!allowed_.empty()) return NotFromPeople{NotFromPeople::Why::kUnattested, ""};
  Requester requester;
  for (const auto& actor : others) requester.actors.push_back(actor.to_hex());
  return requester;
}

// The permission starts at Admin and is lowered to the minimum over the people found. For example,
// Ana (Write) and Bo (Comment) give Comment. The first author that fails a check decides the
// refusal, and the checks run in this order: unnamed actor, agent, not a person, not allowed. The
// actors recorded are every actor each member writes as, not only the ones that appear in authors.
std::variant<Requester, NotFromPeople> Members::judge_attested(
    const std::vector<crdt::ActorId>& authors) const {
  Requester requester;
  requester.attested = true;
  requester.permission = kelp_actions::Permission::kAdmin;
  std::vector<const collab::Member*> people;
  for (const auto& actor : authors) {
    const auto* member = writing_as(actor);
    if (member == nullptr) {
      // A peer chooses its actor's bytes: only a short piece of them is worth a log line.
      return NotFromPeople{NotFromPeople::Why::kNotPerson,
                           kelp::cut_to_scalars(actor.to_hex(), 64)};
    }
    if (member->kind == collab::MemberKind::kAgent) {
      return NotFromPeople{NotFromPeople::Why::kAgent,
                           kelp::cut_to_scalars(member->display_name, 64)};
    }
    if (member->kind != collab::MemberKind::kPerson) {
      return NotFromPeople{NotFromPeople::Why::kNotPerson,
                           kelp::cut_to_scalars(member->display_name, 64)};
    }
    if (!allowed(*member))
      return NotFromPeople{NotFromPeople::Why::kNotAllowed,
                           kelp::cut_to_scalars(member->display_name, 64)};
    // Two actors of one member resolve to the same roster entry, so the pointer comparison keeps
    // that member's name once.
    if (std::ranges::find(people, member) == people.end()) people.push_back(member);
  }
  // Reached only when authors is empty, for example when the agent's own actors were all that
  // wrote.
  if (people.empty()) return NotFromPeople{NotFromPeople::Why::kNotPerson, ""};
  for (const auto* member : people) {
    requester.names.push_back(member->display_name);
    for (const auto& actor : member->actors) requester.actors.push_back(hex_of(actor));
    requester.permission = std::min(requester.permission, member->permission);
  }
  return requester;
}

}  // namespace kelp_agent
