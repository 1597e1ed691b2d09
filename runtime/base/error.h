// Error values shared by every layer: a code the caller branches on, a message, and the chain of
// causes below it. `Result<T>` is `std::expected<T, Error>`; no exception crosses a module
// boundary.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelp {

// What the caller does next. Callers branch on codes, never on message text.
enum class ErrorCode {
  kMalformed,         // input bytes or text that do not parse; retrying the same input is futile
  kInvalidArgument,   // a well-formed request that breaks a rule (a range, a limit, a state)
  kNotFound,          // the named thing does not exist
  kUnavailable,       // a peer or service cannot be reached now; a later try may succeed
  kDeadlineExceeded,  // a wait ran out
  kPermissionDenied,  // the caller may not do this
  kConflict,          // the request contradicts what is already there
  kInternal,          // a fault of our own or of a library we call
};

// Lower-case name of a code, for logs and tests ("malformed", "not found", ...).
std::string_view error_code_name(ErrorCode code);

// An error: a code, the outermost message, and the chain of causes under it.
//
// Each layer adds one short context with `context()` as the error passes up; the cause keeps its
// text and the error keeps its code. Copying is cheap enough for the failure path it serves.
class Error {
 public:
  Error(ErrorCode code, std::string message);

  ErrorCode code() const { return code_; }
  // The outermost message: the last context added, or the original message.
  const std::string& message() const { return chain_.back(); }
  // The causes under `message()`, nearest first.
  std::vector<std::string> causes() const;

  // Wraps this error under `context`; the code is kept.
  Error context(std::string context) &&;
  Error context(std::string context) const&;

  // "message" followed by "\nCaused by:" and one indented line per cause (none when there are
  // no causes). This is what the process prints after "Error: ".
  std::string report() const;

 private:
  ErrorCode code_;
  std::vector<std::string> chain_;  // innermost first
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for the failure side: `return fail(ErrorCode::kNotFound, "no such block");`
inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
  return std::unexpected<Error>(Error(code, std::move(message)));
}

// Adds `context` to the error of a failed result; a success passes through untouched. The
// context text is only used on the failure path.
template <typename T>
Result<T> with_context(Result<T> result, std::string_view context) {
  if (!result) return std::unexpected<Error>(std::move(result.error()).context(std::string(context)));
  return result;
}

}  // namespace kelp

// Propagation helpers. KELP_TRY(expr) returns the error of a failed `Result<void>`;
// KELP_ASSIGN_OR_RETURN(lhs, expr) unpacks a `Result<T>` or returns its error. The `_CTX`
// forms add a context to the error on the way out.
#define KELP_CONCAT_INNER(a, b) a##b
#define KELP_CONCAT(a, b) KELP_CONCAT_INNER(a, b)

#define KELP_TRY(expr)                                                       \
  do {                                                                       \
    auto kelp_try_result = (expr);                                           \
    if (!kelp_try_result) return std::unexpected(std::move(kelp_try_result.error())); \
  } while (false)

#define KELP_TRY_CTX(expr, ctx)                                                        \
  do {                                                                                 \
    auto kelp_try_result = (expr);                                                     \
    if (!kelp_try_result)                                                              \
      return std::unexpected(std::move(kelp_try_result.error()).context(ctx));         \
  } while (false)

#define KELP_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr, ...)              \
  auto tmp = (expr);                                                 \
  if (!tmp) return std::unexpected(std::move(tmp.error())__VA_ARGS__); \
  lhs = std::move(*tmp)

#define KELP_ASSIGN_OR_RETURN(lhs, expr) \
  KELP_ASSIGN_OR_RETURN_IMPL(KELP_CONCAT(kelp_result_, __LINE__), lhs, expr, )

#define KELP_ASSIGN_OR_RETURN_CTX(lhs, expr, ctx) \
  KELP_ASSIGN_OR_RETURN_IMPL(KELP_CONCAT(kelp_result_, __LINE__), lhs, expr, .context(ctx))
