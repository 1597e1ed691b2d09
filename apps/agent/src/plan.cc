/*
 * Turns a step a planner named into one the run can carry out. `resolve` maps "none" to a text
 * step and a recipe's name to its recipe, and otherwise looks the name up as a catalogue id. It
 * then fills missing arguments from a quoted phrase in the step's text, settles the confirmation
 * against both the arguments and the person's words, strips the confirmation keys and checks that
 * the rest binds to the entry's parameters. At run time, `bind_content` puts the previous action's
 * output into a content-taking step's "value", and `confirmation_matches` compares what a step
 * carries with what a contract asks for.
 */
#include "apps/agent/src/plan.h"

#include <algorithm>

#include "runtime/base/text.h"

namespace kelp_agent::plan {

using nlohmann::json;
using Kind = ResolutionError::Kind;

namespace {

// Shorthand for a kUnusable error carrying `text`.
std::variant<Step, ResolutionError> unusable(std::string text) {
  return ResolutionError{Kind::kUnusable, std::move(text)};
}

// Linear search for the first entry with that id. The returned pointer points into `catalogue` and
// is null when no entry matches.
const CatalogueEntry* find_entry(const std::vector<CatalogueEntry>& catalogue,
                                 const std::string& id) {
  auto it = std::ranges::find_if(catalogue, [&](const CatalogueEntry& e) { return e.id() == id; });
  return it == catalogue.end() ? nullptr : &*it;
}

// The arguments of an entry that takes words but was given none: the single-text-parameter
// rule of the keyword planner, on the step's text.
std::optional<json> arguments_from_text(const CatalogueEntry& entry, const std::string& text) {
  using kelp_actions::params::ParamKind;
  // Only an entry with exactly one parameter, of text or secret kind, can take its argument from
  // the words. For a single text parameter "query" and a quoted phrase found in the text, the
  // result is {"query": <that phrase>}. A second parameter, or no quoted phrase, gives nullopt.
  if (entry.params.size() != 1) return std::nullopt;
  const auto& p = entry.params[0];
  if (p.kind != ParamKind::kText && p.kind != ParamKind::kSecret) return std::nullopt;
  auto phrase = keywords::quoted_phrase(text);
  if (!phrase) return std::nullopt;
  return json{{p.name, *phrase}};
}

// A phrase confirms only when the person wrote it: a phrase the planner supplied by itself (a
// model reads it from the operation's description) is no confirmation.
std::variant<kelp_actions::door::ConfirmationGiven, ResolutionError> settle_confirmation(
    const CatalogueEntry& entry, const json& arguments, std::string_view written) {
  using Given = kelp_actions::door::ConfirmationGiven;
  const auto& needed = entry.contract.confirmation;
  if (std::holds_alternative<kelp_actions::ConfirmNone>(needed)) return Given{};
  if (std::holds_alternative<kelp_actions::Confirm>(needed)) {
    // `confirm` must be the JSON boolean true, so a string "true" or the number 1 fails.
    // `contains` is checked first, so `operator[]` on the const object only reads a key that is
    // there.
    if (!arguments.contains("confirm") || arguments["confirm"] != json(true)) {
      return ResolutionError{Kind::kUnusable, entry.action_label + " requires `confirm: true`"};
    }
    return Given{Given::Kind::kConfirmed, ""};
  }
  // Any confirmation that is neither ConfirmNone nor Confirm is read as ConfirmPhrase here, and
  // std::get throws if it is not.
  const auto& phrase = std::get<kelp_actions::ConfirmPhrase>(needed).phrase;
  const auto given = arguments.find("confirmation_phrase");
  // Both halves are needed: the argument must equal the phrase exactly, and the phrase must occur,
  // case-sensitively, in what the person wrote. For "DELETE random", a written "delete random"
  // fails even when the argument is right.
  if (given == arguments.end() || !given->is_string() || given->get<std::string>() != phrase ||
      written.find(phrase) == std::string_view::npos) {
    return ResolutionError{Kind::kUnusable,
                           entry.action_label + " requires the exact confirmation phrase"};
  }
  return Given{Given::Kind::kPhrase, phrase};
}

}  // namespace

// For example, kNotExported with text foo gives NotExported("foo"), with the text passed through
// kelp::quote_escaped.
std::string ResolutionError::written() const {
  return std::string(kind == Kind::kNotExported ? "NotExported" : "Unusable") + "(" +
         kelp::quote_escaped(text) + ")";
}

std::variant<Step, ResolutionError> resolve(const PlannedStep& step,
                                            const std::vector<CatalogueEntry>& catalogue) {
  // "none" and recipe names are tested before the catalogue, so a catalogue id equal to a recipe
  // name always resolves to the recipe.
  if (step.name == "none") return TextStep{step.text};
  if (auto recipe = keywords::recipe_named(step.name)) return RecipeStep{*recipe};
  const auto* entry = find_entry(catalogue, step.name);
  if (entry == nullptr) return ResolutionError{Kind::kNotExported, step.name};
  json arguments = step.arguments.value_or(json::object());
  // The text fallback runs only when the planner gave no arguments at all; an explicit {} skips it
  // and goes to binding. Content-taking entries skip it too, because their "value" comes later
  // from bind_content.
  if (!entry->takes_bound_content() && !entry->params.empty() && !step.arguments) {
    auto from_text = arguments_from_text(*entry, step.text);
    if (!from_text) {
      return unusable(entry->action_label +
                      " requires structured arguments and neither the answer nor the instruction "
                      "supplied a valid object");
    }
    arguments = std::move(*from_text);
  }
  // Confirmation is settled before the keys are erased below, since it reads `confirm` and
  // `confirmation_phrase` from these arguments.
  auto confirmation = settle_confirmation(*entry, arguments, step.text);
  if (auto* error = std::get_if<ResolutionError>(&confirmation)) return *error;
  // From here on the confirmation travels in the ConfirmationGiven, and the two keys never reach
  // binding or the operation itself.
  if (arguments.is_object()) {
    arguments.erase("confirm");
    arguments.erase("confirmation_phrase");
  }
  // The binding only validates, and its result is dropped; the step keeps the raw JSON.
  // Content-taking entries are not bound here because their "value" is still missing.
  if (!entry->takes_bound_content()) {
    auto bound = kelp_actions::params::ActionArgs::bind_json(entry->params, arguments);
    if (!bound) return unusable(bound.error().display());
  }
  return OperationStep{step.name, std::move(arguments),
                       std::get<kelp_actions::door::ConfirmationGiven>(confirmation),
                       entry->takes_bound_content(),
                       entry->contract.retry == kelp_actions::Retry::kIdempotent};
}

std::variant<json, std::string> bind_content(
    const json& arguments, bool takes_content,
    const std::optional<kelp_actions::outcome::ActionOutput>& previous) {
  // A step that takes no content gets its arguments back unchanged, whatever `previous` holds.
  if (!takes_content) return arguments;
  if (!previous) return std::string("a content-consuming action has no preceding action result");
  std::string content;
  // Two or more resources is an error, while zero falls through to the output's value.
  if (previous->resources.size() > 1) {
    return std::string("the previous action must produce exactly one content resource");
  }
  if (previous->resources.size() == 1) {
    // A single resource counts only if its id yields a kelp.content hash, and that hash becomes
    // the content.
    auto hash = kelp_actions::outcome::content_hash(previous->resources[0].id);
    if (!hash)
      return std::string("the previous action produced a resource that is not kelp.content");
    content = *hash;
  } else if (previous->value && previous->value->is_string()) {
    content = previous->value->get<std::string>();
  } else if (previous->value && !previous->value->is_null()) {
    content = previous->value->dump();
  } else {
    return std::string("the previous action produced no content resource");
  }
  // Non-object arguments are replaced by an empty object, and any "value" already present is
  // overwritten.
  json out = arguments.is_object() ? arguments : json::object();
  out["value"] = content;
  return out;
}

// Each contract kind needs the same given kind, and a phrase must also be equal byte for byte. A
// Confirm contract met with a kPhrase given, or a ConfirmNone contract met with kConfirmed, gives
// false.
bool confirmation_matches(const kelp_actions::Confirmation& needed,
                          const kelp_actions::door::ConfirmationGiven& given) {
  using Given = kelp_actions::door::ConfirmationGiven;
  if (std::holds_alternative<kelp_actions::ConfirmNone>(needed))
    return given.kind == Given::Kind::kNone;
  if (std::holds_alternative<kelp_actions::Confirm>(needed))
    return given.kind == Given::Kind::kConfirmed;
  return given.kind == Given::Kind::kPhrase &&
         given.phrase == std::get<kelp_actions::ConfirmPhrase>(needed).phrase;
}

}  // namespace kelp_agent::plan
