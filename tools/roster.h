// Who is in a kelp-room, as the room attests it to its participants (the Roster message): the
// person at its standard input, the visitor of its page, each hosted application that writes a
// document, and each participant that said hello. Each member has a principal id
// ("person:NAME", "agent:NAME", "application:NAME"), a display name, a kind, a permission, and
// the CRDT actors it writes as. A room id scopes it all: members and actors of one room are
// nothing to another.
//
// People and hosted applications hold their actors from the start; a person also holds every
// actor named under their principal id ("person:Ann#late-2"), made or not. A participant's
// actors are learned from the changes it sends: the first change by an actor that nobody in its
// room holds claims that actor for it, up to kMaxActorsPerParticipant.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/actions/contract.h"
#include "runtime/base/error.h"
#include "runtime/collab/messages.h"
#include "runtime/crdt/types.h"

namespace kelp_room {

// "none", "read", "comment", "write", "invite" or "admin"; kInvalidArgument naming the words
// otherwise.
kelp::Result<kelp_actions::Permission> parse_permission(std::string_view word);

// A name and a permission, as --person, --visitor and --member give them.
struct NamedPermission {
  std::string name;
  kelp_actions::Permission permission = kelp_actions::Permission::kWrite;
};
// "NAME=PERMISSION", or "NAME" alone when `fallback` is given (it is then the permission).
// kInvalidArgument for an empty name, a name longer than 128 bytes or holding control
// characters or '#' (which separates an actor's name from its suffix), a missing permission,
// or a permission that is not one of the words.
kelp::Result<NamedPermission> parse_named_permission(
    std::string_view text, std::optional<kelp_actions::Permission> fallback);

// The room's people, for the hosted applications that write down what they do: the actors they
// write as.
class People {
 public:
  virtual ~People() = default;
  // The person at the room's standard input.
  virtual crdt::ActorId person() const = 0;
  // The visitor of the room's page (the person, in a room without a page).
  virtual crdt::ActorId visitor() const = 0;
  // A new actor of the person's, from now on listed among the person's actors: for an edit made
  // on a copy of the document that lags behind.
  virtual crdt::ActorId another_person_actor() = 0;
};

struct RosterOptions {
  std::string room;  // the room's id: where its people are
  NamedPermission person{"you", kelp_actions::Permission::kWrite};
  std::optional<NamedPermission> visitor;  // the page's visitor, with a page
  // Participants' permissions by display name (agent id or app id); write when not listed.
  std::map<std::string, kelp_actions::Permission> permissions;
};

class Roster final : public People {
 public:
  static constexpr std::size_t kMaxActorsPerParticipant = 16;
  // People write as the room itself: they are on no route.
  static constexpr std::uint64_t kPeopleRoute = 0;

  explicit Roster(RosterOptions options);

  // A hosted application that writes its document as `actors`.
  void add_hosted(std::uint64_t route, const kelp::collab::Hello& hello,
                  const std::vector<crdt::ActorId>& actors);
  // A participant that said hello (and nothing if its route is a member already).
  void add_participant(std::uint64_t route, const kelp::collab::Hello& hello);
  void remove(std::uint64_t route);

  // The member of `room` that holds `actor`, and its route (kPeopleRoute for people).
  struct Holder {
    std::uint64_t route = 0;
    const kelp::collab::Member* member = nullptr;
  };
  std::optional<Holder> holder(const std::string& room, const crdt::ActorId& actor) const;
  // How many actors the participant on `route` writes as.
  std::size_t actor_count(std::uint64_t route) const;
  // Gives `actor` to the participant on `route`; false when it already writes as the most it
  // may, or is no member.
  bool claim(std::uint64_t route, const crdt::ActorId& actor);

  // The members of `room`, in the order they came.
  kelp::collab::Roster members(const std::string& room) const;
  // The rooms whose members changed since the last call.
  std::set<std::string> take_changed();

  crdt::ActorId person() const override;
  crdt::ActorId visitor() const override;
  crdt::ActorId another_person_actor() override;

 private:
  struct Entry {
    std::string room;
    std::uint64_t route = 0;
    kelp::collab::Member member;
  };
  Entry* entry(std::uint64_t route);
  void add(Entry entry);

  RosterOptions options_;
  std::vector<Entry> entries_;
  std::set<std::string> changed_;
  std::uint64_t late_copies_ = 0;
};

}  // namespace kelp_room
