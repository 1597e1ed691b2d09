// The debug rendering of word-processor actions, as labels show them:
//   InsertField { region: Body, block: "b-1", at: 3, field: "page-number" }
#pragma once

#include <string>

#include "apps/word-processor/src/actions.h"

namespace word_processor {

std::string debug_text(const WordProcessorAction& action);

}  // namespace word_processor
