#include "apps/chat/src/mentions.h"

#include <algorithm>
#include <optional>

#include "apps/chat/src/internal/text.h"
#include "runtime/base/unicode.h"

namespace chat {

namespace {

using kelp::unicode::decode;

struct Candidate {
  const doc::User* user;
  std::u32string name;  // lower-cased, one scalar value per character
  std::size_t place;    // in the users' order
};

std::vector<Candidate> candidates(const std::vector<doc::User>& users) {
  std::vector<Candidate> out;
  for (const auto& user : users) {
    if (user.name.empty()) continue;
    std::u32string name;
    for (std::size_t at = 0; at < user.name.size();) {
      const auto s = decode(user.name, at);
      name += internal::lower(s.value);
      at += s.size;
    }
    out.push_back({&user, std::move(name), out.size()});
  }
  std::ranges::sort(out, [](const Candidate& a, const Candidate& b) {
    if (a.name.size() != b.name.size()) return a.name.size() > b.name.size();
    return a.place < b.place;
  });
  return out;
}

// The byte after `name` when `text` from `at` spells it, case aside, and a letter or number
// does not follow.
std::optional<std::size_t> match(std::string_view text, std::size_t at,
                                 const std::u32string& name) {
  for (char32_t want : name) {
    if (at >= text.size()) return std::nullopt;
    const auto s = decode(text, at);
    if (internal::lower(s.value) != want) return std::nullopt;
    at += s.size;
  }
  if (at < text.size() && internal::is_alphanumeric(decode(text, at).value)) return std::nullopt;
  return at;
}

struct Found {
  Mention mention;
  bool ends_in_space = false;  // what an at sign right after the mention follows
};

// The mention of the first user (in candidate order) whose name follows the at sign at `at`.
std::optional<Found> mention_at(std::string_view text, std::size_t at,
                                const std::vector<Candidate>& names) {
  for (const auto& c : names) {
    if (auto end = match(text, at + 1, c.name)) {
      return Found{{c.user->id, at, *end - at, c.user->agent},
                   kelp::unicode::is_white_space(c.name.back())};
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<Mention> find_mentions(std::string_view text, const std::vector<doc::User>& users) {
  const auto names = candidates(users);
  std::vector<Mention> out;
  bool after_space = true;  // the start of the text counts as following white space
  for (std::size_t at = 0; at < text.size();) {
    const auto s = decode(text, at);
    if (s.value == U'@' && after_space) {
      if (auto found = mention_at(text, at, names)) {
        out.push_back(found->mention);
        at += found->mention.len;
        after_space = found->ends_in_space;
        continue;
      }
    }
    after_space = kelp::unicode::is_white_space(s.value);
    at += s.size;
  }
  return out;
}

}  // namespace chat
