// What a model's plan may do on the strength of the person's own words. The model reads what the
// room holds (the document, the chat, photo captions and recognised text, labels applications
// publish), and anyone can plant a sentence there; so before anything runs, each step is held
// against the instruction the person wrote:
//   - a step in another application than the document's needs that application named;
//   - a step that destroys, needs privileges, touches sensitive data or takes something out of
//     the document (posting, sharing, attaching, saving or opening a path, exporting), and a
//     step whose contract asks for a confirmation, need the person to have asked for that kind of
//     action in words;
//   - a path must be one the person wrote.
// A step that fails the first two is put to the person instead of run; a path they did not
// write refuses the plan.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/agent/src/catalogue.h"
#include "apps/agent/src/plan.h"

namespace kelp_agent::guard {

// What the plan is held against.
struct Ask {
  std::string_view instruction;  // as the person wrote it
  std::string_view main_ns;      // the application of the document the instruction is in
  // Words people name each application by (namespace -> words, lower case).
  const std::map<std::string, std::vector<std::string>>& app_words;
  const std::vector<CatalogueEntry>& catalogue;
};

struct Clear {};
// Steps the person did not ask for in words: what each would do, and why it is put to them.
struct PutToPerson {
  struct Held {
    std::size_t step = 0;
    std::string what;  // "Post message in #general (chat)"
    std::string why;   // "you did not name the chat"
  };
  std::vector<Held> held;
};
// The plan cannot run as asked (reported with "kelp.invalid_arguments").
struct Refused {
  std::string reason;
};
using Verdict = std::variant<Clear, PutToPerson, Refused>;

[[nodiscard]] Verdict check(const std::vector<plan::Step>& steps, const Ask& ask);

// The answer that puts `held` to the person, in the words of the agent called `agent_name`.
std::string question(const PutToPerson& held, std::string_view agent_name);

}  // namespace kelp_agent::guard
