// Recognising a paragraph addressed to the agent (its name and a colon at the start, in any
// letter case by Unicode simple case folding, no blank before the colon, Unicode white space
// around it), finding the first one in a document, and deciding
// when it has settled and may be taken.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/clock.h"
#include "runtime/folio/model.h"

namespace kelp_agent {

// The instruction text (case-folded, trimmed; possibly empty) when `paragraph` is addressed to
// `name`.
std::optional<std::string> addressed_instruction(std::string_view paragraph, std::string_view name);

// Whether any "paragraph" block of `blocks` is addressed to `name`.
bool holds_addressed_paragraph(const std::vector<folio::model::BlockView>& blocks,
                               std::string_view name);

// The agent's own commands, recognised before any planning.
enum class Command { kStop, kUndo, kAccept, kReject };

struct OwnCommand {
  Command command;
  std::string words;  // what follows the command word, trimmed ("the table" of "undo the table")
};
// Which of the agent's own commands an instruction's text is: its first word, whatever
// punctuation surrounds it ("stop!", "...undo."), alone or followed by more words ("stop
// please", "undo the table"). The words keep the letter case of `text`.
std::optional<OwnCommand> own_command(std::string_view text);
bool is_stop_command(std::string_view text);

// A person's answer to a question the agent put to them: true for "yes" ("yes please", "go
// ahead", "ok"), false for "no" ("no thanks", "don't"), whatever punctuation and letter case;
// nothing for any other text.
std::optional<bool> yes_or_no(std::string_view text);

struct Instruction {
  std::string block;        // the paragraph's id
  std::size_t position = 0; // its index in the block list
  std::string text;         // case-folded, as recognised
  std::string as_written;   // the same text in the person's letter case (for quoted phrases)
  std::string paragraph;    // the paragraph's whole text
};

// The instruction that block `block` (of `kind`, at `position` in the body) carries: only a
// "paragraph" addressed to `name` with words after the colon carries one.
std::optional<Instruction> instruction_in(std::string_view block, std::string_view kind,
                                          std::string_view text, std::size_t position,
                                          std::string_view name);

// The first "paragraph" block addressed to `name` that carries an instruction. A paragraph with
// nothing after the colon (a person still typing) is not one, and does not hide later ones.
std::optional<Instruction> find_instruction(const std::vector<folio::model::BlockView>& blocks,
                                            std::string_view name);

// The handled set and the settling map of the session.
class InstructionGate {
 public:
  // Whether to act on `instruction` now. With a settle time, an instruction is taken once its
  // paragraph's text has stayed the same for that long; the time it was first seen is kept
  // while the text does not change. Taking it marks it handled for the rest of the session.
  bool take_if_settled(const Instruction& instruction, kelp::Clock::TimePoint now,
                       std::chrono::nanoseconds settle);
  bool handled(const std::string& block) const { return handled_.contains(block); }
  void mark_handled(const std::string& block) { handled_.insert(block); }
  // Whether some paragraph is waiting to settle (a pass that only waited checks it again).
  bool settling() const { return !settling_.empty(); }

 private:
  struct Seen {
    std::string text;
    kelp::Clock::TimePoint at;
  };
  std::set<std::string> handled_;
  std::map<std::string, Seen> settling_;
};

}  // namespace kelp_agent
