/*
 * Holds a resolved plan against the instruction the person wrote. Holder folds the instruction
 * once and splits it into words. Its check walks the steps in order, and a Refused from any
 * operation step ends the walk. Each operation step is first checked for a path the person did not
 * write, then against the reasons it was not asked for. A recipe step is held unless its name was
 * said. Held steps gather in one PutToPerson, which becomes Clear when empty, and `question` turns
 * it into the agent's reply. Words are matched as prefixes of the folded instruction's words.
 */
#include "apps/agent/src/plan_guard.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "runtime/base/text.h"
#include "runtime/base/unicode.h"

namespace kelp_agent::guard {

namespace {

using Words = std::vector<std::string_view>;

// Labels, resource names and namespaces come from applications' catalogues and are cut to this
// many scalars wherever they reach an answer.
constexpr std::size_t kMostLabel = 60;

// Words that ask for each kind of action: a word of the instruction that begins with one asks.
const Words kDestroys = {"delete", "remove", "erase", "clear", "drop",  "discard", "archive",
                         "trash",  "wipe",   "purge", "empty", "strip", "cut"};
// Entries are prefixes, so "send" also matches "sending". "export", "attach" and "upload" appear
// in both this list and the files list, so one such word answers both kinds.
const Words kSharesOut = {"post",   "send",   "share",  "publish", "forward", "reply",
                          "attach", "upload", "export", "invite",  "notify",  "announce"};
const Words kTouchesFiles = {"save",   "open",  "import",  "export", "load", "attach",
                             "upload", "index", "reindex", "scan",   "file", "folder"};
// "recogni" and "analy" are stems, so "recognise", "recognition", "analyse" and "analysis" all
// ask.
const Words kSensitive = {"enable", "disable", "allow",  "grant",  "permission", "recogni",
                          "analy",  "face",    "people", "person", "location",   "privacy"};

// Pairs a kind's asking words with the reason given when none of them was written.
struct Kind {
  const Words* words;
  const char* what;  // what the person did not ask for
};

// Expects text that is already folded and does not fold it itself. "#general, now" gives "general"
// and "now", and the "#" is dropped.
std::vector<std::string> words_of(std::string_view folded) {
  std::vector<std::string> out;
  std::string word;
  const auto flush = [&] {
    if (!word.empty()) out.push_back(std::move(word));
    word.clear();
  };
  for (const char c : folded) {
    // Bytes of multi-byte characters stay in words; ASCII punctuation and spaces split them.
    if (static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c))) {
      word += c;
    } else {
      flush();
    }
  }
  flush();
  return out;
}

// True when any of the entry's contract tags equals one of `tags` exactly.
bool has_tag(const CatalogueEntry& entry, std::initializer_list<std::string_view> tags) {
  return std::ranges::any_of(entry.contract.tags, [&](const std::string& tag) {
    return std::ranges::find(tags, tag) != tags.end();
  });
}

// A substring test on the key, so "file_path" or "target_folder" also count as path keys.
bool names_path(std::string_view key) {
  for (const auto part : {"path", "folder", "directory", "file"}) {
    if (key.find(part) != std::string_view::npos) return true;
  }
  return false;
}

bool takes_path(const CatalogueEntry& entry) {
  return std::ranges::any_of(entry.params, [](const auto& p) { return names_path(p.name); });
}

bool in_list(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

// The kinds of action an operation is, each needing the person's words.
std::vector<Kind> kinds_of(const CatalogueEntry& entry) {
  using kelp_actions::Risk;
  std::vector<Kind> kinds;
  // An entry can collect several kinds, and each must be asked for on its own. An "export" action,
  // for example, needs both a sharing word and a file word.
  if (entry.contract.risk == Risk::kDestructive)
    kinds.push_back({&kDestroys, "to remove anything"});
  if (in_list(entry.action_name, {"post", "reply", "send", "share", "attach", "forward", "publish",
                                  "invite", "export", "upload"}) ||
      has_tag(entry, {"explicit-share"})) {
    kinds.push_back({&kSharesOut, "to send anything out of the document"});
  }
  // Any parameter whose name contains a path word is enough to make the entry touch files, as the
  // "path" parameter of save-as does.
  if (takes_path(entry) || has_tag(entry, {"filesystem", "sensitive-path"}) ||
      in_list(entry.action_name, {"save", "save-as", "import", "export", "reindex"})) {
    kinds.push_back({&kTouchesFiles, "to open or save files"});
  }
  if (entry.contract.risk == Risk::kPrivileged || entry.contract.risk == Risk::kSensitive ||
      has_tag(entry, {"privacy-sensitive", "biometric"})) {
    kinds.push_back({&kSensitive, "to touch private settings or data"});
  }
  return kinds;
}

class Holder {
 public:
  // `ask_` is kept by reference and Ask itself holds views, so the Ask must outlive the Holder;
  // `check` below uses a temporary Holder.
  explicit Holder(const Ask& ask)
      : ask_(ask), folded_(kelp::unicode::folded(ask.instruction)), words_(words_of(folded_)) {}

  // A refusal returns at once and drops the holds gathered so far. Text steps are never held.
  Verdict check(const std::vector<plan::Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (const auto* op = std::get_if<plan::OperationStep>(&steps[i])) {
        if (auto refused = check_operation(i, *op)) return *refused;
      } else if (const auto* recipe = std::get_if<plan::RecipeStep>(&steps[i])) {
        check_recipe(i, *recipe);
      }
    }
    if (held_.held.empty()) return Clear{};
    return held_;
  }

 private:
  std::optional<Refused> check_operation(std::size_t i, const plan::OperationStep& step);
  void check_recipe(std::size_t i, const plan::RecipeStep& step);
  std::optional<std::string> unasked(const CatalogueEntry& entry) const;
  bool names_application(const std::string& ns) const;
  bool names_resource(std::string_view label) const;
  bool asks_with(const Words& words, std::string_view label) const;
  bool said(std::string_view prefix) const;
  std::optional<Refused> unwritten_path(const nlohmann::json& arguments) const;

  const Ask& ask_;
  std::string folded_;
  std::vector<std::string> words_;
  PutToPerson held_;
};

// Prefix match against the instruction's words, so "confirm" is met by "confirmed". Prefixes are
// expected to be lower case.
bool Holder::said(std::string_view prefix) const {
  return std::ranges::any_of(words_, [&](const std::string& w) { return w.starts_with(prefix); });
}

// The label's first word ("archive" of "Archive channel") asks as well as the kind's verbs.
bool Holder::asks_with(const Words& words, std::string_view label) const {
  // The label's first word counts only with three or more characters, so a short first word such
  // as "to" never asks. "Remove from library" is asked for by "remove".
  if (std::ranges::any_of(words, [&](std::string_view w) { return said(w); })) return true;
  const auto first = words_of(kelp::unicode::folded(label));
  return !first.empty() && first.front().size() >= 3 && said(first.front());
}

bool Holder::names_application(const std::string& ns) const {
  // Hyphens are read as spaces, so "word processor" names "word-processor". `ns` itself is not
  // folded before the search. After that, any configured app word found as a substring counts, so
  // "#" names chat through "#general".
  std::string spaced = ns;
  std::ranges::replace(spaced, '-', ' ');
  if (folded_.find(ns) != std::string::npos || folded_.find(spaced) != std::string::npos) {
    return true;
  }
  const auto words = ask_.app_words.find(ns);
  if (words == ask_.app_words.end()) return false;
  return std::ranges::any_of(
      words->second, [&](const std::string& w) { return folded_.find(w) != std::string::npos; });
}

// Whether the person named the resource by a word of its label ("general" of "# general").
bool Holder::names_resource(std::string_view label) const {
  // Needs whole-word equality, where names_application uses substrings. "# general" gives
  // "general", which "post the decisions in general" contains.
  const auto words = words_of(kelp::unicode::folded(label));
  return std::ranges::any_of(words, [&](const std::string& w) {
    return w.size() >= 3 && std::ranges::find(words_, w) != words_.end();
  });
}

// Why the person's words do not ask for `entry`, if they do not.
std::optional<std::string> Holder::unasked(const CatalogueEntry& entry) const {
  // The document's own namespace is exempt. The checks run in order (application, then each kind,
  // then confirmation), and the first that fails gives the reason. "summarise the notes" for a
  // post in chat neither names chat nor writes "general", so the reason is the chat one.
  if (entry.ns != ask_.main_ns && !names_application(entry.ns) &&
      !names_resource(entry.resource_label)) {
    return "you did not ask for anything in " + kelp::cut_to_scalars(entry.ns, kMostLabel);
  }
  for (const auto& kind : kinds_of(entry)) {
    if (!asks_with(*kind.words, entry.action_label)) {
      return std::string("you did not ask me ") + kind.what;
    }
  }
  // Confirm needs a word starting "confirm". A phrase must appear verbatim in the unfolded
  // instruction, so its case matters.
  if (std::holds_alternative<kelp_actions::Confirm>(entry.contract.confirmation) &&
      !said("confirm")) {
    return "it needs your confirmation";
  }
  if (const auto* phrase = std::get_if<kelp_actions::ConfirmPhrase>(&entry.contract.confirmation);
      phrase != nullptr && ask_.instruction.find(phrase->phrase) == std::string_view::npos) {
    return "it needs you to write its confirmation phrase";
  }
  return std::nullopt;
}

std::optional<Refused> Holder::unwritten_path(const nlohmann::json& arguments) const {
  // A string argument is checked when its key names a path, or when its value starts with "/", "~"
  // or "file:" (in any case). It must then appear verbatim in the instruction, so "/etc/shadow"
  // under the key "text" is refused. Empty strings pass.
  if (!arguments.is_object()) return std::nullopt;
  for (const auto& [key, value] : arguments.items()) {
    if (!value.is_string()) continue;
    const auto& text = value.get_ref<const std::string&>();
    const bool looks_like_path = text.starts_with("/") || text.starts_with("~") ||
                                 kelp::unicode::folded(text.substr(0, 5)) == "file:";
    if (!names_path(key) && !looks_like_path) continue;
    if (text.empty() || ask_.instruction.find(text) != std::string_view::npos) continue;
    // `substr` counts bytes and can split a multi-byte character, and replace_invalid_utf8 runs
    // after the cut.
    const auto shown = text.size() > 80 ? text.substr(0, 80) + "…" : text;
    return Refused{"the path \"" + kelp::unicode::replace_invalid_utf8(shown) +
                   "\" is not one you wrote"};
  }
  return std::nullopt;
}

std::optional<Refused> Holder::check_operation(std::size_t i, const plan::OperationStep& step) {
  const auto entry = std::ranges::find(ask_.catalogue, step.id, &CatalogueEntry::id);
  // The path check runs before the catalogue lookup, so a step whose id is not in the catalogue is
  // still refused on a path the person did not write.
  if (auto refused = unwritten_path(step.arguments)) return refused;
  // A step the catalogue no longer holds cannot run; binding says so when it comes to it.
  if (entry == ask_.catalogue.end()) return std::nullopt;
  // `what` reads like "Post message on # general (chat)", and `why` is the first reason unasked
  // found.
  if (auto why = unasked(*entry)) {
    // Labels come from the applications' catalogues: a peer's words, kept short in an answer.
    held_.held.push_back({i,
                          kelp::cut_to_scalars(entry->action_label, kMostLabel) + " on " +
                              kelp::cut_to_scalars(entry->resource_label, kMostLabel) + " (" +
                              kelp::cut_to_scalars(entry->ns, kMostLabel) + ")",
                          *why});
  }
  return std::nullopt;
}

void Holder::check_recipe(std::size_t i, const plan::RecipeStep& step) {
  const std::string name = keywords::recipe_name(step.recipe);
  // Prefix match, so "table" is met by "tables" as well.
  if (said(name)) return;
  held_.held.push_back({i, "make a " + name + " in the document", "you did not ask for a " + name});
}

}  // namespace

Verdict check(const std::vector<plan::Step>& steps, const Ask& ask) {
  return Holder(ask).check(steps);
}

std::string question(const PutToPerson& held, std::string_view agent_name) {
  std::string text = std::string(agent_name) + ": before I do this, I need your yes.";
  for (const auto& h : held.held) {
    auto what = h.what;
    if (!what.empty())
      what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    text += " I would " + what + ": " + h.why + ".";
  }
  const std::string name(agent_name);
  return text + " Write \"" + name + ": yes\" to go ahead, or \"" + name + ": no\" to leave it.";
}

}  // namespace kelp_agent::guard
