// What the three recipes compute on the current document: the word-processor actions they
// apply, or nothing to work on. The session carries them out and replies.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apps/word-processor/src/actions.h"
#include "runtime/folio/model.h"

namespace kelp_agent::recipes {

// "caption": a "Figure 1" paragraph right after the first image; nothing without an image.
std::optional<word_processor::WordProcessorAction> caption(
    const std::vector<folio::model::BlockView>& body);

// "heading": the first candidate block (not a cell, not blank, not a paragraph addressed to the
// agent called `agent_name`: the instruction, another instruction waiting its turn, an answer)
// becomes a level-1 heading, the section labels under it level-2 headings. Gives the two actions
// and the number of sections.
struct Heading {
  std::vector<word_processor::WordProcessorAction> actions;
  std::size_t sections = 0;
};
Heading heading(const std::vector<folio::model::BlockView>& body, const std::string& anchor,
                std::string_view agent_name);

// "table": the run of bullets right above the instruction (blank paragraphs skipped), each
// bullet a row split into cells; nothing when there are no bullets.
struct Table {
  std::vector<std::string> bullets;            // block ids, in document order
  std::vector<std::vector<std::string>> rows;  // padded to `cols` cells
  std::size_t cols = 0;
};
std::optional<Table> table(const std::vector<folio::model::BlockView>& body, const std::string& anchor);

// A bullet's cells: split at every occurrence of the first of " — ", " – ", " - ", ": ", ", "
// that it holds, each cell trimmed.
std::vector<std::string> split_bullet(std::string_view text);

}  // namespace kelp_agent::recipes
