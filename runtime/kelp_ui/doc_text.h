// Text helpers over CRDT text objects shared by the applications.
#pragma once

#include <string_view>

#include "runtime/base/error.h"
#include "runtime/crdt/document.h"

namespace kelp_ui::doc {

// Makes `text` read `value` with one splice over the part that differs (the common prefix and
// suffix, in Unicode scalar values, stay untouched), so that concurrent edits elsewhere in the
// text survive. Does nothing when the text already reads `value`.
kelp::Result<void> splice_text_diffed(crdt::Document& doc, crdt::ObjId text, std::string_view value);

}  // namespace kelp_ui::doc
