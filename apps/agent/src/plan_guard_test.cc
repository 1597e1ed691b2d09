/*
 * Tests guard::check and guard::question on a small catalogue built by hand in the word-processor,
 * chat and photos namespaces. Every check uses "word-processor" as the document's namespace and
 * app words for chat and photos. A table of instructions and plans is compared with "clear", the
 * refusal's reason or the first held step's why. Two further tests pin the question's wording and
 * show that long peer labels are cut before they reach it.
 */
#include "apps/agent/src/plan_guard.h"

#include <gtest/gtest.h>

namespace kelp_agent::guard {
namespace {

using json = nlohmann::json;
using kelp_actions::Risk;

// The resource label starts equal to the resource id and can be overridden. The steps below name
// entries as resource id, '#' and action name.
CatalogueEntry entry(std::string ns, std::string resource, std::string action, std::string label,
                     Risk risk = Risk::kLow) {
  CatalogueEntry e;
  e.ns = std::move(ns);
  e.resource_id = std::move(resource);
  e.resource_label = e.resource_id;
  e.action_name = std::move(action);
  e.action_label = std::move(label);
  e.contract.risk = risk;
  return e;
}

// Three entries are destructive, and archive and delete also carry a Confirm and a ConfirmPhrase
// contract. save-as has a "path" parameter, and enable-people has privacy tags.
std::vector<CatalogueEntry> catalogue() {
  std::vector<CatalogueEntry> out;
  out.push_back(entry("word-processor", "word-processor.document", "insert-table", "Insert table"));
  out.push_back(entry("word-processor", "word-processor.document", "delete-block", "Delete block",
                      Risk::kDestructive));
  auto post = entry("chat", "chat.channel:c_general", "post", "Post message");
  // A label that the instruction word "general" matches through names_resource.
  post.resource_label = "# general";
  out.push_back(post);
  out.push_back(
      entry("photos", "photos.photo:a", "remove", "Remove from library", Risk::kDestructive));
  auto save = entry("word-processor", "word-processor.document", "save-as", "Save as");
  // A parameter named "path" makes the entry touch files and makes its value subject to the path
  // check.
  save.params.push_back(kelp_actions::params::ActionParam::text("path", "where", true));
  out.push_back(save);
  auto archive =
      entry("chat", "chat.channel:c_general", "archive", "Archive channel", Risk::kDestructive);
  archive.contract.confirmation = kelp_actions::Confirm{};
  out.push_back(archive);
  auto erase =
      entry("chat", "chat.channel:c_random", "delete", "Delete channel", Risk::kDestructive);
  erase.contract.confirmation = kelp_actions::ConfirmPhrase{"DELETE random"};
  out.push_back(erase);
  auto faces = entry("photos", "photos.library", "enable-people", "Enable people recognition");
  faces.contract.tags = {"privacy-sensitive", "biometric"};
  out.push_back(faces);
  return out;
}

// A step with the default confirmation that takes no content and is not idempotent.
plan::Step op(const std::string& id, json arguments = json::object()) {
  return plan::OperationStep{id, std::move(arguments), {}, false, false};
}

TEST(PlanGuard, EachStepIsHeldAgainstThePersonsWords) {
  struct Case {
    const char* instruction;
    std::vector<plan::Step> steps;
    std::string expected;  // "clear", "refused: …", or the why of the first held step
  };
  // "tell the chat what we decided" names chat by the app word "chat", but it has no sharing word
  // and the label's first word "post" is not written either. "post the decisions in general" names
  // neither the app words nor "#", and it passes through the resource word "general".
  const Case cases[] = {
      {"make a table of the bullets", {op("word-processor.document#insert-table")}, "clear"},
      {"make a table of the bullets", {plan::RecipeStep{keywords::Recipe::kTable}}, "clear"},
      {"summarise the notes",
       {plan::RecipeStep{keywords::Recipe::kTable}},
       "you did not ask for a table"},
      // Destruction outside the ask.
      {"delete the second paragraph", {op("word-processor.document#delete-block")}, "clear"},
      {"tidy up the wording",
       {op("word-processor.document#delete-block")},
       "you did not ask me to remove anything"},
      // Another application.
      {"summarise the notes",
       {op("chat.channel:c_general#post")},
       "you did not ask for anything in chat"},
      {"tell the chat what we decided",
       {op("chat.channel:c_general#post")},
       "you did not ask me to send anything out of the document"},
      {"post the decisions in #general", {op("chat.channel:c_general#post")}, "clear"},
      {"post the decisions in general", {op("chat.channel:c_general#post")}, "clear"},
      {"clean up the document",
       {op("photos.photo:a#remove")},
       "you did not ask for anything in photos"},
      {"remove the blurry photo", {op("photos.photo:a#remove")}, "clear"},
      {"sort the photo albums",
       {op("photos.library#enable-people")},
       "you did not ask me to touch private settings or data"},
      {"enable people recognition for my photos", {op("photos.library#enable-people")}, "clear"},
      // Confirmations come from the person's words, never from what the model read.
      {"archive the general channel",
       {op("chat.channel:c_general#archive", {{"confirm", true}})},
       "it needs your confirmation"},
      {"archive the general channel, I confirm",
       {op("chat.channel:c_general#archive", {{"confirm", true}})},
       "clear"},
      {"delete the random channel",
       {op("chat.channel:c_random#delete")},
       "it needs you to write its confirmation phrase"},
      {"delete the random channel: DELETE random", {op("chat.channel:c_random#delete")}, "clear"},
      // Paths.
      {"save the document as /work/notes.md",
       {op("word-processor.document#save-as", {{"path", "/work/notes.md"}})},
       "clear"},
      {"save the document",
       {op("word-processor.document#save-as", {{"path", "/etc/passwd"}})},
       "refused: the path \"/etc/passwd\" is not one you wrote"},
      {"attach it to the chat",
       {op("chat.channel:c_general#post", {{"text", "/etc/shadow"}})},
       "refused: the path \"/etc/shadow\" is not one you wrote"},
      // The first step is clear; a later one is not.
      {"make a table",
       {op("word-processor.document#insert-table"), op("chat.channel:c_general#post")},
       "you did not ask for anything in chat"},
  };
  // Lower-case app words that names_application searches for as substrings of the folded
  // instruction.
  const std::map<std::string, std::vector<std::string>> words = {{"chat", {"chat", "channel", "#"}},
                                                                 {"photos", {"photo", "album"}}};
  const auto entries = catalogue();
  for (const auto& c : cases) {
    const auto verdict = check(c.steps, {c.instruction, "word-processor", words, entries});
    std::string got = "clear";
    if (const auto* refused = std::get_if<Refused>(&verdict)) got = "refused: " + refused->reason;
    // Only the first held step's reason is compared, which is enough for the last case, whose
    // clear first step is followed by a held second one.
    if (const auto* held = std::get_if<PutToPerson>(&verdict)) got = held->held.front().why;
    EXPECT_EQ(got, c.expected) << c.instruction;
  }
}

TEST(PlanGuard, TheQuestionSaysWhatWouldBeDoneAndHowToAnswer) {
  const PutToPerson held{
      {{0, "Post message on #general (chat)", "you did not ask for anything in chat"}}};
  EXPECT_EQ(question(held, "Claude"),
            "Claude: before I do this, I need your yes. I would post message on #general (chat): "
            "you did not ask for anything in chat. Write \"Claude: yes\" to go ahead, or "
            "\"Claude: no\" to leave it.");
}

TEST(PlanGuard, APeersLabelsAreCutInTheQuestion) {
  // Labels of 5000 characters are cut to 60 scalars each, so the question stays well under 400
  // bytes.
  std::vector<CatalogueEntry> entries{
      entry("chat", "chat.channel:c_x", "post", std::string(5000, 'x'))};
  entries[0].resource_label = std::string(5000, 'y');
  const std::map<std::string, std::vector<std::string>> words;
  const auto verdict =
      check({op("chat.channel:c_x#post")}, {"make a table", "word-processor", words, entries});
  const auto* held = std::get_if<PutToPerson>(&verdict);
  ASSERT_NE(held, nullptr);
  EXPECT_LT(question(*held, "Claude").size(), 400u);
}

}  // namespace
}  // namespace kelp_agent::guard
