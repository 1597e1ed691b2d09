// load_incremental of arbitrary bytes into a sample document: a refusal leaves the heads as they
// were; whatever is taken leaves a document that reads, saves and loads again. Reading the
// changes first (`changes_in`) applies nothing, and agrees with what is then taken.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "fuzz/crdt_sample.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = kelp_fuzz::sample_document();
  const auto heads = doc.heads();
  const auto read = doc.changes_in(crdt::ByteView(data, size));
  if (doc.heads() != heads) std::abort();
  auto applied = doc.load_incremental(crdt::ByteView(data, size));
  if (!applied && doc.heads() != heads) std::abort();
  if (applied && !read) std::abort();
  if (applied) {
    for (const auto& hash : applied->applied_hashes) {
      if (std::ranges::none_of(*read, [&](const auto& c) { return c.hash == hash; })) std::abort();
    }
  }
  kelp_fuzz::read_everything(doc, crdt::kRoot);
  (void)doc.missing_deps({});
  const auto saved = doc.save();
  auto again = crdt::Document::load(crdt::ByteView(saved));
  if (!again || again->heads() != doc.heads()) std::abort();
  return 0;
}
