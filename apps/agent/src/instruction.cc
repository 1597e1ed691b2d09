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

bool holds_addressed_paragraph(const std::vector<folio::model::BlockView>& blocks,
                               std::string_view name) {
  return std::ranges::any_of(blocks, [&](const folio::model::BlockView& b) {
    return b.kind == "paragraph" && addressed_instruction(b.text, name).has_value();
  });
}

}  // namespace kelp_agent
