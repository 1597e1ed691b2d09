/*
 * Parses a restricted subset of FTL resource text into a flat map from id to string and looks
 * messages up by id. add_resource reads line by line: an unindented `id = value` line starts a
 * message, indented lines append to the current one, and a comment ends it. Anything the reader
 * does not interpret, such as terms, attributes, selectors or placeables, is refused with its line
 * number. Messages from one resource are collected apart and merged only once the whole resource
 * passes, so a refused resource adds nothing.
 */
#include "runtime/kelp_ui/i18n.h"

#include <cctype>
#include <vector>

namespace kelp_ui::i18n {

using kelp::ErrorCode;
using kelp::fail;
using kelp::Result;

namespace {

// Strips spaces and tabs at both ends, plus carriage returns at the end, so CRLF lines parse like
// LF lines.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// An id must start with a letter and then use only letters, digits, hyphens and underscores; "a-1"
// passes and "1a" fails.
bool valid_id(std::string_view id) {
  if (id.empty() || !std::isalpha(static_cast<unsigned char>(id[0]))) return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

std::unexpected<kelp::Error> refused(std::size_t line, const std::string& why) {
  return fail(ErrorCode::kMalformed, "line " + std::to_string(line) + ": " + why);
}

// Text that this reader does not interpret and must therefore not accept.
Result<void> check_text(std::string_view text, std::size_t line) {
  if (text.find('{') != std::string_view::npos || text.find('}') != std::string_view::npos) {
    return refused(line, "placeables are not supported");
  }
  return {};
}

// Splits on '\n' only. A trailing newline adds no empty last line, while "a\n\nb" gives three
// lines.
std::vector<std::string_view> lines_of(std::string_view ftl) {
  std::vector<std::string_view> out;
  while (!ftl.empty()) {
    const auto nl = ftl.find('\n');
    out.push_back(ftl.substr(0, nl));
    if (nl == std::string_view::npos) break;
    ftl.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

// Only the locale is recorded here; there are no messages until add_resource is called.
I18nManager I18nManager::init(std::string locale) {
  I18nManager m;
  m.locale_ = std::move(locale);
  return m;
}

Result<void> I18nManager::add_resource(std::string_view ftl) {
  std::map<std::string, std::string, std::less<>> added;
  // Points into the map entry of the message being read. It stays valid across later emplaces
  // because std::map nodes do not move.
  std::string* current = nullptr;
  const auto lines = lines_of(ftl);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const auto raw = lines[n];
    const auto line = trim(raw);
    // A blank line keeps the current message open, so indented continuations may follow it; only a
    // comment closes the message.
    if (line.empty() || line.front() == '#') {
      if (line.empty()) continue;
      current = nullptr;  // a comment ends the message before it
      continue;
    }
    // Indentation is judged on the raw line before trimming. front() is reached only for a
    // non-empty line, since blank lines were handled above.
    if (raw.front() == ' ' || raw.front() == '\t') {  // a continuation of the value
      if (current == nullptr) return refused(n + 1, "an indented line belongs to no message");
      if (line.front() == '.') return refused(n + 1, "attributes are not supported");
      if (line.front() == '*' || line.front() == '[') return refused(n + 1, "selectors are not supported");
      KELP_TRY(check_text(line, n + 1));
      // Continuation lines are joined with a newline, except when the message so far is empty, so
      // "k =" followed by "  text" gives "text".
      if (!current->empty()) *current += '\n';
      *current += line;
      continue;
    }
    if (raw.front() == '-') return refused(n + 1, "terms are not supported");
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return refused(n + 1, "expected `id = value`");
    const auto id = trim(line.substr(0, eq));
    if (!valid_id(id)) return refused(n + 1, "invalid message id");
    const auto value = trim(line.substr(eq + 1));
    KELP_TRY(check_text(value, n + 1));
    // A duplicate id is refused whether it came from an earlier resource or from earlier in this
    // one.
    if (messages_.contains(id) || added.contains(id)) {
      return refused(n + 1, "message " + std::string(id) + " is defined twice");
    }
    current = &added.emplace(std::string(id), std::string(value)).first->second;
  }
  // A message that is still empty after its continuations has no value, and that fails the whole
  // resource.
  for (auto& [id, value] : added) {
    if (value.empty()) return fail(ErrorCode::kMalformed, "message " + id + " has no value");
  }
  // The merge happens only here, so any refusal above leaves messages_ as it was.
  messages_.merge(added);
  return {};
}

// Returns the stored string, or nullopt for an id no added resource defined.
std::optional<std::string> I18nManager::lookup(std::string_view id) const {
  auto it = messages_.find(id);
  if (it == messages_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kelp_ui::i18n
