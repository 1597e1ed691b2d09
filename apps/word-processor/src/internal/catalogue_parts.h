// Pieces of the word processor's catalogue shared by its two files: action builders and the
// resources below the document.
#pragma once

#include <string>
#include <vector>

#include "apps/word-processor/src/catalogue.h"
#include "apps/word-processor/src/codec.h"
#include "runtime/folio/model.h"

namespace word_processor::internal {

using kelp_actions::resource::ActionSpec;
using kelp_actions::resource::Resource;

using Encoded = std::expected<kelp_actions::action::EncodedAction, kelp_actions::ActionFailure>;

// What a handler gives for a built action: its encoding, or the builder's refusal.
template <typename T>
Encoded encoded_or_failure(std::expected<T, kelp_actions::ActionFailure> built) {
  if (!built) return std::unexpected(built.error());
  return encode(WordProcessorAction{std::move(*built)});
}

// An action that carries its ready-made word-processor action or operation, destructive when
// its id says "delete" or "remove".
ActionSpec ready(std::string id, std::string label, const WordProcessorAction& action);
ActionSpec ready(std::string id, std::string label, const WordProcessorOperation& operation);
// Marks the action destructive when its id contains "delete" or "remove".
ActionSpec by_id_rule(ActionSpec action);

// The resources below the document that need the model, in catalogue order (search results,
// review, revisions, notes, bookmarks, styles, images, tables, sections).
kelp::Result<std::vector<Resource>> model_resources(const crdt::Document& doc,
                                                    const folio::model::Handles& h,
                                                    const CatalogueView& view);

}  // namespace word_processor::internal
