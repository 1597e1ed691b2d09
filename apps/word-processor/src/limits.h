// Writer's safe limits: whether an action fits the document it targets (its blocks, tables,
// styles, comments and changes exist, its offsets are in range, its values are within bounds).
// Pure checks; nothing here changes a document.
#pragma once

#include <cstdint>

#include "apps/word-processor/src/actions.h"
#include "apps/word-processor/src/writer_state.h"

namespace word_processor::limits {

inline constexpr std::uint64_t kMaxText = 1'000'000;
inline constexpr std::size_t kMaxSpans = 10'000;
inline constexpr std::int64_t kMaxTableSide = 100;
using word_processor::kMaxImageBytes;
// Table-of-contents levels beyond this would only indent further; the bound keeps a hostile
// level from asking for gigabytes of indentation.
inline constexpr std::int64_t kMaxTocLevel = 64;

// The fast-path check of a splice: it needs only the target block's length.
bool splice_fits(const act::SpliceText& splice, std::uint64_t block_length);

// Every other action against the whole document (a `SpliceText` is checked here too).
bool fits(const WriterState& state, const WordProcessorAction& action);

}  // namespace word_processor::limits
