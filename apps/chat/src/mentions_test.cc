/*
 * Runs find_mentions over a table of texts, each paired with the mentions it should yield. The
 * user list includes a name that begins another name, an agent, an empty name, a name starting
 * with a capital that takes two bytes, and two names with the same lower-case spelling.
 */
#include "apps/chat/src/mentions.h"

#include <gtest/gtest.h>

namespace chat {
namespace {

const std::vector<doc::User> kUsers = {
    {"u_ann", "Ann", "A", 0, {}, false},   {"u_annabel", "Annabel", "A", 0, {}, false},
    {"u_ipek", "İpek", "I", 0, {}, false}, {"u_claude", "Claude", "C", 0, {}, true},
    {"u_empty", "", "", 0, {}, false},     {"u_bob", "Bob", "B", 0, {}, false},
    {"u_bo2", "Bøb", "B", 0, {}, false},   {"u_bob_too", "BOB", "B", 0, {}, false},
};

struct MentionCase {
  const char* name;
  std::string text;
  std::vector<Mention> mentions;
};

// In "İpek, @ann" the İ takes two bytes, so the at sign sits at byte 7, not 6. For "@İPEK" the len
// is 1 + 2 + 3 = 6. In "@i̇pek" the i is followed by a combining dot, which is not 'p', so there
// is no match.
const MentionCase kCases[] = {
    {"the longer name wins where both fit",
     "hi @ann and @Annabel",
     {{"u_ann", 3, 4, false}, {"u_annabel", 12, 8, false}}},
    {"an agent user", "@claude: go", {{"u_claude", 0, 7, true}}},
    {"inside an e-mail address", "mail ann@ann.org", {}},
    {"a letter right after the name", "@Annie", {}},
    {"a digit right after the name", "@Ann2", {}},
    {"punctuation right after the name",
     "@Ann, @Bob!",
     {{"u_ann", 0, 4, false}, {"u_bob", 6, 4, false}}},
    {"after an opening bracket", "x (@Ann)", {}},
    {"after a line break and a no-break space",
     "a\n@Bob\u00a0@Ann",
     {{"u_bob", 2, 4, false}, {"u_ann", 8, 4, false}}},
    {"a bare at sign", "@ @", {}},
    {"offsets after a letter that shrinks when lower-cased",
     "İpek, @ann",
     {{"u_ann", 7, 4, false}}},
    {"a name with such a letter", "@İPEK hi", {{"u_ipek", 0, 6, false}}},
    {"an upper-case name typed in lower case", "@i̇pek", {}},
    {"a name with a letter of two bytes", "@BØB", {{"u_bo2", 0, 5, false}}},
    {"the first of two users of one name", "@bob", {{"u_bob", 0, 4, false}}},
};

TEST(Mentions, FoundWithByteOffsetsIntoTheTextAsWritten) {
  for (const auto& c : kCases) {
    const auto found = find_mentions(c.text, kUsers);
    EXPECT_EQ(found, c.mentions) << c.name;
    // Each reported start must land on an at sign in the original text, which shows the offsets
    // are measured in the text as written, not in its lower-cased form.
    for (const auto& m : found) EXPECT_EQ(c.text[m.start], '@') << c.name;
  }
}

}  // namespace
}  // namespace chat
