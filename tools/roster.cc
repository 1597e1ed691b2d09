/*
 * Parses the NAME=PERMISSION flags and keeps a room's membership as an ordered list of entries,
 * each tying a room id and a route to a collab Member. The constructor puts the person first and
 * the optional visitor second on kPeopleRoute, and person() and visitor() read those positions,
 * which remove never touches. Hosted applications arrive with their actors, while participants
 * arrive with none and gain them through claim. Every change to a room's members records the room
 * in changed_ until take_changed hands the set over.
 */
#include "tools/roster.h"

#include <algorithm>
#include <array>
#include <utility>

#include "tools/terminal_text.h"

namespace kelp_room {

namespace collab = kelp::collab;
using kelp::ErrorCode;
using kelp_actions::Permission;

namespace {

constexpr std::size_t kMaxNameBytes = 128;

constexpr std::array<std::pair<std::string_view, Permission>, 6> kPermissionWords{{
    {"none", Permission::kNone},
    {"read", Permission::kRead},
    {"comment", Permission::kComment},
    {"write", Permission::kWrite},
    {"invite", Permission::kInvite},
    {"admin", Permission::kAdmin},
}};

// The actor's raw bytes as a string, the form that Member.actors lists.
std::string actor_text(const crdt::ActorId& actor) {
  return std::string(actor.bytes.begin(), actor.bytes.end());
}

crdt::ActorId actor_of(const std::string& text) { return crdt::ActorId::from_string(text); }

kelp::Result<std::string> person_name(std::string_view name) {
  if (name.empty()) return kelp::fail(ErrorCode::kInvalidArgument, "the name is empty");
  if (name.size() > kMaxNameBytes) {
    return kelp::fail(ErrorCode::kInvalidArgument, "the name is longer than 128 bytes");
  }
  // '#' is refused because holds treats anything after a '#' under a person's principal id as that
  // person's.
  if (holds_control_characters(name) || name.find('#') != std::string_view::npos) {
    return kelp::fail(ErrorCode::kInvalidArgument, "the name holds '#' or a control character");
  }
  return std::string(name);
}

collab::Member person_member(const NamedPermission& who) {
  // A person's principal id doubles as their first actor: Ann becomes "person:Ann" with actors
  // {"person:Ann"}.
  const auto principal = "person:" + who.name;
  return collab::Member{
      principal, who.name, collab::MemberKind::kPerson, who.permission, {principal}};
}

// A person holds every actor named under their principal id ("person:Ann#late-3"), also one not
// made yet, so that no participant claims it first.
bool holds(const collab::Member& member, const std::string& actor) {
  // For "person:Ann", "person:Ann#late-4" matches on the '#', while "person:Annette" shares the
  // prefix but continues with 'n' and falls through to the listed actors.
  if (member.kind == collab::MemberKind::kPerson && actor.starts_with(member.principal_id) &&
      (actor.size() == member.principal_id.size() || actor[member.principal_id.size()] == '#')) {
    return true;
  }
  return std::ranges::find(member.actors, actor) != member.actors.end();
}

}  // namespace

kelp::Result<Permission> parse_permission(std::string_view word) {
  // The match is exact and case-sensitive, so "Write" is refused.
  for (const auto& [name, permission] : kPermissionWords) {
    if (name == word) return permission;
  }
  return kelp::fail(ErrorCode::kInvalidArgument,
                    "\"" + printable(word.substr(0, 40)) +
                        "\" is no permission: none, read, comment, write, invite or admin");
}

kelp::Result<NamedPermission> parse_named_permission(std::string_view text,
                                                     std::optional<Permission> fallback) {
  // rfind takes the last '=', so "a=b=comment" names "a=b"; with no '=', substr(0, npos) keeps the
  // whole text as the name.
  const auto equals = text.rfind('=');
  if (equals == std::string_view::npos && !fallback) {
    return kelp::fail(ErrorCode::kInvalidArgument, "NAME=PERMISSION expected");
  }
  NamedPermission out;
  KELP_ASSIGN_OR_RETURN(out.name, person_name(text.substr(0, equals)));
  if (equals == std::string_view::npos) {
    // Reached only with a fallback, since a missing '=' without one returned above.
    out.permission = *fallback;
  } else {
    KELP_ASSIGN_OR_RETURN(out.permission, parse_permission(text.substr(equals + 1)));
  }
  return out;
}

Roster::Roster(RosterOptions options) : options_(std::move(options)) {
  // Order matters: person() reads entries_.front() and visitor() reads entries_[1].
  add(Entry{options_.room, kPeopleRoute, person_member(options_.person)});
  if (options_.visitor) add(Entry{options_.room, kPeopleRoute, person_member(*options_.visitor)});
}

void Roster::add(Entry entry) {
  changed_.insert(entry.room);
  entries_.push_back(std::move(entry));
}

Roster::Entry* Roster::entry(std::uint64_t route) {
  // People are not reachable by route here, so claim cannot add actors to them.
  if (route == kPeopleRoute) return nullptr;
  const auto found = std::ranges::find(entries_, route, &Entry::route);
  return found == entries_.end() ? nullptr : &*found;
}

void Roster::add_hosted(std::uint64_t route, const collab::Hello& hello,
                        const std::vector<crdt::ActorId>& actors) {
  collab::Member member{"application:" + hello.app_id,
                        hello.app_id,
                        collab::MemberKind::kApplication,
                        Permission::kWrite,
                        {}};
  for (const auto& actor : actors) member.actors.push_back(actor_text(actor));
  add(Entry{hello.room, route, std::move(member)});
}

void Roster::add_participant(std::uint64_t route, const collab::Hello& hello) {
  // A route already present is left as it is, so a repeated hello changes nothing.
  if (entry(route) != nullptr) return;
  // Agents are named by agent_id and everything else by app_id; that name is looked up in
  // options_.permissions, with write when it is not listed.
  const bool agent = hello.participant_kind == "agent";
  const auto& name = agent ? hello.agent_id : hello.app_id;
  const auto listed = options_.permissions.find(name);
  add(Entry{
      hello.room, route,
      collab::Member{(agent ? "agent:" : "application:") + name,
                     name,
                     agent ? collab::MemberKind::kAgent : collab::MemberKind::kApplication,
                     listed == options_.permissions.end() ? Permission::kWrite : listed->second,
                     {}}});
}

void Roster::remove(std::uint64_t route) {
  std::erase_if(entries_, [&](const Entry& e) {
    // kPeopleRoute never matches, so people stay; only rooms that actually lose an entry are
    // marked changed.
    if (route == kPeopleRoute || e.route != route) return false;
    changed_.insert(e.room);
    return true;
  });
}

std::optional<Roster::Holder> Roster::holder(const std::string& room,
                                             const crdt::ActorId& actor) const {
  const auto text = actor_text(actor);
  for (const auto& e : entries_) {
    // The first matching entry in arrival order wins.
    if (e.room == room && holds(e.member, text)) return Holder{e.route, &e.member};
  }
  return std::nullopt;
}

std::size_t Roster::actor_count(std::uint64_t route) const {
  const auto found = std::ranges::find(entries_, route, &Entry::route);
  return found == entries_.end() ? 0 : found->member.actors.size();
}

bool Roster::claim(std::uint64_t route, const crdt::ActorId& actor) {
  auto* e = entry(route);
  // Refused for people, for unknown routes, and for participants already at 16 actors.
  if (e == nullptr || e->member.actors.size() >= kMaxActorsPerParticipant) return false;
  e->member.actors.push_back(actor_text(actor));
  changed_.insert(e->room);
  return true;
}

collab::Roster Roster::members(const std::string& room) const {
  collab::Roster out;
  for (const auto& e : entries_) {
    if (e.room == room) out.members.push_back(e.member);
  }
  return out;
}

std::set<std::string> Roster::take_changed() { return std::exchange(changed_, {}); }

crdt::ActorId Roster::person() const { return actor_of(entries_.front().member.actors.front()); }

crdt::ActorId Roster::visitor() const {
  if (!options_.visitor) return person();
  return actor_of(entries_[1].member.actors.front());
}

crdt::ActorId Roster::another_person_actor() {
  auto& person = entries_.front().member;
  // The counter starts at 0 and is pre-incremented, so the first copy is "person:Ann#late-1" and
  // the next "#late-2".
  const auto actor = person.principal_id + "#late-" + std::to_string(++late_copies_);
  person.actors.push_back(actor);
  changed_.insert(options_.room);
  return actor_of(actor);
}

}  // namespace kelp_room
