/*
 * Checks that printable swaps each C0 byte, DEL and two-byte C1 sequence for U+FFFD. Other UTF-8
 * passes through untouched, including a no-break space that shares the C1 lead byte.
 */
#include "tools/terminal_text.h"

#include <gtest/gtest.h>

namespace kelp_room {
namespace {

TEST(TerminalText, ControlCharactersAreShownNotObeyed) {
  const std::string r = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
      {"plain words, é and 🙂", "plain words, é and 🙂"},
      {"title \x1b]0;owned\x07 end", "title " + r + "]0;owned" + r + " end"},
      {"clear \x1b[2J", "clear " + r + "[2J"},
      {std::string("nul\0in", 6), "nul" + r + "in"},
      {"del\x7f and C1 \xc2\x9b" "2J", "del" + r + " and C1 " + r + "2J"},
      {"not C1: \xc2\xa0 (no-break space)", "not C1: \xc2\xa0 (no-break space)"},
  };
  // The input is streamed after a failed comparison, so the failing case names itself.
  for (const auto& [in, out] : cases) EXPECT_EQ(printable(in), out) << in;
}

}  // namespace
}  // namespace kelp_room
