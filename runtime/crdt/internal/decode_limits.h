// What the decoders of changes and saves may allocate: the smallest encoding of each element
// that a count is checked against, growth that follows the elements actually read, and the
// guard that turns an allocation failure at a public entry point into an error value.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/crdt/change.h"

namespace crdt::internal {

// The shortest encodings, in canonical change bytes: an operation (head, object, key or
// element, predecessor count), another actor (length and one byte), a predecessor (counter and
// actor), a dependency (its hash).
inline constexpr std::size_t kMinOpBytes = 4;
// In the compact form of increments and packed tails, an entry: a deletion of one element whose
// object is left out (head, element).
inline constexpr std::size_t kMinEntryBytes = 2;
inline constexpr std::size_t kMinActorBytes = 2;
inline constexpr std::size_t kMinPredBytes = 2;
inline constexpr std::size_t kHashBytes = 32;

// Runs `decode` (which returns a `kelp::Result`) and turns an allocation failure inside it into
// kMalformed: "<what> needs more memory than this process has". Decoders bound what they
// allocate by their input, so this only fires when the input is larger than memory allows.
template <typename Decode>
auto without_throwing(const char* what, Decode&& decode) -> decltype(decode()) {
  try {
    return decode();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return kelp::fail(kelp::ErrorCode::kMalformed,
                    std::string(what) + " needs more memory than this process has");
}

}  // namespace crdt::internal
