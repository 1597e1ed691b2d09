/*
 * Matches written asks against the catalogue by keyword overlap. `split_asks` cuts an instruction
 * at "and"/"then" separators outside quotes. `match_ask` scores recipe and catalogue candidates by
 * how many of the ask's content words occur in their folded texts, keeps the top ties, and checks
 * for a named place the room lacks. It then narrows ties by whether a phrase is quoted, and
 * `single` turns the winner into a `Match` or a `MatchFailure`. `refusal_text` writes any failure
 * as a reply.
 */
#include "apps/agent/src/keywords.h"

#include <algorithm>
#include <set>

#include "apps/agent/src/replies.h"
#include "runtime/base/text.h"
#include "runtime/base/unicode.h"

namespace kelp_agent::keywords {

namespace {

// `find_if` takes the first separator that matches at a position, so " and then " is listed before
// " and "; otherwise "a and then b" would split at " and " and leave "then b" as an ask.
constexpr std::string_view kSeparators[] = {", and then ", " and then ", ", then ",
                                            " then ",      ", and ",     " and "};
constexpr std::string_view kLeftQuote = "\xE2\x80\x9C";         // U+201C
constexpr std::string_view kRightQuote = "\xE2\x80\x9D";        // U+201D
constexpr std::string_view kLeftSingleQuote = "\xE2\x80\x98";   // U+2018
// Because this character is also an apostrophe, it ends any single-quoted span it meets.
constexpr std::string_view kRightSingleQuote = "\xE2\x80\x99";  // U+2019, also an apostrophe

const std::set<std::string_view>& stop_words() {
  static const std::set<std::string_view> words = {
      "the", "this", "that", "a",      "an",   "and",  "or",    "to",    "of", "in",
      "on",  "for",  "with", "please", "can",  "you",  "could", "would", "it", "its",
      "my",  "our",  "me",   "us",     "into", "from", "at",    "by",    "as", "is",
      "are", "be",   "do",   "does",   "make", "made", "up",    "out"};
  return words;
}

std::string lower(std::string_view s) { return kelp::unicode::folded(s); }

// Words are runs of letters, marks and digits of any script; punctuation, symbols and spaces
// (curly quotes, dashes, ellipses) separate them.
std::vector<std::string> words_of(std::string_view lowered) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const auto word_at = [&](std::size_t at) {
    return kelp::unicode::is_word(kelp::unicode::decode(lowered, at).value);
  };
  const auto next = [&](std::size_t at) { return at + kelp::unicode::decode(lowered, at).size; };
  while (i < lowered.size()) {
    while (i < lowered.size() && !word_at(i)) i = next(i);
    const auto start = i;
    while (i < lowered.size() && word_at(i)) i = next(i);
    const auto word = lowered.substr(start, i - start);
    // Only words of three scalars or more that are not stop words are kept: "put it in the table"
    // gives "put" and "table". An empty run at the end of the text is dropped by the same test.
    if (kelp::scalar_count(word) >= 3 && !stop_words().contains(word)) out.emplace_back(word);
  }
  return out;
}

// Which quotes the splitter is inside. Separators count only outside all of them.
struct QuoteState {
  bool straight = false, curly = false, single = false;
  bool inside() const { return straight || curly || single; }
  // Steps over a quote at the start of `rest`: its length, or 0 when there is none.
  std::size_t step(std::string_view rest) {
    // A straight quote opens and closes with the same character, so it toggles; curly quotes set
    // or clear their flag.
    if (rest.starts_with('"')) {
      straight = !straight;
      return 1;
    }
    if (rest.starts_with(kLeftQuote)) return curly = true, kLeftQuote.size();
    if (rest.starts_with(kRightQuote)) return curly = false, kRightQuote.size();
    if (rest.starts_with(kLeftSingleQuote)) return single = true, kLeftSingleQuote.size();
    if (rest.starts_with(kRightSingleQuote)) return single = false, kRightSingleQuote.size();
    return 0;
  }
};

struct Candidate {
  std::string name;   // operation id or recipe name
  std::string label;  // shown in an Ambiguous failure
  std::string texts[3];
  const CatalogueEntry* entry = nullptr;  // null for a recipe
};

// Each content word that occurs as a substring of any of the candidate's texts adds one, so "row"
// also matches "rows".
std::size_t score(const std::vector<std::string>& words, const Candidate& c) {
  std::size_t n = 0;
  for (const auto& w : words) {
    if (std::ranges::any_of(c.texts,
                            [&](const std::string& t) { return t.find(w) != std::string::npos; }))
      ++n;
  }
  return n;
}

std::vector<Candidate> candidates(const std::vector<CatalogueEntry>& catalogue, bool with_recipes) {
  std::vector<Candidate> out;
  if (with_recipes) {
    // Recipes come before catalogue entries, so in a tie they lead the list and are shown first.
    for (const auto& r : recipes())
      out.push_back(Candidate{r.name, r.name, {lower(r.description), "", ""}, nullptr});
  }
  for (const auto& e : catalogue) {
    out.push_back(
        Candidate{e.id(),
                  e.action_label,
                  {lower(e.action_label), lower(e.resource_label), lower(e.resource_kind)},
                  &e});
  }
  return out;
}

// Recipes have no entry, so they never take words.
bool takes_words(const Candidate& c) { return c.entry != nullptr && c.entry->takes_words(); }

// What a parameter wants, for an answer: its description (cut short), else its name.
std::string what_it_wants(const kelp_actions::params::ActionParam& param) {
  constexpr std::size_t kMostScalars = 80;
  const auto& said = param.description.empty() ? param.name : param.description;
  return kelp::cut_to_scalars(said, kMostScalars);
}

struct Word {
  std::string folded;
  std::string written;
};

// The words of `text` (runs of letters, marks and digits) outside quoted phrases, in order.
std::vector<Word> unquoted_words(std::string_view text) {
  // When straight quotes are unbalanced, none of them counts as a quote, so a lone " does not hide
  // the rest of the ask.
  const bool straight_pairs = std::ranges::count(text, '"') % 2 == 0;
  std::vector<Word> out;
  QuoteState quotes;
  std::size_t i = 0;
  std::string word;
  const auto flush = [&] {
    if (!word.empty()) out.push_back(Word{lower(word), word});
    word.clear();
  };
  while (i < text.size()) {
    const auto rest = text.substr(i);
    if (!(rest.starts_with('"') && !straight_pairs)) {
      if (const auto quote = quotes.step(rest); quote > 0) {
        flush();
        i += quote;
        continue;
      }
    }
    const auto scalar = kelp::unicode::decode(text, i);
    if (!quotes.inside() && kelp::unicode::is_word(scalar.value)) {
      word += text.substr(i, scalar.size);
    } else {
      flush();
    }
    i += scalar.size;
  }
  flush();
  return out;
}

// The places an ask names: the first word of three characters or more that is not a stop word
// after each "in", "to", "into", "on" or "from".
std::vector<Word> places_named(std::string_view text) {
  static const std::set<std::string_view> kPlaceWords = {"in", "to", "into", "on", "from"};
  const auto words = unquoted_words(text);
  std::vector<Word> out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!kPlaceWords.contains(words[i].folded)) continue;
    // The scan passes over short words and stop words and ends at the next place word: in "move it
    // to the archive", after "to" it skips "the" and keeps "archive".
    for (std::size_t j = i + 1; j < words.size(); ++j) {
      if (kPlaceWords.contains(words[j].folded)) break;
      if (kelp::scalar_count(words[j].folded) < 3 || stop_words().contains(words[j].folded))
        continue;
      out.push_back(words[j]);
      break;
    }
  }
  return out;
}

std::variant<Match, MatchFailure> single(const Candidate& c, const Ask& ask) {
  // A candidate that takes no words matches with empty arguments, quoted phrase or not.
  if (!takes_words(c)) return Match{c.name, nlohmann::json::object()};
  const auto& params = c.entry->params;
  const auto phrase = quoted_phrase(ask.text);
  const bool one_text =
      params.size() == 1 && (params[0].kind == kelp_actions::params::ParamKind::kText ||
                             params[0].kind == kelp_actions::params::ParamKind::kSecret);
  // Exactly one text or secret parameter and exactly one quoted phrase give an argument named
  // after that parameter.
  if (one_text && phrase) return Match{c.name, nlohmann::json{{params[0].name, *phrase}}};
  MatchFailure failure{MatchFailure::Kind::kNeedsText, {c.label}};
  // With several parameters, up to six of their wants are listed and "more" is added after them;
  // eight parameters give six wants and "more". One non-text parameter leaves `wants` empty.
  if (params.size() > 1) {
    // What a publisher wrote is shown cut short, and only so much of it.
    constexpr std::size_t kMostWants = 6;
    for (std::size_t i = 0; i < params.size() && i < kMostWants; ++i)
      failure.wants.push_back(what_it_wants(params[i]));
    if (params.size() > kMostWants) failure.wants.push_back("more");
  }
  return failure;
}

// A place named in the ask that no resource of the room is: the ask's words after "in", "to",
// "into", "on" or "from" (stop words between are passed over), outside quoted phrases, compared
// with every entry's labels, kinds and ids. Only entries on one resource among others of its
// kind (an id "{kind}:{id}": a channel, an album) are chosen by such a name.
std::optional<MatchFailure> missing_place(const Ask& ask, const std::vector<const Candidate*>& kept,
                                          const std::vector<CatalogueEntry>& catalogue) {
  // The place check applies only when every kept candidate is an entry whose resource id has a
  // colon.
  const bool named_resources = std::ranges::all_of(kept, [](const Candidate* c) {
    return c->entry != nullptr && c->entry->resource_id.find(':') != std::string::npos;
  });
  if (!named_resources) return std::nullopt;
  for (const auto& place : places_named(ask.text)) {
    // A place exists when it is a substring of any label, id or kind of any entry in the whole
    // catalogue, not only the kept ones.
    const bool exists = std::ranges::any_of(catalogue, [&](const CatalogueEntry& e) {
      for (const auto* text :
           {&e.resource_label, &e.resource_id, &e.action_label, &e.resource_kind}) {
        if (lower(*text).find(place.folded) != std::string::npos) return true;
      }
      return false;
    });
    if (exists) continue;
    const auto& kind = kept.front()->entry->resource_kind;
    // The noun is the part of the kind after its last '.' or '_'; with neither, npos + 1 wraps to
    // 0 and the whole kind is used ("chat.channel" gives "channel").
    const auto noun = kind.substr(kind.find_last_of("._") + 1);
    return MatchFailure{
        MatchFailure::Kind::kNoSuchPlace, {kept.front()->label}, {}, {}, noun, place.written};
  }
  return std::nullopt;
}

}  // namespace

const std::vector<RecipeInfo>& recipes() {
  static const std::vector<RecipeInfo> table = {
      {Recipe::kTable, "table",
       "Turn the run of bullets immediately above the instruction into a table."},
      {Recipe::kCaption, "caption",
       "Add a caption paragraph underneath the first image in the document."},
      {Recipe::kHeading, "heading",
       "Give a rough draft its structure: make the first line the document's title, and promote "
       "the section labels under it to headings."},
  };
  return table;
}

std::optional<Recipe> recipe_named(std::string_view name) {
  for (const auto& r : recipes()) {
    if (name == r.name) return r.recipe;
  }
  return std::nullopt;
}

const char* recipe_name(Recipe recipe) {
  for (const auto& r : recipes()) {
    if (r.recipe == recipe) return r.name;
  }
  // An unknown recipe gives an empty name.
  return "";
}

// The separators are found in the case-folded text ("Then" splits like "then"); each ask is
// the same span of the written text, so quoted phrases keep the person's letter case.
std::vector<Ask> split_asks(std::string_view instruction) {
  // `origin` maps offsets in the folded text back to bytes of the written instruction.
  const auto folded = kelp::unicode::fold_keeping_offsets(instruction);
  const std::string_view text = folded.text;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  QuoteState quotes;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    const auto rest = text.substr(i);
    if (const auto quote = quotes.step(rest); quote > 0) {
      i += quote;
      continue;
    }
    if (!quotes.inside()) {
      auto sep = std::ranges::find_if(kSeparators,
                                      [&](std::string_view s) { return rest.starts_with(s); });
      if (sep != std::end(kSeparators)) {
        ranges.emplace_back(start, i);
        i += sep->size();
        start = i;
        quotes = {};
        continue;
      }
    }
    // The scan advances one whole scalar at a time, so multibyte characters are never split.
    i += kelp::unicode::decode(text, i).size;
  }
  // The last ask runs to the end of the text; asks left empty after trimming, as at a trailing "
  // and ", are dropped.
  ranges.emplace_back(start, text.size());
  std::vector<Ask> out;
  for (auto [from, to] : ranges) {
    const auto from_byte = folded.origin[from], to_byte = folded.origin[to];
    const auto written = kelp::unicode::trim(instruction.substr(from_byte, to_byte - from_byte));
    if (!written.empty()) out.push_back(Ask{std::string(written), lower(written)});
  }
  return out;
}

namespace {

// The trimmed, non-empty phrases between each `open` and the next `close`.
void paired_phrases(std::string_view text, std::string_view open, std::string_view close,
                    std::vector<std::string>& phrases) {
  std::size_t at = 0;
  // An opening mark with no closing one ends the scan; phrases do not nest.
  while ((at = text.find(open, at)) != std::string_view::npos) {
    const auto from = at + open.size();
    const auto end = text.find(close, from);
    if (end == std::string_view::npos) break;
    const auto phrase = kelp::unicode::trim(text.substr(from, end - from));
    if (!phrase.empty()) phrases.emplace_back(phrase);
    at = end + close.size();
  }
}

}  // namespace

std::vector<std::string> content_words(std::string_view text) { return words_of(lower(text)); }

std::optional<std::string> quoted_phrase(std::string_view text) {
  std::vector<std::string> phrases;
  const auto straight = std::ranges::count(text, '"');
  // Straight quotes count only when there are some and their number is even.
  if (straight > 0 && straight % 2 == 0) paired_phrases(text, "\"", "\"", phrases);
  paired_phrases(text, kLeftQuote, kRightQuote, phrases);
  paired_phrases(text, kLeftSingleQuote, kRightSingleQuote, phrases);
  // There must be exactly one phrase across all three quote styles: 'rename "a" to "b"' gives
  // none.
  if (phrases.size() != 1) return std::nullopt;
  return phrases.front();
}

std::variant<Match, MatchFailure> match_ask(const Ask& ask,
                                            const std::vector<CatalogueEntry>& catalogue,
                                            bool with_recipes) {
  const auto words = words_of(ask.lowered);
  const auto all = candidates(catalogue, with_recipes);
  if (words.empty() || all.empty()) return MatchFailure{};
  std::vector<const Candidate*> kept;
  std::size_t best = 0;
  for (const auto& c : all) {
    const auto s = score(words, c);
    // Only candidates tied at the highest nonzero score are kept. With scores 1, 2, 2, 1, the
    // first is replaced by the second, the third joins it, and the fourth is skipped.
    if (s == 0 || s < best) continue;
    if (s > best) kept.clear();
    best = s;
    kept.push_back(&c);
  }
  if (kept.empty()) return MatchFailure{};
  // The place check runs before ties are narrowed, on every kept candidate.
  if (auto missing = missing_place(ask, kept, catalogue)) return *missing;
  if (kept.size() > 1) {
    const bool quoted = quoted_phrase(ask.text).has_value();
    std::vector<const Candidate*> filtered;
    for (const auto* c : kept) {
      // A quoted phrase favours candidates that take words, and its absence favours those that do
      // not; if none fit, the tie stands.
      if (takes_words(*c) == quoted) filtered.push_back(c);
    }
    if (!filtered.empty()) kept = std::move(filtered);
  }
  if (kept.size() > 1) {
    MatchFailure failure{MatchFailure::Kind::kAmbiguous, {}};
    // At most four of the tied candidates are named.
    for (std::size_t i = 0; i < kept.size() && i < 4; ++i) {
      failure.labels.push_back(kept[i]->label);
      failure.resources.push_back(kept[i]->entry != nullptr ? kept[i]->entry->resource_label : "");
    }
    return failure;
  }
  return single(*kept.front(), ask);
}

namespace {

// The tied labels, lower-cased; labels that read alike are told apart by their resources.
std::string choices_text(const MatchFailure& failure) {
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < failure.labels.size(); ++i) {
    const auto label = lower(failure.labels[i]);
    const bool alike = std::ranges::count_if(failure.labels, [&](const std::string& other) {
                         return lower(other) == label;
                       }) > 1;
    // Labels that read the same once folded are followed by their resource, as "send in general",
    // when one is known.
    const bool told = alike && i < failure.resources.size() && !failure.resources[i].empty();
    shown.push_back(told ? label + " in " + failure.resources[i] : label);
  }
  std::string out;
  for (const auto& s : shown) out += (out.empty() ? "" : " or ") + s;
  return out;
}

}  // namespace

std::string refusal_text(const Ask& ask, const MatchFailure& failure) {
  switch (failure.kind) {
    case MatchFailure::Kind::kNothing:
      return ask.text;
    case MatchFailure::Kind::kAmbiguous:
      return ask.text + " — that could mean " + choices_text(failure) + ". Which one?";
    case MatchFailure::Kind::kNeedsText:
      if (!failure.wants.empty()) {
        std::vector<std::string> wants;
        for (const auto& w : failure.wants) wants.push_back(lower(w));
        return ask.text + " — " + lower(failure.labels.front()) +
               " needs more than words in quotes (" + kelp_agent::joined(wants) +
               "), which only a step planned by a model can give";
      }
      return ask.text + " — " + lower(failure.labels.front()) +
             " needs the words to use, in quotes";
    case MatchFailure::Kind::kNoSuchPlace:
      return ask.text + " — there is no " + failure.noun + " called " + in_quotes(failure.place);
  }
  return ask.text;
}

}  // namespace kelp_agent::keywords
