/*
 * Checks two things. parse_uuid must accept the bare, hyphenated, upper-case and braced forms,
 * each formatting back to the same lower-case hyphenated text, and refuse other input as
 * kMalformed. Two random UUIDs must differ.
 */
#include "runtime/base/uuid.h"

#include <gtest/gtest.h>

namespace kelp {
namespace {

TEST(Uuid, ParsesAcceptedFormsAndRefusesOthers) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  struct Case {
    std::string text;
    bool ok;
  };
  // Both refusal paths are covered. The short text and the one with a trailing hyphen (37
  // characters) fail the length check. The text ending in z has 36 characters and is refused by
  // the generator.
  const Case cases[] = {
      {canonical, true},
      {"67E55044-10B1-426F-9247-BB680E5FE0C8", true},
      {"67e5504410b1426f9247bb680e5fe0c8", true},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", true},
      {"", false},
      {"not-a-uuid", false},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", false},
      {"67e55044-10b1-426f-9247-bb680e5fe0cz", false},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8-", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_uuid(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (parsed) {
      EXPECT_EQ(to_string(*parsed), canonical) << c.text;
    } else {
      EXPECT_EQ(parsed.error().code(), ErrorCode::kMalformed);
    }
  }
}

TEST(Uuid, RandomUuidsDiffer) { EXPECT_NE(random_uuid(), random_uuid()); }

}  // namespace
}  // namespace kelp
