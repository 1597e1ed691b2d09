// Document::load on arbitrary bytes: an error or a document that reads, saves and loads again.
// Bytes that a verifying load takes (their state is what their history builds) are taken by a
// trusting load too, and verify there.
#include <cstdint>
#include <cstdlib>

#include "fuzz/crdt_sample.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const crdt::ByteView bytes(data, size);
  auto doc = crdt::Document::load(bytes);
  if (crdt::Document::load(bytes, crdt::SavedState::kVerify) && (!doc || !doc->verify())) {
    std::abort();
  }
  if (!doc) return 0;
  kelp_fuzz::read_everything(*doc, crdt::kRoot);
  (void)doc->changes();
  const auto saved = doc->save();
  auto again = crdt::Document::load(crdt::ByteView(saved));
  if (!again || again->heads() != doc->heads()) std::abort();
  return 0;
}
