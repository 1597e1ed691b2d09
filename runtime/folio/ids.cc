/*
 * Mints ids by hashing a per-generator seed together with a running counter.
 */
#include "runtime/folio/ids.h"

#include "runtime/crdt/change.h"

namespace folio {

IdGen IdGen::new_gen(const std::string& seed) {
  IdGen gen;
  gen.seed_ = seed;
  return gen;
}

// The counter goes into the hashed bytes after the seed, so each call hashes different bytes; only
// the first 16 hex digits are kept.
std::string IdGen::mint(const char* prefix) {
  crdt::Writer w;
  w.raw(seed_);
  w.uleb(next_++);
  const auto hash = crdt::hash_bytes(crdt::ByteView(w.bytes())).to_hex();
  return std::string(prefix) + "-" + hash.substr(0, 16);
}

// The seed hashes the actor, every head in turn and the pending-operation count.
IdGen seeded_id_gen(const crdt::Document& doc) {
  crdt::Writer w;
  w.raw(crdt::ByteView(doc.actor().bytes));
  for (const auto& h : doc.heads()) w.raw(crdt::ByteView(h.bytes));
  w.uleb(doc.pending_ops());
  return IdGen::new_gen(crdt::hash_bytes(crdt::ByteView(w.bytes())).to_hex());
}

}  // namespace folio
