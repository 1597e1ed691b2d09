/*
 * Builds a three-level failure to test the chain. `inner` fails with kUnavailable, `outer` wraps
 * it through `KELP_ASSIGN_OR_RETURN_CTX`, and `outermost` wraps again through `KELP_TRY_CTX`. The
 * tests check that the code survives, that the headline is the outermost context, and that causes
 * and reports run nearest first. They also check that success values pass through the macros and
 * `with_context` untouched.
 */
#include "runtime/base/error.h"

#include <gtest/gtest.h>

namespace kelp {
namespace {

Result<int> inner() { return fail(ErrorCode::kUnavailable, "no inherited descriptor"); }

Result<int> outer() {
  // On failure the macro returns before `value` is bound, and the context string is attached only
  // on that path.
  KELP_ASSIGN_OR_RETURN_CTX(int value, inner(), "connect through KELP_SVC_COLLAB_FD");
  return value + 1;
}

Result<void> outermost() {
  KELP_TRY_CTX(outer(), "open the session");
  return {};
}

TEST(Error, ContextWrapsCauseAndKeepsCode) {
  auto result = outer();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), ErrorCode::kUnavailable);
  EXPECT_EQ(result.error().message(), "connect through KELP_SVC_COLLAB_FD");
  // `causes()` leaves out the headline, so one wrap leaves exactly one cause.
  EXPECT_EQ(result.error().causes(), std::vector<std::string>{"no inherited descriptor"});
}

TEST(Error, ReportListsCausesNearestFirst) {
  auto result = outermost();
  ASSERT_FALSE(result);
  // The expected layout is the headline, a blank line, "Caused by:", then each cause indented four
  // spaces, from the nearest down to the innermost.
  EXPECT_EQ(result.error().report(),
            "open the session\n\nCaused by:\n    connect through KELP_SVC_COLLAB_FD\n"
            "    no inherited descriptor");
}

TEST(Error, ReportWithoutCausesIsTheMessage) {
  EXPECT_EQ(Error(ErrorCode::kNotFound, "no such block").report(), "no such block");
}

TEST(Error, SuccessPassesThroughUntouched) {
  auto ok = []() -> Result<int> {
    // `Result<int>(41)` holds a value, so "never used" is never attached; `v` is 41 and the lambda
    // yields 42.
    KELP_ASSIGN_OR_RETURN_CTX(int v, Result<int>(41), "never used");
    return v + 1;
  }();
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 42);
  EXPECT_EQ(*with_context(Result<int>(7), "unused"), 7);
}

TEST(Error, ContextOnConstCopyLeavesOriginal) {
  const Error original(ErrorCode::kMalformed, "bad byte");
  Error wrapped = original.context("load");
  EXPECT_EQ(original.message(), "bad byte");
  EXPECT_EQ(wrapped.message(), "load");
  EXPECT_EQ(wrapped.code(), ErrorCode::kMalformed);
}

}  // namespace
}  // namespace kelp
