// The document's history as a list of versions, and stamped commits.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/crdt/document.h"

namespace folio::history {

// The message of the change that creates the schema, which does nothing else.
inline constexpr const char* kSchemaMessage = "folio: create the document";

struct Version {
  std::string actor;  // lower-case hexadecimal
  crdt::ChangeHash hash;
  std::optional<std::string> message;
  std::int64_t time = 0;
  bool root = false;  // the change without dependencies
};

// Versions oldest first.
std::vector<Version> versions(const crdt::Document& doc);
// True for the version that only created the schema.
bool is_schema_genesis(const Version& version);

// Closes the open transaction as one history entry stamped with the wall-clock time; nothing
// when it is empty.
std::optional<crdt::ChangeHash> commit_stamped(crdt::Document& doc);
std::optional<crdt::ChangeHash> commit_stamped_with_message(crdt::Document& doc,
                                                            std::optional<std::string> message);
// Commits the schema that `model::create` wrote, as the document's first change.
std::optional<crdt::ChangeHash> commit_schema(crdt::Document& doc);

}  // namespace folio::history
