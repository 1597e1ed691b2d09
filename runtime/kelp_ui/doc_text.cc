/*
 * Makes a CRDT text read a new string by splicing only the middle part that differs. The
 * comparison runs over decoded Unicode scalar values rather than bytes, so the splice never starts
 * or ends inside a multi-byte character.
 */
#include "runtime/kelp_ui/doc_text.h"

#include <algorithm>

#include "runtime/crdt/internal/utf8.h"

namespace kelp_ui::doc {

kelp::Result<void> splice_text_diffed(crdt::Document& doc, crdt::ObjId text, std::string_view value) {
  KELP_ASSIGN_OR_RETURN(auto current, doc.text(text));
  auto before = crdt::internal::decode_utf8(current);
  auto after = crdt::internal::decode_utf8(value);
  // Invalid input is rejected before anything is written.
  if (!after) return kelp::fail(kelp::ErrorCode::kInvalidArgument, "text is not valid UTF-8");
  if (!before) {
    // What a peer stored cannot be compared character by character: it is replaced whole.
    KELP_ASSIGN_OR_RETURN(auto length, doc.length(text));
    return doc.splice_text(text, 0, length, value);
  }
  const auto& a = *before;
  const auto& b = *after;
  // For "one two three" to "one 2 three", the prefix is 4 ("one ") and the suffix is 6 (" three").
  // That deletes 3 scalars at index 4 and inserts "2".
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  // The suffix scan is bounded by what the prefix left in both strings, so the two never overlap:
  // "aaa" to "aaaa" gives prefix 3 and suffix 0, deleting nothing and inserting one "a".
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  const std::size_t del = a.size() - prefix - suffix;
  std::string insert;
  for (std::size_t i = prefix; i < b.size() - suffix; ++i) crdt::internal::append_utf8(insert, b[i]);
  // Equal texts produce no operation at all.
  if (del == 0 && insert.empty()) return {};
  return doc.splice_text(text, prefix, del, insert);
}

}  // namespace kelp_ui::doc
