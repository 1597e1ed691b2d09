// The changes each word-processor action makes, once its checks have passed.
#pragma once

#include "apps/word-processor/src/actions.h"
#include "apps/word-processor/src/writer_state.h"
#include "runtime/base/error.h"
#include "runtime/folio/doc_mut.h"

namespace word_processor::internal {

// Applies `action` (already checked against `state`, the document as it was before) through
// `doc`, minting new ids from `ids`.
kelp::Result<void> apply_effects(folio::DocMut& doc, const WriterState& state, folio::IdGen& ids,
                                 const WordProcessorAction& action);

// Splits `block` at character `at`: the text after it moves into a new block of `kind` right
// after `block`. Gives the new block's id.
kelp::Result<std::string> split_block(folio::DocMut& doc, folio::model::Region region,
                                      std::string_view block, std::uint64_t at,
                                      std::string_view kind, folio::IdGen& ids);

// Table edits (rows and columns as numbered before the edit).
kelp::Result<void> edit_table(folio::DocMut& doc, const WriterState& state, folio::IdGen& ids,
                              const act::EditTable& edit);

}  // namespace word_processor::internal
