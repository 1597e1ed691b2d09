/*
 * Exercises catalogue() over a TestDocument fixture, mostly by flattening the resource tree with
 * survey() into operations whose ids read "resource#action", and at times by calling an action's
 * handler directly to read the encoded payload it carries ready-made. The helpers look up
 * operations by id and actions by resource and action id. Every test rebuilds the catalogue after
 * each change to the document or view rather than keeping one, since a catalogue is computed from
 * the document and view at the moment it is built.
 */
#include "apps/word-processor/src/catalogue.h"

#include <gtest/gtest.h>

#include "apps/word-processor/src/apply.h"
#include "apps/word-processor/src/codec.h"
#include "runtime/actions/file_paths.h"
#include "apps/word-processor/src/registration.h"
#include "apps/word-processor/src/test_document.h"
#include "runtime/actions/door.h"
#include "runtime/actions/outcome.h"
#include "runtime/folio/blobstore.h"

namespace word_processor {
namespace {

using kelp_actions::door::SurveyedOperation;
using kelp_actions::door::survey;
using testing::TestDocument;

// Operation ids in survey order, so tests can check both which operations exist and where they
// fall.
std::vector<std::string> ids(const std::vector<SurveyedOperation>& ops) {
  std::vector<std::string> out;
  for (const auto& op : ops) out.push_back(op.id());
  return out;
}

// Returns the first operation with an exactly equal id, or null when none matches; the pointer
// points into `ops` and is valid only while that vector lives.
const SurveyedOperation* find(const std::vector<SurveyedOperation>& ops, const std::string& id) {
  for (const auto& op : ops) {
    if (op.id() == id) return &op;
  }
  return nullptr;
}

// The action `action` of the resource `resource`, or null.
const kelp_actions::resource::ActionSpec* action_named(
    const std::vector<kelp_actions::resource::Resource>& resources, const std::string& resource,
    const std::string& action) {
  // A std::function rather than a plain lambda so the walk can call itself; it searches
  // depth-first, checking a resource's own actions before its children, and the first match wins.
  std::function<const kelp_actions::resource::ActionSpec*(const kelp_actions::resource::Resource&)> walk =
      [&](const kelp_actions::resource::Resource& r) -> const kelp_actions::resource::ActionSpec* {
    if (r.id == resource) {
      for (const auto& a : r.actions) {
        if (a.id == action) return &a;
      }
    }
    for (const auto& child : r.children) {
      if (const auto* found = walk(child)) return found;
    }
    return nullptr;
  };
  // Searches only the first root; .at(0) throws std::out_of_range on an empty catalogue, which a
  // catalogue with its one document root never is.
  return walk(resources.at(0));
}

// The encoded action an operation carries ready-made.
nlohmann::json payload(const std::vector<kelp_actions::resource::Resource>& resources,
                       const std::string& resource, const std::string& action) {
  const auto* found = action_named(resources, resource, action);
  // A JSON null when the action is absent, so a comparison against an expected payload fails as a
  // mismatch instead of dereferencing null.
  if (found == nullptr) return nullptr;
  // Invokes the handler with no arguments at all, so this suits only actions whose payload needs
  // none; value() requires the handler to succeed.
  return found->handler(kelp_actions::params::ActionArgs{}).value().payload;
}

TEST(Catalogue, WithoutASelectionNothingActsOnSelectedText) {
  TestDocument t;
  // agent_view sets no selection, spans or matches, so nothing in this catalogue may act on
  // selected text.
  const auto ops = survey(catalogue(t.doc, agent_view(t.doc)));
  for (const char* absent : {"word-processor.document#set-hyperlink",
                             "word-processor.document#replace-selection",
                             "word-processor.document#add-comment"}) {
    EXPECT_EQ(find(ops, absent), nullptr) << absent;
  }
  const auto all = ids(ops);
  // No resource under the selection prefix may appear either, not only the document-level
  // selection actions.
  EXPECT_EQ(std::ranges::count_if(all, [](const std::string& id) { return id.starts_with("word-processor.selection:"); }), 0);
  // Relies on at least fourteen operations: the first is open and the fourteenth is insert-table.
  const std::vector<std::string> first(all.begin(), all.begin() + 14);
  EXPECT_EQ(first.front(), "word-processor.document#open");
  EXPECT_EQ(first.back(), "word-processor.document#insert-table");
}

TEST(Catalogue, SelectionsOfferCommentsOnlyWithinOneBodyBlock) {
  TestDocument t;
  struct Case {
    const char* name;
    SelectionView selection;
    Region region;
    bool comment;
  };
  // Each failing case breaks one condition: the range spans two blocks, the range is empty (start
  // 3 equals end 3), or the region is the header.
  const Case cases[] = {
      {"one body block", {t.intro, t.intro, 0, 5}, Region::kBody, true},
      {"two blocks", {t.intro, t.greek, 0, 2}, Region::kBody, false},
      {"empty range", {t.intro, t.intro, 3, 3}, Region::kBody, false},
      {"the header", {t.header, t.header, 0, 3}, Region::kHeader, false},
  };
  for (const auto& c : cases) {
    auto view = agent_view(t.doc);
    view.selection = c.selection;
    view.region = c.region;
    const auto ops = survey(catalogue(t.doc, view));
    // Replace-selection is offered in every case, so only commenting depends on a non-empty range
    // within one body block.
    EXPECT_NE(find(ops, "word-processor.document#replace-selection"), nullptr) << c.name;
    EXPECT_EQ(find(ops, "word-processor.document#add-comment") != nullptr, c.comment) << c.name;
  }
}

TEST(Catalogue, ImageCropOffersFollowTheSums) {
  TestDocument t;
  const auto inset = [&](std::int64_t left, std::int64_t right) {
    // Sets the crop and commits before the catalogue is rebuilt, so each survey sees the new
    // insets.
    EXPECT_TRUE(apply_action(t.doc, act::SetImageCrop{t.image, left, 0, right, 0}));
    t.doc.commit();
    return find(survey(catalogue(t.doc, agent_view(t.doc))),
                "word-processor.image:" + t.image + "#crop-inset") != nullptr;
  };
  // Left plus right of 8,500 still offers crop-inset and 8,501 withdraws it, so the bound on the
  // sum lies between the two.
  EXPECT_TRUE(inset(4'300, 4'200));
  EXPECT_FALSE(inset(4'300, 4'201));
  const auto resources = catalogue(t.doc, agent_view(t.doc));
  // Reset-crop carries a SetImageCrop with all four insets zero, whatever the current crop.
  EXPECT_EQ(payload(resources, "word-processor.image:" + t.image, "reset-crop"),
            to_json(WordProcessorAction{act::SetImageCrop{t.image, 0, 0, 0, 0}}));
}

TEST(Catalogue, ListsAreCutAndLabelsNormalised) {
  TestDocument t;
  auto ids_gen = folio::seeded_id_gen(t.doc);
  folio::DocMut mut(t.doc, t.h);
  for (int i = 0; i < 70; ++i) {
    // Seventy replies, more than a comment resource lists as children.
    ASSERT_TRUE(mut.add_reply(t.comment, "Ann", "2026-02-" + std::to_string(10 + i), "r", ids_gen));
  }
  // Thirty x, a newline and two blanks, then thirty y: label_text turns the run of white space
  // into one blank, giving 61 characters, more than 48, so the text is cut to its first 45 (thirty
  // x, the blank, fourteen y) followed by "…".
  const auto long_text = std::string(30, 'x') + "\n  " + std::string(30, 'y');
  // The comment is inserted with blank author strings, which the label shows as "Unknown author".
  auto long_comment = mut.insert_comment(t.greek, 0, 1, "  ", "", ids_gen).value();
  ASSERT_TRUE(mut.add_comment_block(long_comment, long_text, ids_gen));
  t.doc.commit();
  // With the schema, the fixture and the replies: 100 changes, the 37th without a message.
  for (int i = 0; i < 97; ++i) {
    ASSERT_TRUE(mut.set_meta_str("n", std::to_string(i)));
    t.doc.commit(i == 33 ? crdt::CommitOptions{} : crdt::CommitOptions{.message = "Edit " + std::to_string(i)});
  }
  const auto resources = catalogue(t.doc, agent_view(t.doc));
  const auto& doc = resources.at(0);
  const auto& review = *std::ranges::find(doc.children, "word-processor.review", &kelp_actions::resource::Resource::id);
  const auto& comment = *std::ranges::find(review.children, "word-processor.comment:" + t.comment,
                                           &kelp_actions::resource::Resource::id);
  // Seventy replies are cut to 64 children.
  EXPECT_EQ(comment.children.size(), 64u);
  const auto& cut = *std::ranges::find(review.children, "word-processor.comment:" + long_comment,
                                       &kelp_actions::resource::Resource::id);
  EXPECT_EQ(cut.label, "Comment by Unknown author: " + std::string(30, 'x') + " " + std::string(14, 'y') + "…");

  const auto& revisions = *std::ranges::find(doc.children, "word-processor.revisions", &kelp_actions::resource::Resource::id);
  // One hundred revisions are cut to the latest 64, so the first listed is zero-based index 36
  // (100 − 64); it has no message, and its label falls back to the one-based "Revision 37", while
  // the show payload below carries the zero-based 36.
  ASSERT_EQ(revisions.children.size(), 64u);
  EXPECT_EQ(revisions.children.front().label, "Revision 37");
  EXPECT_EQ(payload(resources, revisions.children.front().id, "show"),
            to_json(WordProcessorOperation{op::ShowRevision{36}}));
  // The last revision listed is the newest commit, labelled with its message.
  EXPECT_EQ(revisions.children.back().label, "Edit 96");
}

TEST(Catalogue, TablesCountTheirRowsAndColumns) {
  TestDocument t;
  const auto resources = catalogue(t.doc, agent_view(t.doc));
  const auto table = "word-processor.table:" + t.table;
  // Appending inserts at the current count: the fixture table has two rows and three columns, so
  // the new row goes at index 2 and the new column at index 3.
  EXPECT_EQ(payload(resources, table, "append-row"),
            to_json(WordProcessorAction{act::EditTable{t.table, InsertRow{2}}}));
  EXPECT_EQ(payload(resources, table, "append-column"),
            to_json(WordProcessorAction{act::EditTable{t.table, InsertColumn{3}}}));
  const auto ops = survey(resources);
  const auto* cell = find(ops, "word-processor.cell:" + t.cells[1][2] + "#delete-row");
  ASSERT_NE(cell, nullptr);
  // The cell at zero-based row 1, column 2 is labelled with one-based numbers.
  EXPECT_EQ(cell->resource_label, "Cell 2, 3");
  // Row deletion is marked destructive both in the survey flag and in the contract's risk.
  EXPECT_TRUE(cell->destructive);
  EXPECT_EQ(cell->contract.risk, kelp_actions::Risk::kDestructive);
}

TEST(Catalogue, StylesAndSections) {
  TestDocument t;
  const auto resources = catalogue(t.doc, agent_view(t.doc));
  const auto ops = survey(resources);
  // The built-in heading style offers formatting but not deletion.
  EXPECT_NE(find(ops, "word-processor.style:heading1#toggle-bold"), nullptr);
  EXPECT_EQ(find(ops, "word-processor.style:heading1#delete"), nullptr);
  // The fancy style is already bold, so its toggle reads as removing bold.
  EXPECT_EQ(find(ops, "word-processor.style:fancy#toggle-bold")->label, "Remove bold");
  EXPECT_EQ(payload(resources, "word-processor.style:fancy", "delete"),
            to_json(WordProcessorAction{act::DeleteStyle{"fancy", {t.intro}}}));
  const auto* section = find(ops, "word-processor.section:" + t.heading + "#align-center");
  ASSERT_NE(section, nullptr);
  // A section resource is labelled with its heading's text.
  EXPECT_EQ(section->resource_label, "Section one");
  EXPECT_EQ(find(ops, "word-processor.section:" + t.heading + "#align-justify"), nullptr);
  // Zooming is marked with read permission.
  EXPECT_EQ(find(ops, "word-processor.document#zoom-in")->contract.permission,
            kelp_actions::Permission::kRead);
}

TEST(Catalogue, WithoutTheModelOnlyTheWindowAndSelectionActionsRemain) {
  // A document with no model: agent_view finds no body block and leaves the caret block empty.
  crdt::Document empty;
  auto view = agent_view(empty);
  EXPECT_EQ(view.caret_block, "");
  view.selection = SelectionView{"b1", "b1", 0, 2};
  const auto all = ids(survey(catalogue(empty, view)));
  // Selection actions remain even here: the selection resource, whose id encodes start block,
  // start offset, end block and end offset, comes last.
  EXPECT_EQ(all.back(), "word-processor.selection:b1:0:b1:2#replace");
  // Placing an image needs the document's blob store, so it is absent without the model.
  EXPECT_EQ(std::ranges::count(all, "word-processor.document#place-image"), 0);
  // A non-empty range within one block still offers a comment, even though block "b1" is not in
  // the document.
  EXPECT_EQ(std::ranges::count(all, "word-processor.document#add-comment"), 1);
}

TEST(Catalogue, InvokedActionsChangeTheDocument) {
  TestDocument t;
  auto registry = kelp_actions::registry::ActionRegistry::new_registry();
  register_kinds(registry);
  kelp_actions::executor::LocalTransport transport;
  const auto invoke = [&](const std::string& op, const nlohmann::json& args) {
    // Each invocation builds a fresh catalogue with the caret at offset 5 of the intro block, so
    // every step acts on the document as the previous step left it.
    auto resources = catalogue(t.doc, agent_view(t.doc, t.intro, 5));
    return kelp_actions::door::invoke_json(t.doc, resources, op, args, t.doc.actor(), registry, transport);
  };
  auto table = invoke("word-processor.document#insert-table", nlohmann::json::object());
  ASSERT_TRUE(table) << table.error().message;
  EXPECT_TRUE(table->changed);
  // The table is inserted at the caret, so the first cell is the body's second entry.
  EXPECT_EQ(t.body()[1].kind, "cell");

  // Placing content the previous step produced, by its hash in the blob store.
  folio::DocMut mut(t.doc, t.h);
  // put_blob stores the two bytes and returns their hash; the place-image handler looks that hash
  // up in the blob store when it is invoked.
  const auto hash = mut.put_blob(crdt::ByteView(std::vector<std::uint8_t>{9, 9})).value();
  auto placed = invoke("word-processor.document#place-image", {{"value", hash}});
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(t.body()[1].kind, "image");
  // "abc" names no stored blob, so placing it is refused as invalid arguments, not as a failed
  // edit.
  auto missing = invoke("word-processor.document#place-image", {{"value", "abc"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "content `abc` is not available on this machine");
  EXPECT_EQ(missing.error().code, kelp_actions::kInvalidArguments);

  auto zoom = invoke("word-processor.document#zoom-in", nlohmann::json::object());
  ASSERT_TRUE(zoom);
  // Zooming succeeds but reports the document unchanged.
  EXPECT_FALSE(zoom->changed);
}

TEST(Catalogue, FileActionsKeepToTheRecordsFolder) {
  TestDocument t;
  auto view = agent_view(t.doc);
  // With a `file:` record, open, save and save-as accept only paths inside the record's folder.
  view.record = "file:/var/workspace/Demo/brief.docx";
  const auto resources = catalogue(t.doc, view);
  for (const char* action : {"open", "save", "save-as"}) {
    const auto* found = action_named(resources, "word-processor.document", action);
    ASSERT_NE(found, nullptr) << action;
    const auto with_path = [&](const char* path) {
      // Binds the JSON path against the action's declared parameters; value() requires the binding
      // to succeed, so refusals come from the handler itself.
      return found->handler(
          kelp_actions::params::ActionArgs::bind_json(found->params, {{"path", path}}).value());
    };
    EXPECT_TRUE(with_path("/var/workspace/Demo/copy.docx")) << action;
    auto refused = with_path("/home/ann/.ssh/id_rsa");
    ASSERT_FALSE(refused) << action;
    EXPECT_EQ(refused.error().code, kelp_actions::kInvalidArguments);
    // A path outside the folder is refused as invalid arguments, with the path-outside-folder
    // message.
    EXPECT_EQ(refused.error().message, kelp_actions::kPathOutsideFolder);
  }
}

// An untitled document (no record) names no folder: its file actions take no path at all, and
// still let the person pick the file when none is given.
TEST(Catalogue, FileActionsOfAnUntitledDocumentTakeNoPath) {
  TestDocument t;
  const auto resources = catalogue(t.doc, agent_view(t.doc));
  for (const char* action : {"open", "save", "save-as"}) {
    const auto* found = action_named(resources, "word-processor.document", action);
    ASSERT_NE(found, nullptr) << action;
    for (const char* path : {"/etc/shadow", "/var/workspace/Demo/copy.docx"}) {
      // Each path is refused, including one inside the folder a record would have named, because
      // an untitled document names no folder.
      auto refused = found->handler(
          kelp_actions::params::ActionArgs::bind_json(found->params, {{"path", path}}).value());
      ASSERT_FALSE(refused) << action << " " << path;
      EXPECT_EQ(refused.error().code, kelp_actions::kInvalidArguments);
      EXPECT_EQ(refused.error().message, kelp_actions::kPathWithoutFolder);
    }
    // With no arguments each action succeeds, leaving the choice of file to the person.
    EXPECT_TRUE(found->handler(
        kelp_actions::params::ActionArgs::bind_json(found->params, nlohmann::json::object())
            .value()))
        << action;
  }
}

}  // namespace
}  // namespace word_processor
