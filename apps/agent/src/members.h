// Who is in the room, as the room attests it (its roster), and whose words the agent takes as an
// instruction: only text that people wrote, never text an agent, an application or an actor the
// room does not name put into the document. A run acts with the rights of the person who asked.
//
// Without a roster (a broker that sends none) nobody can be told apart: every writer counts as a
// person with the agent's own rights, as the agent has always worked.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/actions/contract.h"
#include "runtime/collab/messages.h"
#include "runtime/crdt/types.h"

namespace kelp_agent {

// Names as a sentence lists them: "Ana", "Ana and Bo", "Ana, Bo and Cy" (each cut short: the
// names are the room's words).
std::string listed_names(const std::vector<std::string>& names);

// The people who wrote an instruction, and what they may do.
struct Requester {
  std::vector<std::string> names;   // display names, in roster order ("" without a roster)
  std::vector<std::string> actors;  // every actor (hexadecimal) these people write as
  // The lowest permission among them (Write without a roster: the agent's own rights rule).
  kelp_actions::Permission permission = kelp_actions::Permission::kWrite;
  bool attested = false;  // the room's roster named them

  bool is_admin() const { return permission >= kelp_actions::Permission::kAdmin; }
  bool may_write() const { return permission >= kelp_actions::Permission::kWrite; }
  // Whether `actor` (hexadecimal) is one of theirs.
  bool wrote_as(const std::string& actor) const;
  // Their names as a sentence lists them.
  std::string named() const { return listed_names(names); }
};

// Why a paragraph's text is not an instruction.
struct NotFromPeople {
  enum class Why {
    kAgent,       // an agent wrote some of it: ignored, so that agents never talk each other on
    kNotPerson,   // an application or an actor the room does not name wrote some of it
    kNotAllowed,  // people wrote it, but none the agent was told to take instructions from
    kUnattested,  // the agent was told whom to obey, and the room names nobody
  };
  Why why;
  std::string who;  // the first writer that decided it, as the roster names it (or the actor)
};

class Members {
 public:
  // `agent_name`: this agent's name (its own actors are never another writer). `allowed`: the
  // display names of the only people who may instruct (empty: every person).
  Members(std::string agent_name, std::vector<std::string> allowed);

  // Takes the room's latest roster. True when it is the first one.
  bool update(kelp::collab::Roster roster);
  bool attested() const { return roster_.has_value(); }

  // The member writing as `actor`, if the roster names one.
  const kelp::collab::Member* writing_as(const crdt::ActorId& actor) const;
  // The display name of whoever writes as `actor_hex`, or nothing.
  std::optional<std::string> name_of(const std::string& actor_hex) const;

  // Who wrote a paragraph whose characters came from `authors` (this agent's own actors are
  // left out): the people who may ask for work, or why not.
  std::variant<Requester, NotFromPeople> judge(const std::vector<crdt::ActorId>& authors) const;

 private:
  std::variant<Requester, NotFromPeople> judge_attested(
      const std::vector<crdt::ActorId>& authors) const;
  bool allowed(const kelp::collab::Member& member) const;

  std::string agent_name_;
  std::vector<std::string> allowed_;
  std::optional<kelp::collab::Roster> roster_;
};

}  // namespace kelp_agent
