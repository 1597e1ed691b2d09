/*
 * Implements `Error`. The constructor seeds `chain_` with the original message, and each
 * `context()` call appends an outer message. `message()` reads the last entry, while `causes()`
 * and `report()` walk the rest from the outside in. A switch maps each code to the lower-case name
 * used in logs.
 */
#include "runtime/base/error.h"

namespace kelp {

// The trailing return handles an `ErrorCode` value outside the listed enumerators, such as one
// cast from an integer.
std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::kMalformed: return "malformed";
    case ErrorCode::kInvalidArgument: return "invalid argument";
    case ErrorCode::kNotFound: return "not found";
    case ErrorCode::kUnavailable: return "unavailable";
    case ErrorCode::kDeadlineExceeded: return "deadline exceeded";
    case ErrorCode::kPermissionDenied: return "permission denied";
    case ErrorCode::kConflict: return "conflict";
    case ErrorCode::kInternal: return "internal";
  }
  return "unknown";
}

Error::Error(ErrorCode code, std::string message) : code_(code) {
  chain_.push_back(std::move(message));
}

std::vector<std::string> Error::causes() const {
  // The constructor pushes one entry, so `rbegin() + 1` stays within range. For example, the chain
  // {"no inherited descriptor", "connect"} gives {"no inherited descriptor"}.
  return std::vector<std::string>(chain_.rbegin() + 1, chain_.rend());
}

Error Error::context(std::string context) && {
  chain_.push_back(std::move(context));
  // Appends in place and moves the whole error out, so a chain of contexts copies no strings.
  return std::move(*this);
}

Error Error::context(std::string context) const& {
  // Copies first so that a const or lvalue error keeps its own message, as the const-copy test
  // checks.
  Error copy = *this;
  return std::move(copy).context(std::move(context));
}

std::string Error::report() const {
  std::string out = message();
  if (chain_.size() > 1) {
    out += "\n\nCaused by:";
    // Starts one entry past the outermost message, which already heads the report.
    for (auto it = chain_.rbegin() + 1; it != chain_.rend(); ++it) {
      out += "\n    ";
      out += *it;
    }
  }
  return out;
}

}  // namespace kelp
