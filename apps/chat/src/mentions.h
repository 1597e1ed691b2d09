// Finding the users a posted text mentions ("@Name"), with byte offsets into the text as
// written, so that a client slicing the stored text at a mention gets the at sign and the name.
#pragma once

#include <string_view>
#include <vector>

#include "apps/chat/src/doc_records.h"
#include "apps/chat/src/records.h"

namespace chat {

// A mention starts at an at sign at the start of `text` or after a white-space character. The
// users are tried by name length, longest first (equal lengths keep their order; empty names
// are skipped): a user matches when the text after the at sign starts with the user's name,
// compared character by character in lower case, and the character after it is not a letter or
// a number (the end of the text also ends a name). `start` is the at sign's byte offset, `len`
// one plus the byte length of the name as it stands in `text`. The search goes on after each
// mention; an at sign that matches nobody is skipped.
std::vector<Mention> find_mentions(std::string_view text, const std::vector<doc::User>& users);

}  // namespace chat
