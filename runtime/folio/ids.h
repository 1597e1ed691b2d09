// Ids for blocks, tables, comments and runs. Peers mint ids concurrently, so a generator is
// seeded from what tells minters apart: the actor, the document's heads and its open
// transaction. Two replicas, or one replica at two moments that wrote in between, never mint
// the same id.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/crdt/document.h"

namespace folio {

class IdGen {
 public:
  // A generator over a 32-byte seed.
  static IdGen new_gen(const std::string& seed);
  // "{prefix}-" and 16 hexadecimal digits, different for every call.
  std::string mint(const char* prefix = "b");

 private:
  std::string seed_;
  std::uint64_t next_ = 0;
};

// A generator seeded from the document's actor, heads and pending operations.
IdGen seeded_id_gen(const crdt::Document& doc);

}  // namespace folio
