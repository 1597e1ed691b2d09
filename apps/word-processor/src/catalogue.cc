/*
 * Builds the action catalogue for a document from a `CatalogueView`. The root document resource
 * gets file and window actions, a table action and selection actions, plus a selection child when
 * there is a selection; when the model opens, it also gets model actions and child resources. Each
 * handler captures the view values it needs when the catalogue is built and calls a `builders`
 * function only when invoked, so argument checks run then. Failures come back unchanged.
 * `agent_view` derives a default caret at the end of the last body block. Every action on the root
 * finally passes through `by_id_rule`.
 */
#include "apps/word-processor/src/catalogue.h"

#include "apps/word-processor/src/builders.h"
#include "apps/word-processor/src/codec.h"
#include "apps/word-processor/src/internal/catalogue_parts.h"
#include "runtime/base/text.h"

namespace word_processor {

namespace model = folio::model;
using kelp_actions::ActionFailure;
using kelp_actions::Contract;
using kelp_actions::action::EncodedAction;
using kelp_actions::params::ActionArgs;
using kelp_actions::params::ActionParam;
using kelp_actions::resource::ActionSpec;
using kelp_actions::resource::Resource;
using internal::by_id_rule;
using internal::ready;

namespace {

using internal::Encoded;
using internal::encoded_or_failure;

// Steps that only steer the window: read permission, no risk, idempotent, immediate, no result.
Contract window_contract() {
  Contract c;
  c.permission = kelp_actions::Permission::kRead;
  c.risk = kelp_actions::Risk::kNone;
  c.retry = kelp_actions::Retry::kIdempotent;
  return c;
}

template <typename Op>
ActionSpec file_action(std::string id, std::string label,
                       const std::optional<std::string>& record) {
  // `record` is copied into the handler, so the handler does not depend on the view after this
  // returns. A builder refusal is passed back unchanged, keeping its message.
  auto spec = ActionSpec::with_handler(
      std::move(id), std::move(label),
      {ActionParam::text("path", "Direct filesystem path; omit to open the system file picker",
                         false)},
      [record](const ActionArgs& args) -> Encoded {
        auto built = builders::file_operation<Op>(args, record);
        if (!built) return std::unexpected(built.error());
        return encode(WordProcessorOperation{std::move(*built)});
      });
  // File actions are marked destructive, run with `Background{false}` and return a job result.
  spec.destructive()
      .execution(kelp_actions::Background{false})
      .returns(kelp_actions::ResultJob{})
      .with_input_description("path (omit to use the system file picker)");
  return spec;
}

void add_window_actions(Resource& doc, const CatalogueView& view) {
  doc.with_action(file_action<op::Open>("open", "Open document", view.record));
  doc.with_action(file_action<op::Save>("save", "Save document", view.record));
  doc.with_action(file_action<op::SaveAs>("save-as", "Save document as", view.record));
  const std::pair<const char*, const char*> units[] = {
      {"find", "Find in document"}, {"zoom-in", "Zoom in"}, {"zoom-out", "Zoom out"},
      {"zoom-reset", "Reset zoom to 100%"}, {"spellcheck", "Toggle spellcheck"},
      {"markup", "Toggle review markup"}, {"styles", "Toggle styles panel"},
      {"ruler", "Toggle ruler"}, {"outline", "Toggle outline"}, {"history", "Toggle history"}};
  // `op::Unit` values are assigned in array order starting at 0, so the order of `units` must
  // match the enumerators. Reordering either one binds ids to the wrong operations.
  int unit = 0;
  for (const auto& [id, label] : units) {
    auto spec = ready(id, label, WordProcessorOperation{static_cast<op::Unit>(unit++)});
    doc.with_action(std::move(spec.with_contract(window_contract())));
  }
}

builders::Selection selection_of(const CatalogueView& view) {
  // Precondition: `view.selection` holds a value; callers check it first. The region comes from
  // the view, not the selection.
  const auto& s = *view.selection;
  return builders::Selection{view.region, s.start_block, s.start, s.end_block, s.end};
}

void add_selection_actions(Resource& doc, const CatalogueView& view) {
  // A hyperlink is offered whenever spans exist, even with no selection. The spans and region are
  // copied into the handler.
  if (!view.spans.empty()) {
    doc.with_action(ActionSpec::with_handler(
                        "set-hyperlink", "Add or change hyperlink",
                        {ActionParam::text("target", "A safe external URL, mail address, or document-local #bookmark target", true)},
                        [spans = view.spans, region = view.region](const ActionArgs& args) {
                          return encoded_or_failure(builders::set_hyperlink(spans, region, args));
                        })
                        .with_input_description("Web URL (https://… or mailto:…) or #bookmark"));
  }
  if (!view.selection) return;
  const auto selection = selection_of(view);
  doc.with_action(ActionSpec::with_handler(
                      "replace-selection", "Replace selection",
                      {ActionParam::text("text", "Text that replaces the current selection (empty deletes it)", true)},
                      [selection](const ActionArgs& args) {
                        return encoded_or_failure(builders::replace_selection(selection, args));
                      })
                      .with_input_description("Replacement text for the selected document range"));
  const auto& s = *view.selection;
  // Offered only for a non-empty range inside one body block, matching `add_comment`, which uses
  // `start_block` for both ends. For example, offsets 2 to 5 in one block qualify; a collapsed
  // caret (start equal to end) does not.
  if (s.start_block == s.end_block && s.start < s.end && view.region == Region::kBody) {
    doc.with_action(ActionSpec::with_handler(
                        "add-comment", "Add comment",
                        {ActionParam::text("author", "Comment author", true),
                         ActionParam::text("text", "Comment text", true),
                         ActionParam::text("date", "ISO-8601 comment date", false)},
                        [selection](const ActionArgs& args) {
                          return encoded_or_failure(builders::add_comment(selection, args));
                        })
                        .with_input_description("Comment text and author for the selected text"));
  }
}

void add_insert_table(Resource& doc, const CatalogueView& view) {
  // A 2 by 2 table, located by the caret block alone; the caret offset is not passed.
  doc.with_action(ready("insert-table", "Insert table", act::InsertTable{view.caret_block, 2, 2}));
}

// The document actions that need the model: placing content, page breaks and alignment.
void add_model_actions(Resource& doc, const crdt::Document& document,
                       const model::Handles& h, const CatalogueView& view) {
  auto place = ActionSpec::with_handler(
      "place-image", "Place image", {},
      [document = &document, blobs = h.blobs, block = view.caret_block,
       offset = view.caret_offset](const ActionArgs& args) -> Encoded {
        return encoded_or_failure(
            builders::place_image(*document, blobs, args.content().value_or(""), block, offset));
      });
  place.with_input_description("Place the single content result of the immediately preceding action at the caret")
      .takes_content({"content hash", "Image content produced by the preceding action", true});
  doc.with_action(std::move(place));
  doc.with_action(ready("insert-page-break", "Insert page break",
                        act::InsertPageBreak{Region::kBody, view.caret_block, view.caret_offset}));
  const std::pair<const char*, const char*> aligns[] = {
      {"left", "Align left"}, {"center", "Align centre"}, {"right", "Align right"}, {"justify", "Justify"}};
  for (const auto& [value, label] : aligns) {
    // This yields ids "align-left", "align-center", "align-right" and "align-justify". All four
    // set "align" on the same `view.alignment_blocks`.
    doc.with_action(ready(std::string("align-") + value, label,
                          act::SetBlockAttr{view.region, view.alignment_blocks, "align", PropStr{value}}));
  }
}

Resource selection_resource(const CatalogueView& view) {
  const auto& s = *view.selection;
  // The id carries both ends of the range, for example "word-processor.selection:b-1:2:b-1:5". A
  // different selection therefore gets a different resource, and its "replace" action is bound to
  // that exact range.
  auto r = Resource::make("word-processor.selection:" + s.start_block + ":" + std::to_string(s.start) +
                              ":" + s.end_block + ":" + std::to_string(s.end),
                          "word_processor.selection", "Current selection");
  const auto selection = selection_of(view);
  r.with_action(ActionSpec::with_handler("replace", "Replace selection",
                                         {ActionParam::text("text", "Replacement text", true)},
                                         [selection](const ActionArgs& args) {
                                           return encoded_or_failure(builders::replace_selection(selection, args));
                                         })
                    .with_input_description("Replacement text for this exact selection"));
  return r;
}

}  // namespace

std::string label_text(std::string_view text, std::string_view fallback) {
  std::string out;
  bool blank = false;
  // After trimming, each run of ASCII white space becomes a single space.
  for (char c : kelp::trim(text)) {
    if (kelp::is_ascii_space(c)) {
      blank = true;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  // Text that is empty or all blank falls back to `fallback`.
  if (out.empty()) return std::string(fallback);
  if (kelp::scalar_count(out) <= 48) return out;
  std::size_t chars = 0, cut = 0;
  // Labels over 48 characters keep their first 45 and gain "…". The inner loop steps over UTF-8
  // continuation bytes, so a multi-byte character is never split. For example, 50 "a" become 45
  // "a" plus "…".
  while (cut < out.size() && chars < 45) {
    ++cut;
    while (cut < out.size() && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) ++cut;
    ++chars;
  }
  return out.substr(0, cut) + "…";
}

CatalogueView agent_view(const crdt::Document& doc, std::optional<std::string> caret_block,
                         std::uint64_t caret_offset) {
  CatalogueView view;
  // An explicit caret is used as given. Otherwise the caret goes to the end of the last body
  // block, with its offset counted in characters.
  if (caret_block) {
    view.caret_block = std::move(*caret_block);
    view.caret_offset = caret_offset;
  } else if (auto h = model::open(doc)) {
    auto blocks = model::blocks_in_order(doc, *h, model::Region::kBody);
    if (blocks && !blocks->empty()) {
      view.caret_block = blocks->back();
      auto text = model::block_text(doc, *h, model::Region::kBody, view.caret_block);
      // When the block's text cannot be read, the offset is 0. When the model does not open or the
      // body is empty, `caret_block` stays empty.
      view.caret_offset = text ? kelp::scalar_count(*text) : 0;
    }
  }
  // Alignment always targets only the caret block.
  view.alignment_blocks = {view.caret_block};
  return view;
}

std::vector<Resource> catalogue(const crdt::Document& doc, const CatalogueView& view) {
  auto root = Resource::make("word-processor.document", "word_processor.document", "Document");
  add_window_actions(root, view);
  add_insert_table(root, view);
  add_selection_actions(root, view);
  if (view.selection) root.with_child(selection_resource(view));
  auto h = model::open(doc);
  // Model actions and child resources are added only when both the model opens and
  // `model_resources` succeeds. Otherwise the catalogue still has the window, file, table and
  // selection actions.
  if (h) {
    auto children = internal::model_resources(doc, *h, view);
    if (children) {
      add_model_actions(root, doc, *h, view);
      for (auto& child : *children) root.with_child(std::move(child));
    }
  }
  // This runs after every action is added and applies only to the root's own actions; children's
  // actions are not passed through it here.
  for (auto& action : root.actions) action = by_id_rule(std::move(action));
  return {std::move(root)};
}

}  // namespace word_processor
