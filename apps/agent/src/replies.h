// Pieces of the agent's answers in the document.
#pragma once

#include <string>
#include <vector>

namespace kelp_agent {

// The text in double quotes, as the answers quote a person's words.
inline std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

// "A", "A and B", "A, B and C".
inline std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
    out += parts[i];
  }
  return out;
}

}  // namespace kelp_agent
