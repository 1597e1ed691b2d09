// For tests: block views written in one line.
#pragma once

#include <string>

#include "runtime/folio/model.h"

namespace kelp_agent::testing {

inline folio::model::BlockView block(std::string id, std::string kind, std::string text) {
  folio::model::BlockView b;
  b.id = std::move(id);
  b.kind = std::move(kind);
  b.text = std::move(text);
  return b;
}

}  // namespace kelp_agent::testing
