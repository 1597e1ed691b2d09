// The word processor as an application the agent holds documents of.
#pragma once

#include "runtime/actions/application.h"

namespace word_processor {

inline constexpr const char* kApplicationId = "so.kelp.word-processor";

// Claims a document with the rich-text schema; its catalogue is `catalogue` seen from the
// agent's caret and bounded by the session's record; its content is the hash of its only image,
// when it has exactly one.
kelp_actions::application::ApplicationModel application();

}  // namespace word_processor
