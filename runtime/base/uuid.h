// UUID parsing, formatting and generation over Boost.UUID, with errors as values.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <string>
#include <string_view>

#include "runtime/base/error.h"

namespace kelp {

using Uuid = boost::uuids::uuid;

// Accepts the hyphenated form, the 32-digit form and either in braces. Anything else is
// kMalformed with the text "invalid UUID".
Result<Uuid> parse_uuid(std::string_view text);
// Lower-case hyphenated form.
std::string to_string(const Uuid& uuid);
// A random (version 4) UUID.
Uuid random_uuid();

}  // namespace kelp
