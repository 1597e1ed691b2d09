// The keyword planner: splits an instruction into asks and matches each against the catalogue
// (and, in the document session, against the three recipes) by the words it shares with their
// labels. It never edits anything; each ask becomes a planned step or a refusal.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/agent/src/catalogue.h"

namespace kelp_agent::keywords {

enum class Recipe { kTable, kCaption, kHeading };

struct RecipeInfo {
  Recipe recipe;
  const char* name;
  const char* description;
};
// The vocabulary, in order: "table", "caption", "heading".
const std::vector<RecipeInfo>& recipes();
// The recipe a step name names (compared exactly).
std::optional<Recipe> recipe_named(std::string_view name);
const char* recipe_name(Recipe recipe);

// An ask: a clause of the instruction, as the person wrote it and lower-cased.
struct Ask {
  std::string text;     // the person's letter case (quoted phrases are taken from here)
  std::string lowered;  // for matching and for refusal texts
};

// Splits at the separators ", and then ", " and then ", ", then ", " then ", ", and ", " and "
// outside quotes; trims and drops empty asks.
std::vector<Ask> split_asks(std::string_view instruction);

// A match: an operation id (or a recipe's name) with its argument object.
struct Match {
  std::string name;
  nlohmann::json arguments = nlohmann::json::object();
};
struct MatchFailure {
  // kNoSuchPlace: the ask names a place (a word after "in", "to", "into", "on" or "from") that
  // none of the chosen operation's resources is, so no choice of resource would be the one meant.
  enum class Kind { kNothing, kAmbiguous, kNeedsText, kNoSuchPlace };
  Kind kind = Kind::kNothing;
  std::vector<std::string> labels;  // up to four for Ambiguous; the one for NeedsText
  // Ambiguous: the resource label of each of `labels`, which tells alike labels apart.
  std::vector<std::string> resources = {};
  // NeedsText of an entry with more than one parameter: what each parameter wants, in order.
  std::vector<std::string> wants = {};
  // NoSuchPlace: the kind of thing named ("channel", "album") and the name as written.
  std::string noun = {}, place = {};
};

// Matches one ask against `catalogue`; with `with_recipes` the recipes are scored first, in
// vocabulary order, by their descriptions.
std::variant<Match, MatchFailure> match_ask(const Ask& ask,
                                            const std::vector<CatalogueEntry>& catalogue,
                                            bool with_recipes);

// The refusal text of a failed ask.
std::string refusal_text(const Ask& ask, const MatchFailure& failure);

// The words of `text` that matching counts, case-folded: runs of letters, marks and digits of
// three characters or more that are not stop words.
std::vector<std::string> content_words(std::string_view text);

// The single quoted phrase of a text, if it holds exactly one.
std::optional<std::string> quoted_phrase(std::string_view text);

}  // namespace kelp_agent::keywords
