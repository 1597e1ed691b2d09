#include "apps/agent/src/instruction.h"

#include <algorithm>
#include <cctype>

namespace kelp_agent {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII letters only: other scripts keep their case.
std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::optional<std::string> addressed_instruction(std::string_view paragraph, std::string_view name) {
  const std::string prefix = lower(name) + ":";
  const std::string candidate = lower(trim(paragraph));
  if (!candidate.starts_with(prefix)) return std::nullopt;
  return std::string(trim(std::string_view(candidate).substr(prefix.size())));
}

std::optional<Instruction> instruction_in(std::string_view block, std::string_view kind,
                                          std::string_view text, std::size_t position,
                                          std::string_view name) {
  if (kind != "paragraph") return std::nullopt;
  auto instruction = addressed_instruction(text, name);
  if (!instruction || instruction->empty()) return std::nullopt;
  // Lower-casing keeps byte positions, so the written text is the same bytes' span.
  const auto written = trim(text);
  return Instruction{std::string(block), position, std::move(*instruction),
                     std::string(trim(written.substr(lower(name).size() + 1))), std::string(text)};
}

std::optional<Instruction> find_instruction(const std::vector<folio::model::BlockView>& blocks,
                                            std::string_view name) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (auto found = instruction_in(blocks[i].id, blocks[i].kind, blocks[i].text, i, name)) return found;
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
