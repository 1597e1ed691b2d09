// Comparing two states of a body block: whether they are the same, and where their texts differ.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/folio/model.h"

namespace kelp_agent {

// The same id, kind, text, marks and attributes.
bool same_block(const folio::model::BlockView& a, const folio::model::BlockView& b);

// Where `from` stops agreeing with `to` at each end: replacing the `del` characters (Unicode
// scalar values) at `at` of `from` with `ins` gives `to`; `removed` is the text replaced.
struct TextSplice {
  std::size_t at = 0, del = 0;
  std::string ins;
  std::string removed;
};
TextSplice text_splice(std::string_view from, std::string_view to);

}  // namespace kelp_agent
