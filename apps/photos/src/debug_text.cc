/*
 * Both overloads hand the value to kelp_actions::describe::debug_text, which produces the whole
 * rendering.
 */
#include "apps/photos/src/debug_text.h"

#include "apps/photos/src/internal/describe.h"
#include "runtime/actions/describe_text.h"

namespace photos {

std::string debug_text(const PhotosAction& action) {
  return kelp_actions::describe::debug_text(action);
}

std::string debug_text(const PhotosOperation& operation) {
  return kelp_actions::describe::debug_text(operation);
}

}  // namespace photos
