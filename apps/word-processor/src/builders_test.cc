/*
 * Checks the builders with GoogleTest. The tests cover a table of link targets, the author and
 * text rules for comments and replies, refusals for replacement and hyperlinks, file paths judged
 * against a document record, and image placement from a real blob store. The `args` helper binds a
 * JSON object as action arguments so each case states only the keys it supplies.
 */
#include "apps/word-processor/src/builders.h"

#include <gtest/gtest.h>

#include "runtime/actions/file_paths.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"

namespace word_processor::builders {
namespace {

using kelp_actions::params::ActionArgs;
using kelp_actions::params::ActionParam;
using nlohmann::json;

ActionArgs args(const json& object) {
  std::vector<ActionParam> params;
  // Each key present is declared as an optional text parameter, so keys left out stay absent.
  // `value()` throws when binding fails, which stops the test.
  for (const auto& [key, value] : object.items()) params.push_back(ActionParam::text(key, "", false));
  return ActionArgs::bind_json(params, object).value();
}

TEST(LinkTargets, TheRule) {
  struct Case {
    std::string target;
    bool ok;
  };
  // Notable cases: a trailing U+00A0 is not an ASCII space, so it passes the end test but is
  // refused as invisible. "%20" and "%00" fail only after the host is decoded. The 0xFF byte is
  // not UTF-8. "ü@" is still refused as user information once encoded.
  const Case cases[] = {
      {"https://example.org/a?b=c", true},
      {"mailto:ann@example.org", true},
      {"#intro_2-b", true},
      {"#" + std::string(128, 'a'), true},
      {"#", false},
      {"#two words", false},
      {"#" + std::string(129, 'a'), false},
      {"https://user@example.org", false},
      {"https://user:pw@example.org", false},
      {"http://example.org", false},
      {"ftp://example.org", false},
      {"javascript:alert(1)", false},
      {"mailto:@example.org", false},
      {"mailto:ann@", false},
      {"mailto:ann", false},
      {" https://example.org", false},
      {"https://example.org ", false},
      {"", false},
      {"https://" + std::string(2048, 'a'), false},
      {"HTTPS://example.org", true},
      {"MailTo:ann@example.org", true},
      {"mailto:@ann@example.org", true},
      {"mailto:@", false},
      {"https://bücher.de/straße?q=é", true},
      {"https://BÜCHER.de", true},
      {"https://xn--bcher-kva.de", true},
      {"https://[2001:db8::1]/", true},
      {"http://bücher.de", false},
      {"https://ü@bücher.de", false},
      {std::string("https://b") + '\xFF' + "cher.de", false},
      {"https://exa\u200Bmple.org", false},
      {"https://example.org\u00A0", false},
      {"https://%20example.org", false},
      {"https://exa%00mple.org", false},
      {"https:///path", false},
  };
  // The target is streamed so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(valid_link_target(c.target), c.ok) << c.target;
}

TEST(Builders, CommentsAndReplies) {
  // A range of offsets 2 to 5 inside one block, the shape `add_comment` expects.
  const Selection sel{Region::kBody, "b-1", 2, "b-1", 5};
  // The author's padding is trimmed away; empty comment text is allowed.
  auto built = add_comment(sel, args({{"author", "  ann "}, {"text", ""}, {"date", "2026-01-01"}}));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->author, "ann");
  EXPECT_EQ(built->text, "");
  EXPECT_EQ(built->start, 2u);

  // 999,999 "x" plus a two-byte character is 1,000,000 characters but 1,000,001 bytes, so it sits
  // exactly at the limit. One more "x" goes over it.
  const auto million = std::string(999'999, 'x') + "é";
  EXPECT_TRUE(add_comment(sel, args({{"author", "ann"}, {"text", million}})));
  auto refused = add_comment(sel, args({{"author", "ann"}, {"text", million + "x"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kelp.invalid_arguments");
  EXPECT_EQ(refused.error().message, "comment author is required and comment text is too long");
  // A white-space-only author trims to empty and is refused.
  EXPECT_FALSE(add_comment(sel, args({{"author", " \t"}, {"text", "x"}})));
  auto r = reply("c-1", args({{"author", ""}, {"text", "x"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "reply author is required and reply text is too long");
  // Text left out defaults to empty, so a reply with only an author is built.
  EXPECT_EQ(reply("c-1", args({{"author", "bo"}})).value().comment, "c-1");
}

TEST(Builders, ReplaceAndHyperlink) {
  // A range across two blocks in the header; replacing it is still allowed.
  const Selection sel{Region::kHeader, "b-1", 0, "b-2", 1};
  // An empty replacement is accepted, while a missing one is refused.
  EXPECT_EQ(replace_selection(sel, args({{"text", ""}})).value().ins, "");
  EXPECT_EQ(replace_selection(sel, args(json::object())).error().message, "replacement text is required");
  EXPECT_EQ(set_hyperlink({{"b-1", 0, 3}}, Region::kBody, args({{"target", "ftp://x"}})).error().message,
            "hyperlink target must use https:, mailto:, or #bookmark");
  EXPECT_EQ(set_hyperlink({{"b-1", 0, 3}}, Region::kBody, args({{"target", "#top"}})).value().name, "link");
}

TEST(Builders, FileOperationsTakeOnlyPathsTheRecordAllows) {
  struct Case {
    json arguments;
    std::optional<std::string> record;
    std::optional<std::string> path;  // the path built, when accepted
    const char* refusal;
  };
  // A record given as a file URI; paths inside its folder are accepted.
  const std::optional<std::string> demo = "file:/var/workspace/Demo/brief.docx";
  // The cases show that a missing path is accepted with or without a record. Without a record, any
  // path is refused. Surrounding spaces are trimmed before the check. A sibling folder sharing the
  // prefix ("Demo2") counts as outside. A path containing "./" or made only of spaces is refused
  // as not normalised.
  const Case cases[] = {
      {json::object(), demo, std::nullopt, nullptr},
      {json::object(), std::nullopt, std::nullopt, nullptr},
      {{{"path", "  /tmp/a.docx "}}, std::nullopt, std::nullopt, kelp_actions::kPathWithoutFolder},
      {{{"path", "/etc/shadow"}}, std::nullopt, std::nullopt, kelp_actions::kPathWithoutFolder},
      {{{"path", "  /var/workspace/Demo/a.docx "}}, demo, "/var/workspace/Demo/a.docx", nullptr},
      {{{"path", " /var/workspace/Demo/b.docx"}}, demo, "/var/workspace/Demo/b.docx", nullptr},
      {{{"path", "../b.docx"}}, std::nullopt, std::nullopt, kelp_actions::kPathNotNormalised},
      {{{"path", "  "}}, std::nullopt, std::nullopt, kelp_actions::kPathNotNormalised},
      {{{"path", "/home/ann/.ssh/id_rsa"}}, demo, std::nullopt, kelp_actions::kPathOutsideFolder},
      {{{"path", "/etc/shadow"}}, demo, std::nullopt, kelp_actions::kPathOutsideFolder},
      {{{"path", "/var/workspace/Demo2/b"}}, demo, std::nullopt, kelp_actions::kPathOutsideFolder},
      {{{"path", "/var/workspace/Demo/./b"}}, demo, std::nullopt, kelp_actions::kPathNotNormalised},
  };
  for (const auto& c : cases) {
    auto built = file_operation<op::SaveAs>(args(c.arguments), c.record);
    if (c.refusal == nullptr) {
      // The error message is printed only when a path expected to pass is refused.
      ASSERT_TRUE(built) << c.arguments.dump() << ": " << built.error().message;
      EXPECT_EQ(built->path, c.path) << c.arguments.dump();
      continue;
    }
    ASSERT_FALSE(built) << c.arguments.dump();
    EXPECT_EQ(built.error().code, "kelp.invalid_arguments");
    EXPECT_EQ(built.error().message, c.refusal);
  }
}

TEST(Builders, PlaceImageFromTheBlobStore) {
  crdt::Document doc(crdt::ActorId::from_string("a"));
  auto h = folio::model::create(doc).value();
  folio::history::commit_schema(doc);
  const crdt::Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0, 0, 0, 0};
  // Stores a 13-byte GIF header in the blob store and keeps the hash it is stored under.
  const auto hash = folio::DocMut(doc, h).put_blob(crdt::ByteView(gif)).value();
  auto image = place_image(doc, h.blobs, hash, "b-1", 4);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bytes, gif);
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->height, 2);
  // An unknown hash is refused with the "not available" message.
  auto missing = place_image(doc, h.blobs, "abc", "b-1", 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "content `abc` is not available on this machine");
  // A limit equal to the size (13 bytes) passes; one byte less (12) is refused, and the message
  // names 12.
  EXPECT_TRUE(place_image(doc, h.blobs, hash, "b-1", 0, gif.size()));
  auto large = place_image(doc, h.blobs, hash, "b-1", 0, gif.size() - 1);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().code, "kelp.invalid_arguments");
  EXPECT_EQ(large.error().message,
            "content `" + hash + "` is larger than the 12 bytes an image may hold");
}

}  // namespace
}  // namespace word_processor::builders
