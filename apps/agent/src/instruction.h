// Recognising a paragraph addressed to the agent: its name and a colon at the start, in any
// letter case, no blank before the colon.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/folio/model.h"

namespace kelp_agent {

// The instruction text (lower-cased, trimmed) when `paragraph` is addressed to `name`.
std::optional<std::string> addressed_instruction(std::string_view paragraph, std::string_view name);

// Whether any "paragraph" block of `blocks` is addressed to `name`.
bool holds_addressed_paragraph(const std::vector<folio::model::BlockView>& blocks,
                               std::string_view name);

}  // namespace kelp_agent
