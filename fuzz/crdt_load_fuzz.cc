// Document::load on arbitrary bytes: an error or a document that reads, saves and loads again.
#include <cstdint>
#include <cstdlib>

#include "fuzz/crdt_sample.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = crdt::Document::load(crdt::ByteView(data, size));
  if (!doc) return 0;
  kelp_fuzz::read_everything(*doc, crdt::kRoot);
  (void)doc->changes();
  const auto saved = doc->save();
  auto again = crdt::Document::load(crdt::ByteView(saved));
  if (!again || again->heads() != doc->heads()) std::abort();
  return 0;
}
