/*
 * Forwards to the shared renderer, which walks the descriptions in internal/describe.h.
 */
#include "apps/word-processor/src/debug_text.h"

#include "apps/word-processor/src/internal/describe.h"
#include "runtime/actions/describe_text.h"

namespace word_processor {

std::string debug_text(const WordProcessorAction& action) {
  return kelp_actions::describe::debug_text(action);
}

}  // namespace word_processor
