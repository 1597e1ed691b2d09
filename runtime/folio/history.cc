/*
 * Reads the document's changes back as versions and closes open transactions through `doc.commit`;
 * `commit_schema` stamps the message that `is_schema_genesis` later looks for.
 */
#include "runtime/folio/history.h"

namespace folio::history {

// One version per change, in the order `doc.changes()` gives them; a change with no dependencies
// is the root.
std::vector<Version> versions(const crdt::Document& doc) {
  std::vector<Version> out;
  for (auto& change : doc.changes()) {
    out.push_back(Version{change.actor.to_hex(), change.hash, std::move(change.message),
                          change.time, change.deps.empty()});
  }
  return out;
}

bool is_schema_genesis(const Version& version) {
  // Both tests are needed: a later change could carry the same message but would have
  // dependencies.
  return version.root && version.message == kSchemaMessage;
}

std::optional<crdt::ChangeHash> commit_stamped(crdt::Document& doc) {
  return commit_stamped_with_message(doc, std::nullopt);
}

std::optional<crdt::ChangeHash> commit_stamped_with_message(crdt::Document& doc,
                                                            std::optional<std::string> message) {
  return doc.commit({.message = std::move(message)});  // the time defaults to the clock
}

std::optional<crdt::ChangeHash> commit_schema(crdt::Document& doc) {
  return doc.commit({.message = std::string(kSchemaMessage)});
}

}  // namespace folio::history
