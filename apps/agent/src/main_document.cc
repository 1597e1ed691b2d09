/*
 * Reads the main replica through the folio model. main_handles opens the replica's schema,
 * main_blocks materialises its blocks with those handles, and agent_caret places the caret from
 * those blocks. newest_history_entry works on any document's history. Model errors are rewrapped
 * as kMalformed with one shared message prefix.
 */
#include "apps/agent/src/main_document.h"

#include <algorithm>

#include "runtime/base/text.h"
#include "runtime/folio/history.h"

namespace kelp_agent {

using kelp::ErrorCode;
using kelp::Result;

namespace {

kelp::Error schema_failure(const kelp::Error& error) {
  return kelp::Error(ErrorCode::kMalformed, "the document has no folio schema: " + error.message());
}

}  // namespace

Result<folio::model::Handles> main_handles(const RoomReplicas& replicas) {
  const auto* main = replicas.main();
  if (main == nullptr) return kelp::fail(ErrorCode::kNotFound, "no document");
  auto handles = folio::model::open(main->document);
  if (!handles) return std::unexpected(schema_failure(handles.error()));
  return handles;
}

Result<std::vector<folio::model::BlockView>> main_blocks(const RoomReplicas& replicas) {
  KELP_ASSIGN_OR_RETURN(auto handles, main_handles(replicas));
  auto blocks = folio::model::materialize(replicas.main()->document, handles);
  if (!blocks) return std::unexpected(schema_failure(blocks.error()));
  return blocks;
}

// Any failure to read the blocks, or an anchor that is not found, gives an empty Caret. With
// blocks A, B and C and anchor B, the caret goes to the end of A, its offset measured with
// kelp::scalar_count. With anchor A, it stays at the end of A.
Caret agent_caret(const RoomReplicas& replicas, const std::string& anchor) {
  auto blocks = main_blocks(replicas);
  if (!blocks) return Caret{};
  auto at = std::ranges::find(*blocks, anchor, &folio::model::BlockView::id);
  if (at == blocks->end()) return Caret{};
  if (at != blocks->begin()) --at;
  return Caret{at->id, kelp::scalar_count(at->text)};
}

// Walks the versions from newest to oldest and skips schema-genesis entries. If there are only
// genesis entries, or no entries, the result is nothing.
std::optional<crdt::ChangeHash> newest_history_entry(const crdt::Document& doc) {
  const auto versions = folio::history::versions(doc);
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    if (!folio::history::is_schema_genesis(*it)) return it->hash;
  }
  return std::nullopt;
}

}  // namespace kelp_agent
