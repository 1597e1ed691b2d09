// The body of a whole save (its column section, uncompressed) wrapped as a save under the heads
// its own changes give, then loaded: mutations reach the column reader and the change rebuilder
// instead of failing zlib's checksum, and the state's columns to the state reader. A loaded
// document reads, decodes its history, saves and loads again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/crdt_sample.h"
#include "runtime/crdt/internal/document_impl.h"

namespace {

// The changes of `body` that no other change depends on, from a first read under no heads
// (which then fails its final check, or reads nothing).
std::vector<crdt::ChangeHash> heads_of(crdt::ByteView body) {
  const auto unheaded = crdt::wrap_document_body(body, {});
  std::vector<crdt::ActorId> actors;
  std::vector<crdt::ChangeHash> hashes;
  std::vector<bool> has_child;
  (void)crdt::read_document(crdt::ByteView(unheaded), actors,
                            [&](const crdt::SavedChange& c) -> kelp::Result<void> {
                              for (auto d : c.deps) has_child[d] = true;
                              hashes.push_back(c.hash);
                              has_child.push_back(false);
                              return {};
                            });
  std::vector<crdt::ChangeHash> heads;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (!has_child[i]) heads.push_back(hashes[i]);
  }
  return heads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const crdt::ByteView body(data, size);
  const auto saved = crdt::wrap_document_body(body, heads_of(body));
  auto doc = crdt::Document::load(crdt::ByteView(saved));
  // A state that its history builds is taken by a trusting load too, and verifies there.
  if (crdt::Document::load(crdt::ByteView(saved), crdt::SavedState::kVerify) &&
      (!doc || !doc->verify())) {
    std::abort();
  }
  if (!doc) return 0;
  kelp_fuzz::read_everything(*doc, crdt::kRoot);
  (void)doc->changes();
  const auto again = crdt::Document::load(crdt::ByteView(doc->save()));
  if (!again || again->heads() != doc->heads()) std::abort();
  return 0;
}
