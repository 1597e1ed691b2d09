/*
 * Tests for I18nManager: one resource uses every form the reader accepts and is then looked up. A
 * loop feeds one refused form per case and checks that the error names it. A last pair shows that
 * a refused resource leaves the messages unchanged.
 */
#include "runtime/kelp_ui/i18n.h"

#include <gtest/gtest.h>

namespace kelp_ui::i18n {
namespace {

TEST(I18n, ReadsTheSubsetAndLooksUp) {
  auto m = I18nManager::init("en-US");
  EXPECT_EQ(m.locale(), "en-US");
  ASSERT_TRUE(m.add_resource("### Photos\n# a comment\nphotos-photographs = photographs\n"
                             "photos-intro =\n    First line\n    second line\n\n"
                             "photos-empty-album = This album is empty"));
  EXPECT_EQ(m.lookup("photos-photographs"), "photographs");
  // The indented continuation lines lose their leading spaces and are joined with "\n"; the blank
  // line after them ends the value.
  EXPECT_EQ(m.lookup("photos-intro"), "First line\nsecond line");
  EXPECT_EQ(m.lookup("photos-empty-album"), "This album is empty");
  EXPECT_FALSE(m.lookup("missing"));
}

TEST(I18n, RefusesWhatItDoesNotRead) {
  struct Case {
    const char* ftl;
    const char* why;
  };
  for (auto c : {Case{"greeting = Hello { $name }", "placeables"},
                 Case{"-brand = Kelp", "terms"},
                 Case{"login = Log in\n    .title = Log in please", "attributes"},
                 Case{"emails =\n    *[other] many", "selectors"},
                 Case{"no equals sign", "expected"},
                 Case{"  indented = orphan", "belongs to no message"},
                 Case{"9lives = x", "invalid message id"},
                 Case{"a = x\na = y", "defined twice"},
                 Case{"empty =", "no value"}}) {
    auto m = I18nManager::init("en-US");
    auto added = m.add_resource(c.ftl);
    ASSERT_FALSE(added) << c.ftl;
    // Each case is matched by a phrase inside the error message, not by the whole text.
    EXPECT_NE(added.error().message().find(c.why), std::string::npos) << added.error().message();
  }
  auto m = I18nManager::init("en-US");
  ASSERT_TRUE(m.add_resource("a = one"));
  // "b" is new but "a" repeats the earlier resource, so the whole resource is refused.
  EXPECT_FALSE(m.add_resource("b = two\na = again"));
  EXPECT_FALSE(m.lookup("b")) << "a refused resource adds nothing";
}

}  // namespace
}  // namespace kelp_ui::i18n
