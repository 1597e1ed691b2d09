/*
 * Tells whether two block states match field by field, and finds the one span where two texts
 * differ by trimming their common prefix and suffix so that neither boundary falls inside a UTF-8
 * character.
 */
#include "apps/agent/src/block_diff.h"

#include <algorithm>

#include "runtime/base/text.h"

namespace kelp_agent {

namespace {

// True for a UTF-8 continuation byte (10xxxxxx), which never starts a character.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool same_block(const folio::model::BlockView& a, const folio::model::BlockView& b) {
  return a.id == b.id && a.kind == b.kind && a.text == b.text && a.marks == b.marks &&
         a.attrs == b.attrs;
}

// For "cat" to "cart" the prefix is 2 bytes and the suffix 1, giving at 2, del 0, ins "r" and an
// empty removed. Positions count scalar values, not bytes.
TextSplice text_splice(std::string_view from, std::string_view to) {
  std::size_t prefix = 0;
  while (prefix < from.size() && prefix < to.size() && from[prefix] == to[prefix]) ++prefix;
  // Back to the start of a character, on both sides (they agree up to `prefix`).
  while (prefix > 0 && prefix < from.size() && continuation(from[prefix])) --prefix;
  while (prefix > 0 && prefix < to.size() && continuation(to[prefix])) --prefix;
  std::size_t suffix = 0;
  // Caps the suffix so it never overlaps the prefix. For "aa" to "aaa" the prefix is 2 and most is
  // 0, so the splice inserts one "a" at 2.
  const auto most = std::min(from.size(), to.size()) - prefix;
  while (suffix < most && from[from.size() - 1 - suffix] == to[to.size() - 1 - suffix]) ++suffix;
  // The suffix must also begin on a character start in both texts, so a shared trailing
  // continuation byte is given back to the changed span.
  while (suffix > 0 &&
         (continuation(from[from.size() - suffix]) || continuation(to[to.size() - suffix]))) {
    --suffix;
  }
  const auto removed = from.substr(prefix, from.size() - prefix - suffix);
  return {kelp::scalar_count(from.substr(0, prefix)), kelp::scalar_count(removed),
          std::string(to.substr(prefix, to.size() - prefix - suffix)), std::string(removed)};
}

}  // namespace kelp_agent
