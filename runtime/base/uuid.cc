/*
 * Parses, formats and generates UUIDs with Boost.UUID, turning the parser's runtime_error into a
 * kMalformed error.
 */
#include "runtime/base/uuid.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <stdexcept>

namespace kelp {

Result<Uuid> parse_uuid(std::string_view text) {
  // The generator accepts these lengths only: bare, hyphenated, and each in braces.
  const bool plausible_length =
      text.size() == 32 || text.size() == 36 || text.size() == 34 || text.size() == 38;
  // Other lengths are refused without calling the generator, so its exception path only sees these
  // four shapes.
  if (!plausible_length) return fail(ErrorCode::kMalformed, "invalid UUID");
  try {
    return boost::uuids::string_generator()(text.begin(), text.end());
  } catch (const std::runtime_error&) {
    return fail(ErrorCode::kMalformed, "invalid UUID");
  }
}

std::string to_string(const Uuid& uuid) { return boost::uuids::to_string(uuid); }

Uuid random_uuid() {
  // One generator per thread, created on first use there, so threads never share one.
  thread_local boost::uuids::random_generator generator;
  return generator();
}

}  // namespace kelp
