#include "apps/agent/src/instruction.h"

#include <algorithm>
#include <cctype>

#include "runtime/base/unicode.h"

namespace kelp_agent {
namespace {

namespace unicode = kelp::unicode;

// The instruction after `name` and a colon at the start of `paragraph`: the span of the written
// text (trimmed), or nothing. The name matches in any letter case; the comparison folds one
// character at a time, so the span's offsets are those of the written text.
std::optional<std::string_view> instruction_span(std::string_view paragraph,
                                                 std::string_view name) {
  const auto prefix = unicode::folded(name) + ":";
  const auto candidate = unicode::trim(paragraph);
  // Every character folds to at least one byte, so the prefix folds from at most as many
  // characters (four bytes each at most): only that much of a paragraph, which may be a long
  // paste, is folded.
  std::size_t cut = std::min(candidate.size(), 4 * prefix.size());
  while (cut < candidate.size() && (static_cast<unsigned char>(candidate[cut]) & 0xC0) == 0x80)
    ++cut;
  const auto folded = unicode::fold_keeping_offsets(candidate.substr(0, cut));
  if (!folded.text.starts_with(prefix)) return std::nullopt;
  // The prefix ends with the colon, a whole character, so the byte after it starts one.
  return unicode::trim(candidate.substr(folded.origin[prefix.size()]));
}

}  // namespace

std::optional<std::string> addressed_instruction(std::string_view paragraph,
                                                 std::string_view name) {
  const auto span = instruction_span(paragraph, name);
  if (!span) return std::nullopt;
  return unicode::folded(*span);
}

std::optional<OwnCommand> own_command(std::string_view text) {
  const auto punctuation = [](char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; };
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && (punctuation(text.front()) || space(text.front()))) text.remove_prefix(1);
  std::size_t end = 0;
  while (end < text.size() && !punctuation(text[end]) && !space(text[end])) ++end;
  // Only ASCII letters make up the four words, so folding them one byte at a time is exact.
  std::string word(text.substr(0, end));
  for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::pair<std::string_view, Command> kWords[] = {{"stop", Command::kStop},
                                                                    {"undo", Command::kUndo},
                                                                    {"accept", Command::kAccept},
                                                                    {"reject", Command::kReject}};
  for (const auto& [name, command] : kWords) {
    if (word != name) continue;
    auto rest = text.substr(end);
    while (!rest.empty() && (punctuation(rest.front()) || space(rest.front())))
      rest.remove_prefix(1);
    while (!rest.empty() && (punctuation(rest.back()) || space(rest.back()))) rest.remove_suffix(1);
    return OwnCommand{command, std::string(rest)};
  }
  return std::nullopt;
}

bool is_stop_command(std::string_view text) {
  const auto command = own_command(text);
  return command && command->command == Command::kStop;
}

std::optional<bool> yes_or_no(std::string_view text) {
  std::string words;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u) || c == '\'') {
      words += static_cast<char>(std::tolower(u));
    } else if (!words.empty() && words.back() != ' ') {
      words += ' ';
    }
  }
  while (!words.empty() && words.back() == ' ') words.pop_back();
  static constexpr std::string_view kYes[] = {"yes", "yes please", "yes go ahead", "go ahead",
                                              "ok",  "okay",       "do it",        "yes do it"};
  static constexpr std::string_view kNo[] = {"no",     "no thanks", "no thank you", "don't",
                                             "do not", "leave it",  "no leave it"};
  if (std::ranges::find(kYes, words) != std::end(kYes)) return true;
  if (std::ranges::find(kNo, words) != std::end(kNo)) return false;
  return std::nullopt;
}

std::optional<Instruction> instruction_in(std::string_view block, std::string_view kind,
                                          std::string_view text, std::size_t position,
                                          std::string_view name) {
  if (kind != "paragraph") return std::nullopt;
  const auto span = instruction_span(text, name);
  if (!span || span->empty()) return std::nullopt;
  return Instruction{std::string(block), position, unicode::folded(*span), std::string(*span),
                     std::string(text)};
}

std::optional<Instruction> find_instruction(const std::vector<folio::model::BlockView>& blocks,
                                            std::string_view name) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (auto found = instruction_in(blocks[i].id, blocks[i].kind, blocks[i].text, i, name))
      return found;
  }
  return std::nullopt;
}

bool InstructionGate::take_if_settled(const Instruction& instruction, kelp::Clock::TimePoint now,
                                      std::chrono::nanoseconds settle) {
  if (handled(instruction.block)) return false;
  if (settle > std::chrono::nanoseconds::zero()) {
    auto it = settling_.find(instruction.block);
    if (it == settling_.end() || it->second.text != instruction.paragraph) {
      settling_[instruction.block] = Seen{instruction.paragraph, now};
      return false;
    }
    if (now - it->second.at < settle) return false;
  }
  settling_.erase(instruction.block);
  handled_.insert(instruction.block);
  return true;
}

bool holds_addressed_paragraph(const std::vector<folio::model::BlockView>& blocks,
                               std::string_view name) {
  return std::ranges::any_of(blocks, [&](const folio::model::BlockView& b) {
    return b.kind == "paragraph" && addressed_instruction(b.text, name).has_value();
  });
}

}  // namespace kelp_agent
