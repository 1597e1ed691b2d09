/*
 * Answers the model's discovery tool calls against a PlanningContext, builds the four tool
 * definitions sent with each request, and checks the final plan. Whenever `list_applications` or
 * `list_operations` shows an id, it adds that id to the caller's ListedIds. `tool_definitions`
 * turns that same set into the enum of the plan tool's `operation`, and `parse_plan` accepts only
 * ids in it, so a plan can only name what a listing in the same conversation actually showed, plus
 * the "none" that `fresh_ids` seeds. Text that publishers supply is cut to fixed counts of Unicode
 * scalars. Every answer is bounded in size.
 */
#include "apps/agent/src/discovery.h"

#include <fmt/format.h>

#include <algorithm>

#include "apps/agent/src/keywords.h"
#include "runtime/base/text.h"
#include "runtime/base/unicode.h"

namespace kelp_agent::discovery {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// What peers publish is shown to the model cut to these lengths, and no answer grows past the
// last one: a publisher with a huge note cannot crowd out the conversation.
constexpr std::size_t kMaxLabel = 300;
// Notes and the per-resource facts shown by `describe_operation` are cut to this many scalars.
constexpr std::size_t kMaxNote = 500;
// A parameter's JSON schema is dumped and then cut to this length.
constexpr std::size_t kMaxConstraints = 1'000;
// Caps every whole answer. `list_operations` also keeps 400 bytes of it in reserve for its closing
// "more not listed" note.
constexpr std::size_t kMaxAnswer = 16'000;
// At most this many entries appear in one `list_operations` reply, however many pass the filters.
constexpr std::size_t kMaxListed = 60;

constexpr const char* kListApplications = "list_applications";
constexpr const char* kListOperations = "list_operations";
constexpr const char* kDescribeOperation = "describe_operation";
constexpr const char* kPlan = "plan";

// The namespace that recipes are filed under, so an `application` filter for any other namespace
// hides them.
const char* kRecipeNamespace = "word-processor";

// Falls back to the namespace itself when the room gives it no label, which produces lines like
// "word-processor (word-processor)".
std::string label_of_namespace(const PlanningContext& context, const std::string& ns) {
  const auto it = context.labels.find(ns);
  return it == context.labels.end() ? ns : it->second;
}

// Returns nullopt when the input is not an object or the member is missing or not a string. A
// filter sent as a number is therefore treated as absent rather than rejected.
std::optional<std::string> string_member(const json& input, const char* name) {
  if (!input.is_object()) return std::nullopt;
  const auto it = input.find(name);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Returns the first entry in catalogue order that both belongs to the namespace and `is_open()`,
// or null when there is none. The returned pointer points into the catalogue.
const CatalogueEntry* open_operation_of(const std::vector<CatalogueEntry>& catalogue,
                                        const std::string& ns) {
  for (const auto& e : catalogue) {
    if (e.ns == ns && e.is_open()) return &e;
  }
  return nullptr;
}

// True only when the entry has a content input and that input comes from the room.
bool takes_room_content(const CatalogueEntry& e) {
  return e.content_input && e.content_input->from_room;
}

// One line of list_applications.
std::string application_line(const std::string& ns, const PlanningContext& context,
                             ListedIds& ids) {
  // An application counts as open if the room lists its namespace or if it exports at least one
  // entry. Entries whose resource kind is "applications.app" are left out of the export count. For
  // example, the small test room yields "word-processor (word-processor) — open, exporting 1
  // operation; ask `list_operations` …".
  const bool present = std::ranges::find(context.namespaces, ns) != context.namespaces.end();
  const auto exported = std::ranges::count_if(context.catalogue, [&](const CatalogueEntry& e) {
    return e.ns == ns && e.resource_kind != "applications.app";
  });
  const bool open = present || exported > 0;
  std::string line = fmt::format("{} ({})", label_of_namespace(context, ns), ns);
  line += open ? " — open" : " — not open";
  line += fmt::format(", exporting {} operation{}", exported, exported == 1 ? "" : "s");
  if (exported > 0) {
    line += fmt::format("; ask `{}` with application=\"{}\" for them", kListOperations, ns);
  }
  if (const auto* opener = open_operation_of(context.catalogue, ns)) {
    // The opener's id becomes plannable straight from this listing, so the model can plan the open
    // without a further `list_operations` call.
    ids.insert(opener->id());
    line += open ? ". Nothing is open in it, so none of what it can do is here to be named yet"
                 : ". None of what it can do is here to be named yet";
    line +=
        fmt::format(" — opening it is what puts its operations on the list: `{}`", opener->id());
    if (takes_room_content(*opener)) {
      line +=
          ", which opens onto the content this room already denotes. Pass {} as its arguments: "
          "that content is filled in from what is here";
    }
  } else if (!open) {
    line += ", and there is no opening it from here";
  }
  return line + ".\n";
}

std::string list_applications(const PlanningContext& context, ListedIds& ids) {
  // A std::set merges the namespaces named by the room with those seen in the catalogue. Each one
  // therefore gets exactly one line, in sorted order.
  std::set<std::string> namespaces(context.namespaces.begin(), context.namespaces.end());
  for (const auto& e : context.catalogue) namespaces.insert(e.ns);
  std::string out;
  for (const auto& ns : namespaces) out += application_line(ns, context, ids);
  return cut(out, kMaxAnswer);
}

// One entry of a listing: a catalogue entry, or a recipe shown as the document's own.
struct Listed {
  // `id` is the operation name that the model may later put in a plan. `resource_id` decides where
  // a new resource header starts in a listing.
  std::string id;
  std::string resource_id, resource_label, resource_kind;
  std::string action_label;
  std::string tail;  // availability and arguments
};

std::string arguments_tail(const CatalogueEntry& e) {
  // An unavailability reason comes first. After it comes at most one argument clause, in this
  // priority: room content, then bound content, then structured parameters.
  std::string tail;
  if (const auto* off = std::get_if<kelp_actions::Unavailable>(&e.availability)) {
    tail += "; currently unavailable: " + cut(off->reason, kMaxLabel);
  }
  if (takes_room_content(e)) {
    tail += "; opens onto the content this room already denotes (pass {})";
  } else if (e.takes_bound_content()) {
    tail += "; takes what an earlier step produced, not words";
  } else if (!e.params.empty()) {
    const auto n = e.params.size();
    // For example, two parameters give "; takes 2 structured arguments (ask `describe_operation`
    // for the schema)".
    tail += fmt::format("; takes {} structured argument{} (ask `{}` for the schema)", n,
                        n == 1 ? "" : "s", kDescribeOperation);
  }
  return tail;
}

// The labels are cut to kMaxLabel. The id, resource id and kind are shown as they are.
Listed listed_entry(const CatalogueEntry& e) {
  return {e.id(),
          e.resource_id,
          cut(e.resource_label, kMaxLabel),
          e.resource_kind,
          cut(e.action_label, kMaxLabel),
          arguments_tail(e)};
}

constexpr const char* kRecipeResource = "word-processor.recipes";
constexpr const char* kRecipeKind = "word_processor.recipe";
constexpr const char* kRecipeLabel = "the agent's own edits of this document";

Listed listed_recipe(const keywords::RecipeInfo& r) {
  // Each recipe is listed under one shared pseudo-resource with an empty tail, as if it were an
  // argument-free operation of the document.
  return {r.name, kRecipeResource, kRecipeLabel, kRecipeKind, r.description, ""};
}

struct Filters {
  // Each unset filter places no restriction. Set filters must all hold together.
  std::optional<std::string> application, resource, kind, search;

  std::string written() const {
    std::vector<std::string> parts;
    if (application) parts.push_back("application=" + *application);
    if (resource) parts.push_back("resource=" + *resource);
    if (kind) parts.push_back("kind=" + *kind);
    if (search) parts.push_back("search=" + *search);
    // Only reached when no filter is set. A listing is written this way only when nothing passed,
    // so it means the catalogue matched nothing and no recipe passed.
    if (parts.empty()) return "anything — this room exports nothing the agent may perform";
    return fmt::format("{}", fmt::join(parts, ", "));
  }
};

// Splits on ASCII whitespace and drops empty pieces. For example, "  table  insert " gives
// {"table", "insert"}.
std::vector<std::string> search_words(const std::string& lowered) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < lowered.size()) {
    while (at < lowered.size() && kelp::is_ascii_space(lowered[at])) ++at;
    const auto start = at;
    while (at < lowered.size() && !kelp::is_ascii_space(lowered[at])) ++at;
    if (at > start) words.push_back(lowered.substr(start, at - start));
  }
  return words;
}

// Each word only has to appear somewhere as a substring, not as a whole word. An empty word list
// always passes.
bool contains_all(const std::vector<std::string>& words, std::string_view lowered) {
  return std::ranges::all_of(
      words, [&](const std::string& w) { return lowered.find(w) != std::string_view::npos; });
}

// Only the text is folded here. The words must already be folded by the caller, which
// `list_operations` does once for the whole search.
bool matches_search(const std::vector<std::string>& words, std::string_view text) {
  return words.empty() || contains_all(words, kelp::unicode::folded(text));
}

// Builds the text searched for one entry: id, action label, resource label, kind and note, joined
// by spaces and folded. `index_search` stores the same string ahead of time.
std::string search_text(const CatalogueEntry& e) {
  return kelp::unicode::folded(e.id() + " " + e.action_label + " " + e.resource_label + " " +
                               e.resource_kind + " " + e.note.value_or(""));
}

bool passes(const CatalogueEntry& e, const std::string* indexed, const Filters& f,
            const std::vector<std::string>& words) {
  // The application, resource and kind filters need exact equality. A search made only of
  // whitespace yields no words and so lets every entry through.
  if (f.application && e.ns != *f.application) return false;
  if (f.resource && e.resource_id != *f.resource) return false;
  if (f.kind && e.resource_kind != *f.kind) return false;
  if (!f.search || words.empty()) return true;
  // Uses the precomputed text when the caller has one for this position, and otherwise folds the
  // entry's text on the spot.
  return contains_all(words, indexed != nullptr ? *indexed : search_text(e));
}

bool recipe_passes(const keywords::RecipeInfo& r, const Filters& f,
                   const std::vector<std::string>& words) {
  // Recipes match the filters against their fixed namespace, resource and kind.
  if (f.application && *f.application != kRecipeNamespace) return false;
  if (f.resource && *f.resource != kRecipeResource) return false;
  if (f.kind && *f.kind != kRecipeKind) return false;
  if (!f.search) return true;
  return matches_search(
      words, std::string(r.name) + " " + r.description + " " + kRecipeLabel + " " + kRecipeKind);
}

// What passed the filters, formatted only when it is listed.
struct Kept {
  // Exactly one of the two pointers is set. They point into `context.catalogue` or
  // `keywords::recipes()`, so a Kept must not outlive either of them.
  const CatalogueEntry* entry = nullptr;
  const keywords::RecipeInfo* recipe = nullptr;
  // Formatting is deferred, so entries past the listing cap are never formatted.
  Listed listed() const { return entry != nullptr ? listed_entry(*entry) : listed_recipe(*recipe); }
};

std::vector<Kept> kept_entries(const Filters& filters, const PlanningContext& context) {
  const auto words = search_words(filters.search.value_or(""));
  std::vector<Kept> kept;
  // The precomputed texts are used only when there is one for each catalogue entry, matched by
  // position. Otherwise every entry's text is folded again here.
  const bool indexed = context.search_texts.size() == context.catalogue.size();
  for (std::size_t i = 0; i < context.catalogue.size(); ++i) {
    const auto& e = context.catalogue[i];
    if (passes(e, indexed ? &context.search_texts[i] : nullptr, filters, words)) {
      kept.push_back({&e, nullptr});
    }
  }
  // Recipes are appended after every catalogue entry, so under a tight cap they are the first to
  // fall outside the reply.
  if (context.with_recipes) {
    for (const auto& r : keywords::recipes()) {
      if (recipe_passes(r, filters, words)) kept.push_back({nullptr, &r});
    }
  }
  return kept;
}

std::string listing_line(const Listed& l, const std::string* previous_resource) {
  std::string out;
  // A resource header is written before the first entry and whenever the resource changes. Entries
  // of one resource share a header only when they sit next to each other.
  if (previous_resource == nullptr || *previous_resource != l.resource_id) {
    out += fmt::format("\n{} — {} ({})\n", l.resource_id, l.resource_label, l.resource_kind);
  }
  return out + fmt::format("  {} — {}{}\n", l.id, l.action_label, l.tail);
}

std::string list_operations(const json& input, const PlanningContext& context, ListedIds& ids) {
  Filters filters{string_member(input, "application"), string_member(input, "resource"),
                  string_member(input, "kind"), string_member(input, "search")};
  // The search is folded once here, so that `search_words` splits text that is already folded and
  // matches the folded entry texts.
  if (filters.search) filters.search = kelp::unicode::folded(*filters.search);
  const auto kept = kept_entries(filters, context);
  if (kept.empty()) return fmt::format("Nothing matches {}.", filters.written());
  std::string out;
  std::size_t listed = 0;
  std::string previous;
  // Stops at 60 entries, or earlier when the next line would push the reply past 15,600 bytes
  // (kMaxAnswer minus 400). Sizes are counted in bytes here, not scalars.
  for (; listed < kept.size() && listed < kMaxListed; ++listed) {
    const auto entry = kept[listed].listed();
    auto line = listing_line(entry, listed == 0 ? nullptr : &previous);
    if (out.size() + line.size() > kMaxAnswer - 400) break;
    out += line;
    // Only ids that were actually written become plannable. An entry cut off by the cap cannot be
    // named in a plan until a narrower listing shows it.
    ids.insert(entry.id);
    previous = entry.resource_id;
  }
  // For example, 75 kept entries with 60 shown add "… and 15 more not listed."
  if (listed < kept.size()) {
    out += fmt::format(
        "\n… and {} more not listed. Ask again with a narrower application=, kind=, resource= or "
        "search= to reach them — they are not out of reach, only out of this reply.\n",
        kept.size() - listed);
  }
  return out;
}

std::string contract_line(const kelp_actions::Contract& c) {
  using kelp_actions::render;
  return fmt::format(
      "  contract: permission={}; risk={}; confirmation={}; retry={}; reversible={}; "
      "execution={}; result={}\n",
      render(c.permission), render(c.risk), render(c.confirmation), render(c.retry),
      c.reversible ? "true" : "false", render(c.execution), render(c.result));
}

// A parameter line reads, for example, "    title: string (required) — …; choices: a, b". The kind
// names come from `kind_name`.
std::string parameter_line(const kelp_actions::params::ActionParam& p) {
  std::string line =
      fmt::format("    {}: {}{} — {}", p.name, kelp_actions::params::kind_name(p.kind),
                  p.required ? " (required)" : " (optional)", cut(p.description, kMaxLabel));
  if (!p.choices.empty()) line += fmt::format("; choices: {}", fmt::join(p.choices, ", "));
  if (p.schema) line += "; constraints: " + cut(p.schema->dump(), kMaxConstraints);
  return line + "\n";
}

std::string arguments_part(const CatalogueEntry& e) {
  // Room content wins over everything else: the parameters are not listed, and the model is told
  // to pass {}.
  if (takes_room_content(e)) {
    return "  arguments: the content this room already denotes, filled in from what is here. "
           "Pass {}.\n";
  }
  if (e.params.empty() && !e.takes_bound_content()) return "  arguments: none. Pass {}.\n";
  std::string out = "  structured arguments:\n";
  for (const auto& p : e.params) out += parameter_line(p);
  // When content is bound from an earlier step, any parameters are listed first and the
  // bound-content note replaces the exact-object instruction.
  if (e.takes_bound_content()) {
    return out +
           "  arguments: produced content, not words. It must be bound from the prior step.\n";
  }
  return out + "  Pass one JSON object containing exactly the parameters above.\n";
}

std::string describe_entry(const CatalogueEntry& e, const PlanningContext& context) {
  // A description holds: header, optional note, availability, contract, arguments, then every fact
  // of each published resource whose id matches the entry's resource. The result is cut to
  // kMaxAnswer.
  std::string out = fmt::format("{}\n  does: {}\n  to: {} ({})\n  in: {}\n", e.id(),
                                cut(e.action_label, kMaxLabel), cut(e.resource_label, kMaxLabel),
                                e.resource_kind, e.ns);
  if (e.note) out += fmt::format("  the application says: {}\n", cut(*e.note, kMaxNote));
  if (const auto* off = std::get_if<kelp_actions::Unavailable>(&e.availability)) {
    out += fmt::format("  availability: unavailable ({}) — {}\n", cut(off->code, kMaxLabel),
                       cut(off->reason, kMaxLabel));
  } else {
    out += "  availability: available\n";
  }
  out += contract_line(e.contract);
  out += arguments_part(e);
  for (const auto& r : context.resources) {
    if (r.id != e.resource_id) continue;
    for (const auto& fact : r.facts) {
      out += fmt::format("  about {}: {}\n", cut(r.name, kMaxLabel), cut(fact, kMaxNote));
    }
  }
  return cut(out, kMaxAnswer);
}

std::string describe_recipe(const keywords::RecipeInfo& r) {
  // The doubled braces are fmt's escape, so the text shows "Pass {}.".
  return fmt::format(
      "{}\n  does: {}\n  to: {} ({})\n  in: {}\n  availability: available\n"
      "  arguments: none. Pass {{}}.\n",
      r.name, r.description, kRecipeLabel, kRecipeKind, kRecipeNamespace);
}

// Looks up the id first in the catalogue and then among the recipes. Describing an operation never
// adds to the listed ids, so `describe_operation` alone does not make an id plannable.
std::string describe_operation(const json& input, const PlanningContext& context) {
  const auto id = string_member(input, "operation");
  if (!id) return fmt::format("{} needs an `operation`.", kDescribeOperation);
  for (const auto& e : context.catalogue) {
    if (e.id() == *id) return describe_entry(e, context);
  }
  if (context.with_recipes) {
    for (const auto& r : keywords::recipes()) {
      if (*id == r.name) return describe_recipe(r);
    }
  }
  return fmt::format("Nothing matches the operation {}.", cut(*id, kMaxLabel));
}

// Used by the tool that takes no input. `additionalProperties: false` rejects any key at all.
ordered_json no_properties_schema() {
  return ordered_json{
      {"type", "object"}, {"properties", ordered_json::object()}, {"additionalProperties", false}};
}

ordered_json string_property(const char* description) {
  return ordered_json{{"type", "string"}, {"description", description}};
}

ordered_json list_applications_tool() {
  return ordered_json{
      {"name", kListApplications},
      {"description",
       "Every application in this room. Says which are open and which are not, and how many "
       "operations each is exporting right now. An application exporting nothing has nothing "
       "open in it yet — opening it onto something is an ordinary step, and what it does is put "
       "that application's own operations on the list. Call this first when the request might "
       "involve an application you have not seen."},
      {"input_schema", no_properties_schema()}};
}

ordered_json list_operations_tool() {
  ordered_json properties = ordered_json::object();
  properties["application"] =
      string_property("One application's namespace, as `list_applications` gives it.");
  properties["resource"] =
      string_property("One resource id, for everything that may be done to that one thing.");
  properties["kind"] = string_property(
      "A resource kind, for everything that may be done to that kind of thing in any "
      "application.");
  properties["search"] =
      string_property("Words to match against the applications' own labels and descriptions.");
  return ordered_json{
      {"name", kListOperations},
      {"description",
       "What can be done in this room, right now. Every filter is optional and they combine; "
       "with none of them you get everything, capped. Use `kind` to ask what may be done to a "
       "kind of thing in any application at all (`files.entry`, `word_processor.section`), "
       "`resource` for one named thing, `application` for one application, and `search` to "
       "match the applications' own words. The ids that come back are the only ones `plan` "
       "will accept."},
      {"input_schema",
       ordered_json{
           {"type", "object"}, {"properties", properties}, {"additionalProperties", false}}}};
}

ordered_json describe_operation_tool() {
  ordered_json properties = ordered_json::object();
  properties["operation"] = string_property("The id of an operation a listing returned.");
  return ordered_json{
      {"name", kDescribeOperation},
      {"description",
       "One operation in full: what the application says it does, what it does it to, whether "
       "performing it needs an argument, and — when it does — the application's own prompt for "
       "that argument and its own example of one. Also what the publishing resource says about "
       "itself, which is where an application states a fact it has no operation to hang on. "
       "Call this before planning any operation that takes an argument — the example and the "
       "facts are what make the value computable rather than guessed."},
      {"input_schema", ordered_json{{"type", "object"},
                                    {"properties", properties},
                                    {"required", {"operation"}},
                                    {"additionalProperties", false}}}};
}

// The enum lists the ids in the set's iteration order. The conversation test shows that before any
// listing it is only ["none"].
ordered_json plan_step_schema(const ListedIds& ids) {
  ordered_json properties = ordered_json::object();
  properties["operation"] = ordered_json{
      {"type", "string"},
      {"enum", ordered_json(std::vector<std::string>(ids.begin(), ids.end()))},
      {"description",
       "The operation to perform, or \"none\" for a step whose operation cannot be named yet "
       "because the application that would export it is not open — that step is asked again "
       "after the open, against what that application then publishes."}};
  properties["arguments"] = ordered_json{
      {"type", "object"},
      {"description",
       "The complete JSON argument object described by `describe_operation`, keyed by the "
       "application's parameter names. Use {} for a nullary operation. Values retain their "
       "declared JSON types; never stringify numbers, booleans, arrays, objects or null. When "
       "the descriptor's confirmation policy is Confirm, also include `confirm: true`; for "
       "Phrase include `confirmation_phrase` with the exact phrase. Those two names are "
       "invocation metadata, not app parameters."}};
  return ordered_json{{"type", "object"},
                      {"properties", properties},
                      {"required", {"operation", "arguments"}},
                      {"additionalProperties", false}};
}

// Sets `step_limit` into the description text. `parse_plan` enforces the same limit separately.
ordered_json plan_tool(const ListedIds& ids, std::size_t step_limit) {
  ordered_json properties = ordered_json::object();
  properties["steps"] = ordered_json{{"type", "array"}, {"items", plan_step_schema(ids)}};
  properties["why"] = ordered_json{{"type", "string"}, {"description", "One short clause."}};
  properties["then"] = ordered_json{
      {"anyOf", {ordered_json{{"type", "string"}}, ordered_json{{"type", "null"}}}},
      {"description",
       "What the request still asks for that nothing you were shown can express yet, in the "
       "request's own words — the rest of the sentence, after the steps you named. Use it when "
       "opening an application is what would put the needed operation on the list, since that "
       "operation cannot be named until it is open. Null when the steps you named already do "
       "all of it."}};
  return ordered_json{
      {"name", kPlan},
      {"description",
       fmt::format("The answer. The operations to perform, in the order the request asks for "
                   "them — one for a request that asks for one thing, which is most of them, and "
                   "at most {}. Call this exactly once, when you know what to do. Every "
                   "`operation` must be an id a listing actually returned; nothing else can be "
                   "named here.",
                   step_limit)},
      {"input_schema", ordered_json{{"type", "object"},
                                    {"properties", properties},
                                    {"required", {"steps", "why", "then"}},
                                    {"additionalProperties", false}}}};
}

}  // namespace

// Seeding "none" makes a placeholder step valid for the enum and for `parse_plan` before anything
// has been listed.
ListedIds fresh_ids() { return {"none"}; }

// Rebuilds one folded text per catalogue entry, in the same order. It must be run again after the
// catalogue changes, or `kept_entries` falls back to folding each entry per query whenever the
// sizes differ.
void index_search(PlanningContext& context) {
  context.search_texts.clear();
  context.search_texts.reserve(context.catalogue.size());
  for (const auto& e : context.catalogue) context.search_texts.push_back(search_text(e));
}

std::string cut(std::string_view text, std::size_t max) { return kelp::cut_to_scalars(text, max); }

// Walks the resource trees depth-first in preorder with an explicit stack. Pushing in reverse
// keeps the original order, so trees A(B, C) and D are visited as A, B, C, D. Only resources with
// facts are kept.
std::vector<PublishedResource> published_resources(
    const std::vector<kelp_actions::resource::Resource>& trees) {
  std::vector<PublishedResource> out;
  std::vector<const kelp_actions::resource::Resource*> stack;
  for (auto it = trees.rbegin(); it != trees.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const auto* r = stack.back();
    stack.pop_back();
    if (!r->facts.empty()) out.push_back({r->id, r->label, r->facts});
    for (auto it = r->children.rbegin(); it != r->children.rend(); ++it) stack.push_back(&*it);
  }
  return out;
}

nlohmann::ordered_json tool_definitions(const ListedIds& ids, std::size_t step_limit) {
  // The tool order is fixed, and the plan tool is always at index 3.
  return ordered_json::array({list_applications_tool(), list_operations_tool(),
                              describe_operation_tool(), plan_tool(ids, step_limit)});
}

std::string answer_tool(std::string_view name, const nlohmann::json& input,
                        const PlanningContext& context, ListedIds& ids) {
  // Only the three discovery tools are answered here. Any other name, including "plan", gets a
  // text reply rather than a failure.
  if (name == kListApplications) return list_applications(context, ids);
  if (name == kListOperations) return list_operations(input, context, ids);
  if (name == kDescribeOperation) return describe_operation(input, context);
  return fmt::format("There is no tool called {}.", cut(name, kMaxLabel));
}

std::variant<ModelPlan, std::string> parse_plan(const nlohmann::json& input, const ListedIds& ids,
                                                std::size_t step_limit) {
  // Checks run in this order and stop at the first failure: the steps array, each step's operation
  // string, whether it was listed, and its argument object. Only then come the empty plan and the
  // step limit.
  const json* steps = nullptr;
  if (input.is_object()) {
    if (auto it = input.find("steps"); it != input.end() && it->is_array()) steps = &*it;
  }
  if (steps == nullptr) return std::string("the plan named no steps");
  ModelPlan plan;
  for (const auto& step : *steps) {
    const auto operation = string_member(step, "operation");
    if (!operation) return std::string("a step named no operation");
    if (!ids.contains(*operation)) {
      // The operation is cut and then JSON-quoted, so a huge or odd name stays short and is
      // visibly delimited in the failure text.
      return fmt::format("named {}, which no listing in this conversation returned",
                         json(cut(*operation, kMaxLabel)).dump());
    }
    const auto arguments = step.find("arguments");
    if (arguments == step.end() || !arguments->is_object()) {
      return fmt::format("step {} supplied no argument object", json(*operation).dump());
    }
    plan.operations.push_back(*operation);
    plan.steps.emplace_back(*operation, *arguments);
  }
  if (plan.steps.empty()) return std::string("the plan named nothing to do");
  // The limit is checked only after every step has passed. For example, with a limit of 8, nine
  // valid steps give "named 9 operations, more than the 8 …".
  if (plan.steps.size() > step_limit) {
    return fmt::format(
        "named {} operations, more than the {} one instruction may be read as "
        "asking for",
        plan.steps.size(), step_limit);
  }
  // A missing `why` becomes empty. Otherwise it is cut to its first 200 scalars.
  plan.why = std::string(kelp::scalar_range(string_member(input, "why").value_or(""), 0, 200));
  // `then` is trimmed first. An empty or whitespace-only value leaves `plan.then` unset, and
  // anything else is cut to 240 scalars.
  if (const auto then = string_member(input, "then")) {
    const auto trimmed = kelp::unicode::trim(*then);
    if (!trimmed.empty()) plan.then = std::string(kelp::scalar_range(trimmed, 0, 240));
  }
  return plan;
}

}  // namespace kelp_agent::discovery
