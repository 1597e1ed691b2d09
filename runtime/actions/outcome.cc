/*
 * Mints invocation ids and converts between content hashes and "kelp.content:" resource ids.
 */
#include "runtime/actions/outcome.h"

#include "runtime/base/uuid.h"

namespace kelp_actions::outcome {

namespace {
constexpr std::string_view kContentPrefix = "kelp.content:";
}

InvocationId InvocationId::new_id() { return InvocationId{"inv-" + kelp::to_string(kelp::random_uuid())}; }

std::optional<std::string> content_hash(std::string_view resource_id) {
  // An id that is exactly the prefix yields nothing, so no empty hash ever comes back; content_id
  // adds the prefix without checking its input.
  if (!resource_id.starts_with(kContentPrefix) || resource_id.size() == kContentPrefix.size()) {
    return std::nullopt;
  }
  return std::string(resource_id.substr(kContentPrefix.size()));
}

std::string content_id(std::string_view hash) { return std::string(kContentPrefix) + std::string(hash); }

}  // namespace kelp_actions::outcome
