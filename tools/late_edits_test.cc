#include "tools/late_edits.h"

#include <gtest/gtest.h>

namespace kelp_room {
namespace {

using namespace std::chrono_literals;

// A "/late" line is a cue or a clear refusal, never a paragraph; other lines are not its.
TEST(LateCue, ReadsTheDelayAndTheCue) {
  struct Case {
    const char* line;
    bool late_line;
    bool valid;
    std::chrono::milliseconds after;
    const char* cue;
  };
  const Case cases[] = {
      {"/late 1500 /append Editor| (twice!)", true, true, 1500ms, "/append Editor| (twice!)"},
      {"/late 0 a new paragraph", true, true, 0ms, "a new paragraph"},
      {"/late 99999999 x", true, true, 600'000ms, "x"},  // ten minutes at most
      {"/late", true, false, 0ms, ""},
      {"/late ", true, false, 0ms, ""},
      {"/late 10", true, false, 0ms, ""},
      {"/late 10 ", true, false, 0ms, ""},
      {"/late -5 x", true, false, 0ms, ""},
      {"/late x 10", true, false, 0ms, ""},
      {"/late 99999999999 x", true, false, 0ms, ""},  // past what a delay holds
      {"/lately I typed", false, false, 0ms, ""},
      {"a paragraph", false, false, 0ms, ""},
  };
  for (const auto& c : cases) {
    const auto cue = late_cue(c.line);
    ASSERT_EQ(cue.has_value(), c.late_line) << c.line;
    if (!cue) continue;
    ASSERT_EQ(cue->has_value(), c.valid) << c.line;
    if (!c.valid) {
      EXPECT_EQ(cue->error().code(), kelp::ErrorCode::kInvalidArgument) << c.line;
      continue;
    }
    EXPECT_EQ((*cue)->after, c.after) << c.line;
    EXPECT_EQ((*cue)->cue, c.cue) << c.line;
  }
}

}  // namespace
}  // namespace kelp_room
