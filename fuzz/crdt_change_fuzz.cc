// One change's canonical bytes through the change decoder. What decodes encodes back to the same
// bytes, and goes to a sample document as a peer's change, framed as `load_incremental` takes
// it: a refusal leaves the heads as they were; whatever is taken leaves a document that reads,
// saves and loads again, and is sent on compactly to a second sample document, which rebuilds
// the very same change.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "fuzz/crdt_sample.h"
#include "runtime/crdt/change.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const crdt::ByteView bytes(data, size);
  const auto change = crdt::decode_change(bytes);
  if (!change) return 0;
  if (!std::ranges::equal(crdt::encode_change(*change), bytes)) std::abort();

  crdt::Writer chunk;
  chunk.raw(std::string_view("KC"));
  chunk.uleb(size);
  chunk.raw(bytes);
  auto doc = kelp_fuzz::sample_document();
  (void)doc.save_incremental();  // what is sent on is the peer's change alone
  const auto heads = doc.heads();
  const auto applied = doc.load_incremental(crdt::ByteView(chunk.bytes()));
  if (!applied && doc.heads() != heads) std::abort();
  const auto compact = doc.save_incremental();  // before `save`, which moves the mark
  kelp_fuzz::read_everything(doc, crdt::kRoot);
  const auto again = crdt::Document::load(crdt::ByteView(doc.save()));
  if (!again || again->heads() != doc.heads()) std::abort();
  if (!applied || doc.heads() == heads) return 0;
  auto next = kelp_fuzz::sample_document();
  const auto sent = next.load_incremental(crdt::ByteView(compact));
  if (!sent || next.heads() != doc.heads()) std::abort();
  return 0;
}
