/*
 * Checks the keyword planner's splitting, quoting, matching and refusal texts against small
 * hand-built catalogues, using only the public functions. split_asks turns an instruction into
 * asks, match_ask scores one ask against a catalogue (with or without the recipes first), and
 * refusal_text renders a failure. The table-driven cases reduce each outcome to one string, either
 * the match name and its dumped arguments or "refused: " with the refusal text, so a mismatch
 * shows the whole result. The channel cases rebuild the catalogue for every case, because which
 * resources exist decides whether a place named in an ask can be matched.
 */
#include "apps/agent/src/keywords.h"

#include <gtest/gtest.h>

#include "apps/agent/src/plan.h"

namespace kelp_agent::keywords {
namespace {

using kelp_actions::params::ActionParam;
using kelp_actions::params::ParamKind;

// Every entry gets the word processor's namespace, kind and the resource label "Document",
// whatever its resource id. Callers that need other kinds, such as channels, overwrite those
// fields afterwards. The expected results show a match named as resource_id, then "#", then
// action_name.
CatalogueEntry entry(std::string resource, std::string action, std::string label,
                     std::vector<ActionParam> params = {}) {
  CatalogueEntry e;
  e.ns = "word-processor";
  e.resource_id = std::move(resource);
  e.resource_kind = "word_processor.document";
  e.resource_label = "Document";
  e.action_name = std::move(action);
  e.action_label = std::move(label);
  e.params = std::move(params);
  return e;
}

// The word processor's document actions that matter for matching.
std::vector<CatalogueEntry> catalogue() {
  // The two chat.channel:general entries keep the document's namespace and label. Rename takes one
  // required text parameter, so a single quoted phrase can fill it. Archive takes none, which is
  // why the bare ask "channel" below lands on archive while "channel \"x\"" lands on rename.
  return {entry("word-processor.document", "insert-table", "Insert table"),
          entry("word-processor.document", "insert-page-break", "Insert page break"),
          entry("word-processor.document", "zoom-in", "Zoom in"),
          entry("chat.channel:general", "rename", "Rename channel",
                {ActionParam::text("name", "New name", true)}),
          entry("chat.channel:general", "archive", "Archive channel")};
}

// Keeps only the as-written text of each ask, so the expected lists check that the person's letter
// case survives splitting.
std::vector<std::string> texts(const std::vector<Ask>& asks) {
  std::vector<std::string> out;
  for (const auto& a : asks) out.push_back(a.text);
  return out;
}

TEST(Asks, SplitOutsideQuotesOnly) {
  struct Case {
    std::string instruction;
    std::vector<std::string> asks;
  };
  // Worked example for the capitalised separator: in "Add a caption. Then insert a page break" the
  // separator " then " is matched without regard to case and starts at the space, so the full stop
  // stays with the first ask. " and  and " gives no asks, because every piece trims to nothing and
  // is dropped. A separator inside either kind of quote pair does not split.
  const Case cases[] = {
      {"make the title bold and then insert a table", {"make the title bold", "insert a table"}},
      {"zoom in, then zoom out, and then save", {"zoom in", "zoom out", "save"}},
      {"rename it to \"tea and cake\"", {"rename it to \"tea and cake\""}},
      {"rename it to \xE2\x80\x9Ctea and cake\xE2\x80\x9D and zoom in",
       {"rename it to \xE2\x80\x9Ctea and cake\xE2\x80\x9D", "zoom in"}},
      {" and  and ", {}},
      // People capitalise separators; the asks keep their own letter case.
      {"Add a caption. Then insert a page break", {"Add a caption.", "insert a page break"}},
      {"zoom in AND Rename it to \"Tea\"", {"zoom in", "Rename it to \"Tea\""}},
      {"rename it to \xE2\x80\x98tea and cake\xE2\x80\x99 and zoom in",
       {"rename it to \xE2\x80\x98tea and cake\xE2\x80\x99", "zoom in"}},
      {"don\xE2\x80\x99t zoom and save", {"don\xE2\x80\x99t zoom", "save"}},
      // Characters whose folded form is longer or shorter keep the spans exact.
      {"\xC3\x89TAPE \xE1\xBA\x9E AND zoom", {"\xC3\x89TAPE \xE1\xBA\x9E", "zoom"}},
  };
  // Each instruction is streamed into the failure message so a broken case names itself. The last
  // check shows that lowered is folded to lower case while text keeps "Zoom In".
  for (const auto& c : cases) EXPECT_EQ(texts(split_asks(c.instruction)), c.asks) << c.instruction;
  EXPECT_EQ(split_asks("Zoom In").at(0).lowered, "zoom in");
}

TEST(Asks, QuotedPhraseNeedsExactlyOne) {
  // Spaces just inside the quotes are trimmed (" Q3 " gives "Q3"). Two phrases, or an unclosed
  // quote, give nothing. The apostrophe in "don't" opens no phrase, so the later pair is the
  // single one.
  EXPECT_EQ(quoted_phrase("call it \" Q3 \""), "Q3");
  EXPECT_EQ(quoted_phrase("call it \xE2\x80\x9CQ3\xE2\x80\x9D"), "Q3");
  EXPECT_EQ(quoted_phrase("call it \xE2\x80\x98Q3 Plan\xE2\x80\x99"), "Q3 Plan");
  EXPECT_EQ(quoted_phrase("don\xE2\x80\x99t call it \"Q3\""), "Q3") << "an apostrophe is no quote";
  EXPECT_FALSE(quoted_phrase("call it \"a\" or \"b\""));
  EXPECT_FALSE(quoted_phrase("call it \"a"));
  EXPECT_FALSE(quoted_phrase("no quotes"));
}

// Matches only the first ask, with the recipes on by default, and reduces the outcome to the same
// string form the expected results use.
std::string matched(const std::string& ask, bool with_recipes = true) {
  const auto asks = split_asks(ask);
  auto result = match_ask(asks.at(0), catalogue(), with_recipes);
  if (const auto* m = std::get_if<Match>(&result)) return m->name + " " + m->arguments.dump();
  return "refused: " + refusal_text(asks.at(0), std::get<MatchFailure>(result));
}

TEST(Matching, RecipesAndCatalogueEntries) {
  struct Case {
    const char* ask;
    std::string result;
  };
  // With the recipes on, a recipe match is named by the recipe alone and carries empty arguments.
  // An ambiguous refusal lists the lower-cased labels joined by " or ", and the expected results
  // show "tab" counting toward both "table" and "insert table". A failure to match anything ("do
  // it") gives back only the ask as written. "rename the channel" with no quotes gives the
  // needs-text refusal.
  const Case cases[] = {
      {"turn the bullets into a table", "table {}"},
      {"make the draft a document", "heading {}"},
      {"add a caption", "caption {}"},
      {"insert a table", "word-processor.document#insert-table {}"},
      {"insert a page break", "word-processor.document#insert-page-break {}"},
      {"tab", "refused: tab — that could mean table or insert table. Which one?"},
      {"do it", "refused: do it"},
      {"order lunch for the team", "refused: order lunch for the team"},
      {"rename the channel to \"Q3 Review\"",
       "chat.channel:general#rename {\"name\":\"Q3 Review\"}"},
      // Refusals quote the ask as it was written.
      {"Order Lunch for the Team", "refused: Order Lunch for the Team"},
      {"Tab", "refused: Tab — that could mean table or insert table. Which one?"},
      {"rename the channel",
       "refused: rename the channel — rename channel needs the words to use, in quotes"},
      {"channel", "chat.channel:general#archive {}"},
      {"channel \"x\"", "chat.channel:general#rename {\"name\":\"x\"}"},
      {"insert", "refused: insert — that could mean insert table or insert page break. Which one?"},
      // Typographic punctuation separates words as ASCII punctuation does.
      {"insert a \xE2\x80\x9Ctable\xE2\x80\x9D", "word-processor.document#insert-table {}"},
      {"insert a table\xE2\x80\x94quickly", "word-processor.document#insert-table {}"},
      {"insert a page break\xE2\x80\xA6", "word-processor.document#insert-page-break {}"},
      {"INSERT A TABLE", "word-processor.document#insert-table {}"},
      {"Rename the channel to \xE2\x80\x98Q3 Review\xE2\x80\x99",
       "chat.channel:general#rename {\"name\":\"Q3 Review\"}"},
  };
  // After the table of cases, the bullets ask is run again with the recipes off, where "table" can
  // only reach the catalogue's insert-table entry.
  for (const auto& c : cases) EXPECT_EQ(matched(c.ask), c.result) << c.ask;
  // Task runs match the catalogue alone.
  EXPECT_EQ(matched("turn the bullets into a table", false), "word-processor.document#insert-table {}");
}

// Five entries tie on the same ask. The failure still names only four labels, the cap the header
// gives for an ambiguous match.
TEST(Matching, AmbiguityNamesFourAtMost) {
  std::vector<CatalogueEntry> five;
  for (int i = 0; i < 5; ++i) five.push_back(entry("r" + std::to_string(i), "go", "Go there " + std::to_string(i)));
  auto result = match_ask(split_asks("go there").at(0), five, false);
  ASSERT_TRUE(std::holds_alternative<MatchFailure>(result));
  EXPECT_EQ(std::get<MatchFailure>(result).labels.size(), 4u);
}

// With two required parameters, one quoted phrase cannot fill them both, so the result is
// needs-text even though the ask holds quotes. The refusal names what each parameter wants. When a
// parameter's description is empty, its name is used instead ("to and body").
TEST(Matching, TwoParametersAlwaysNeedText) {
  auto two = entry("x", "send", "Send message",
                   {ActionParam::text("to", "", true), ActionParam::text("body", "", true)});
  const auto ask = split_asks("send a message \"hi\"").at(0);
  auto result = match_ask(ask, {two}, false);
  ASSERT_TRUE(std::holds_alternative<MatchFailure>(result));
  EXPECT_EQ(std::get<MatchFailure>(result).kind, MatchFailure::Kind::kNeedsText);
  // The answer says what else it needs, not that the words were missing.
  EXPECT_EQ(refusal_text(ask, std::get<MatchFailure>(result)),
            "send a message \"hi\" — send message needs more than words in quotes (to and body), "
            "which only a step planned by a model can give");
  // Here the wants come from the descriptions, lower-cased ("JSON array" becomes "json array"),
  // and are joined with ", " and a final " and ". The optional photo_ids is listed too.
  auto album = entry(
      "photos.library", "create-album", "Create album",
      {ActionParam::text("id", "stable album id", true),
       ActionParam::text("name", "visible album name", true),
       ActionParam::of("photo_ids", ParamKind::kArray, "JSON array of stable photo ids", false)});
  const auto trip = split_asks("create an album called \"Trip\"").at(0);
  EXPECT_EQ(refusal_text(trip, std::get<MatchFailure>(match_ask(trip, {album}, false))),
            "create an album called \"Trip\" — create album needs more than words in quotes "
            "(stable album id, visible album name and json array of stable photo ids), which only "
            "a step planned by a model can give");
}

// Chat-like entries: one "post" per channel, each taking the words to post.
std::vector<CatalogueEntry> channels(const std::vector<std::string>& names) {
  // One document entry, plus one post per channel name. Each post has the namespace "chat", the
  // kind "chat.channel" and the resource label "# name". That label is what the ambiguous refusal
  // uses to tell the alike "Post message" labels apart.
  std::vector<CatalogueEntry> out = {
      entry("word-processor.document", "insert-table", "Insert table")};
  for (const auto& name : names) {
    auto post = entry("chat.channel:" + name, "post", "Post message",
                      {ActionParam::text("text", "Message", true)});
    post.ns = "chat";
    post.resource_kind = "chat.channel";
    post.resource_label = "# " + name;
    out.push_back(std::move(post));
  }
  return out;
}

TEST(Matching, APlaceTheAskNamesMustExist) {
  struct Case {
    std::vector<std::string> channels;
    const char* ask;
    std::string result;
  };
  // Worked examples for place names. "in random" picks random's post. "in Paris" sits inside the
  // quotes, so it names no place. "in nowhere" is refused. Once random is gone, "in random" is
  // refused rather than falling back to another channel. The place keeps its written case and
  // skips "the" ("To the Nowhere" gives "Nowhere"). "in the intro" on a document ask is not
  // checked as a place at all.
  const Case cases[] = {
      {{"general", "random"},
       "post \"hello\" in random",
       "chat.channel:random#post {\"text\":\"hello\"}"},
      {{"general"}, "post \"hello\" in general", "chat.channel:general#post {\"text\":\"hello\"}"},
      {{"general"},
       "post \"see you in Paris\"",
       "chat.channel:general#post {\"text\":\"see you in Paris\"}"},
      {{"general"},
       "post \"hello\" in nowhere",
       "refused: post \"hello\" in nowhere — there is no channel called \"nowhere\""},
      // #random was deleted: the name no longer chooses another channel.
      {{"general", "news"},
       "post \"hello\" in random",
       "refused: post \"hello\" in random — there is no channel called \"random\""},
      {{"general", "news"},
       "Post \"Hi\" To the Nowhere",
       "refused: Post \"Hi\" To the Nowhere — there is no channel called \"Nowhere\""},
      // Labels that read alike are told apart by what they act on.
      {{"general", "random"},
       "post \"hello\"",
       "refused: post \"hello\" — that could mean post message in # general or post message in "
       "# random. Which one?"},
      // The document is no place chosen by name.
      {{"general"}, "insert a table in the intro", "word-processor.document#insert-table {}"},
  };
  // The catalogue is rebuilt for each case, so the channels that exist are exactly that case's
  // list.
  for (const auto& c : cases) {
    const auto ask = split_asks(c.ask).at(0);
    auto result = match_ask(ask, channels(c.channels), false);
    const auto got =
        std::holds_alternative<Match>(result)
            ? std::get<Match>(result).name + " " + std::get<Match>(result).arguments.dump()
            : "refused: " + refusal_text(ask, std::get<MatchFailure>(result));
    EXPECT_EQ(got, c.result) << c.ask;
  }
}

}  // namespace
}  // namespace kelp_agent::keywords
