// The resources below the document in the word processor's catalogue: search results, review
// (comments with their replies, tracked changes), revisions, notes, bookmarks, styles, images,
// tables with their cells, and sections.
#include <algorithm>
#include <set>
#include <tuple>

#include "apps/word-processor/src/builders.h"
#include "apps/word-processor/src/codec.h"
#include "apps/word-processor/src/internal/catalogue_parts.h"
#include "apps/word-processor/src/writer_state.h"
#include "runtime/base/text.h"
#include "runtime/folio/history.h"
#include "runtime/folio/review.h"

namespace word_processor::internal {

namespace model = folio::model;

namespace {

// Caps on the children built per group, so a large document keeps the catalogue bounded: at most
// 64 distinct search hits, the 64 newest revisions and the first 64 replies of each comment.
constexpr std::size_t kMaxSearchHits = 64;
constexpr std::size_t kMaxRevisions = 64;
constexpr std::size_t kMaxReplies = 64;

// An integer attribute (0 when absent), clamped so that sums of peers' numbers cannot overflow.
std::int64_t int_or_zero(const model::BlockView& b, const char* key) {
  // A bound of 2^40 keeps sums such as left + right + 250 or row + 1 far inside int64. A missing
  // key gives 0, and so does a value of any non-integer type: a crop stored as a string reads as
  // no crop.
  constexpr std::int64_t kBound = std::int64_t{1} << 40;
  auto it = b.attrs.find(key);
  if (it == b.attrs.end()) return 0;
  const auto* i = std::get_if<std::int64_t>(&it->second);
  return i ? std::clamp(*i, -kBound, kBound) : 0;
}

// Builds one child per distinct (block, start, end) match, in view order, or nothing when there
// are no matches. Each child's id embeds that triple, so removing duplicates also keeps the ids
// unique.
std::optional<Resource> search_results(const std::vector<model::BlockView>& body,
                                       const CatalogueView& view) {
  if (view.search_matches.empty()) return std::nullopt;
  auto r = Resource::make("word-processor.search-results", "word_processor.search-results", "Search results");
  std::set<std::tuple<std::string, std::uint64_t, std::uint64_t>> seen;
  for (const auto& m : view.search_matches) {
    // Checked before inserting, so the loop stops after 64 distinct hits; repeated matches are
    // skipped and do not count toward the cap.
    if (seen.size() == kMaxSearchHits) break;
    if (!seen.emplace(m.block, m.start, m.end).second) continue;
    auto block = std::ranges::find(body, m.block, &model::BlockView::id);
    // A match whose block is not in the materialized body gets a number from the count so far, so
    // the third distinct hit reads Result 3. Otherwise the label is the matched text from
    // kelp::scalar_range, with a fallback for an empty range.
    const auto label = block == body.end()
                           ? "Result " + std::to_string(seen.size())
                           : "Result: " + label_text(kelp::scalar_range(block->text, m.start, m.end), "Empty match");
    auto hit = Resource::make("word-processor.search-hit:" + m.block + ":" + std::to_string(m.start) + ":" +
                                  std::to_string(m.end),
                              "word_processor.search-hit", label);
    hit.with_action(ready("go-to", "Go to result", WordProcessorOperation{op::NavigateTo{m.block, m.start, m.end}}));
    r.with_child(std::move(hit));
  }
  return r;
}

// The comment's replies become its children. Its actions resolve it, jump to its anchor when it
// has one, and reply through a handler that takes an author, the text and an optional date.
Resource comment_resource(const crdt::Document& doc, const model::Handles& h,
                          const model::CommentView& c) {
  auto r = Resource::make("word-processor.comment:" + c.id, "word_processor.comment",
                          "Comment by " + label_text(c.author, "Unknown author") + ": " +
                              label_text(c.text, "Empty comment"));
  r.with_action(ready("resolve", "Resolve comment", act::ResolveComment{c.id}));
  if (c.anchor) {
    r.with_action(ready("go-to-anchor", "Go to commented text",
                        WordProcessorOperation{op::NavigateTo{c.anchor->block, c.anchor->start, c.anchor->end}}));
  }
  r.with_action(ActionSpec::with_handler(
                    "reply", "Reply to comment",
                    {kelp_actions::params::ActionParam::text("author", "Reply author", true),
                     kelp_actions::params::ActionParam::text("text", "Reply text", true),
                     kelp_actions::params::ActionParam::text("date", "ISO-8601 reply date", false)},
                    [id = c.id](const kelp_actions::params::ActionArgs& args) {
                      return encoded_or_failure(builders::reply(id, args));
                    })
                    .with_input_description("Reply text and author, stored in the shared comment thread"));
  // A failed reply lookup leaves the comment with no reply children rather than failing the
  // catalogue. Only the first 64 ids are kept, and any id whose reply cannot be read is skipped.
  auto replies = model::comment_reply_ids(doc, h, c.id).value_or(std::vector<std::string>{});
  if (replies.size() > kMaxReplies) replies.resize(kMaxReplies);
  for (const auto& id : replies) {
    auto reply = model::reply(doc, h, id);
    if (!reply) continue;
    r.with_child(Resource::make("word-processor.comment-reply:" + c.id + ":" + id,
                                "word_processor.comment-reply",
                                "Reply by " + label_text(reply->author, "Unknown author") + ": " +
                                    label_text(reply->text, "Empty reply")));
  }
  return r;
}

// Fails if comments or changes cannot be read, and yields no resource when both lists are empty.
// Comments come before changes among the children.
kelp::Result<std::optional<Resource>> review(const crdt::Document& doc, const model::Handles& h) {
  KELP_ASSIGN_OR_RETURN(auto comments, model::comments(doc, h));
  KELP_ASSIGN_OR_RETURN(auto changes, model::changes(doc, h));
  if (comments.empty() && changes.empty()) return std::optional<Resource>();
  auto r = Resource::make("word-processor.review", "word_processor.review", "Review");
  // Bulk accept and reject carry no id, which apply_effects settles over every change listed in
  // the writer state.
  if (!changes.empty()) {
    r.with_action(ready("accept-all", "Accept all changes", act::AcceptChanges{std::nullopt}));
    r.with_action(ready("reject-all", "Reject all changes", act::RejectChanges{std::nullopt}));
  }
  for (const auto& c : comments) r.with_child(comment_resource(doc, h, c));
  for (const auto& c : changes) {
    // Any kind other than deletion is labelled as an insertion.
    auto change = Resource::make("word-processor.change:" + c.id, "word_processor.change",
                                 std::string(c.kind == "deletion" ? "Deletion" : "Insertion") + " by " +
                                     label_text(c.author, "Unknown author"));
    change.with_action(ready("accept", "Accept change", act::AcceptChanges{c.id}));
    change.with_action(ready("reject", "Reject change", act::RejectChanges{c.id}));
    r.with_child(std::move(change));
  }
  return std::optional(std::move(r));
}

// Reads the history straight from the document, without model handles, so this group cannot fail.
std::optional<Resource> revisions(const crdt::Document& doc) {
  const auto changes = doc.changes();
  if (changes.empty()) return std::nullopt;
  auto r = Resource::make("word-processor.revisions", "word_processor.revisions", "Revision history");
  // Keeps only the newest 64: with 100 changes, first is 36 and the children cover indexes 36 to
  // 99.
  const auto first = changes.size() > kMaxRevisions ? changes.size() - kMaxRevisions : 0;
  for (auto i = first; i < changes.size(); ++i) {
    const auto& c = changes[i];
    // Unnamed revisions are numbered from one across the whole history, so index 36 reads Revision
    // 37; ShowRevision carries that same full-history index i.
    const auto label = c.message ? label_text(*c.message, "Revision") : "Revision " + std::to_string(i + 1);
    auto revision = Resource::make("word-processor.revision:" + c.hash.to_hex(), "word_processor.revision", label);
    revision.with_action(ready("show", "Show revision", WordProcessorOperation{op::ShowRevision{i}}));
    r.with_child(std::move(revision));
  }
  return r;
}

// Notes and bookmarks each form a group only when non-empty, notes first. A read failure of either
// returns the error and drops both.
kelp::Result<std::vector<Resource>> notes_and_bookmarks(const crdt::Document& doc,
                                                        const model::Handles& h) {
  std::vector<Resource> out;
  KELP_ASSIGN_OR_RETURN(auto notes, model::notes(doc, h));
  if (!notes.empty()) {
    auto r = Resource::make("word-processor.notes", "word_processor.notes", "Notes");
    for (const auto& n : notes) {
      r.with_child(Resource::make("word-processor.note:" + n.id, "word_processor.note",
                                  n.reference + ": " + label_text(n.text, "Empty note")));
    }
    out.push_back(std::move(r));
  }
  KELP_ASSIGN_OR_RETURN(auto marks, model::bookmarks(doc, h));
  if (!marks.empty()) {
    auto r = Resource::make("word-processor.bookmarks", "word_processor.bookmarks", "Bookmarks");
    for (const auto& b : marks) {
      r.with_child(Resource::make("word-processor.bookmark:" + b.name, "word_processor.bookmark", b.name));
    }
    out.push_back(std::move(r));
  }
  return out;
}

// The styles group is returned even when it has no children, so it is present in every successful
// catalogue. Tombstoned styles are left out.
kelp::Result<Resource> styles(const crdt::Document& doc, const model::Handles& h,
                              const std::vector<model::BlockView>& body) {
  auto r = Resource::make("word-processor.styles", "word_processor.styles", "Paragraph styles");
  KELP_ASSIGN_OR_RETURN(auto names, model::style_ids(doc, h));
  for (const auto& name : names) {
    KELP_ASSIGN_OR_RETURN(bool dead, model::style_is_tombstoned(doc, h, name));
    if (dead) continue;
    auto style = Resource::make("word-processor.style:" + name, "word_processor.style", name);
    const auto props = model::style_props(doc, h, name);
    auto bold = props.find("bold");
    // Bold counts as on only when the property equals a true AttrValue; a missing key or any other
    // value shows Make bold and sets true.
    const bool is_bold = bold != props.end() && bold->second == model::AttrValue(true);
    style.with_action(ready("toggle-bold", is_bold ? "Remove bold" : "Make bold",
                            act::SetStyleProperty{name, "bold", PropBool{!is_bold}}));
    // Built-in styles offer no delete. For any other style, the body blocks now using it go into
    // the action, and apply_effects clears their style names before tombstoning the style.
    if (!is_builtin_style(name)) {
      std::vector<std::string> fallback;
      for (const auto& b : body) {
        if (b.style == name) fallback.push_back(b.id);
      }
      style.with_action(ready("delete", "Delete style", act::DeleteStyle{name, std::move(fallback)}));
    }
    r.with_child(std::move(style));
  }
  return r;
}

// Delete removes the image block. Crop-inset and reset-crop appear only when they apply, while the
// three placement actions are always offered.
Resource image(const model::BlockView& b) {
  auto r = Resource::make("word-processor.image:" + b.id, "word_processor.image", "Image");
  const auto left = int_or_zero(b, "crop_left"), top = int_or_zero(b, "crop_top");
  const auto right = int_or_zero(b, "crop_right"), bottom = int_or_zero(b, "crop_bottom");
  r.with_action(ready("delete", "Delete image", act::RemoveBlocks{{b.id}}));
  // The inset adds 250 to each side only while each opposite pair sums to at most 8,500, so a pair
  // stays at most 9,000 afterwards. For example, left 4,000 and right 4,500 sum to 8,500 and
  // become 4,250 and 4,750, but 4,300 on each side sums to 8,600 and the action is left out.
  if (left + right <= 8'500 && top + bottom <= 8'500) {
    r.with_action(ready("crop-inset", "Crop image by 5%",
                        act::SetImageCrop{b.id, left + 250, top + 250, right + 250, bottom + 250}));
  }
  if (left != 0 || top != 0 || right != 0 || bottom != 0) {
    r.with_action(ready("reset-crop", "Reset crop", act::SetImageCrop{b.id, 0, 0, 0, 0}));
  }
  // Each placement sets its anchor and wrap strings, with both offsets and the page reset to 0.
  const std::tuple<const char*, const char*, const char*, const char*> placements[] = {
      {"free-position", "Place freely on page", "page", "none"},
      {"flow-left", "Wrap text on right", "paragraph", "left"},
      {"flow-right", "Wrap text on left", "paragraph", "right"}};
  for (const auto& [id, label, anchor, wrap] : placements) {
    r.with_action(ready(id, label, act::SetImagePlacement{b.id, anchor, wrap, 0, 0, 0}));
  }
  return r;
}

// Groups cells by table id in the order each table is first met in the body. A linear search over
// a vector keeps that document order instead of sorting tables by id.
std::vector<Resource> tables(const std::vector<model::BlockView>& body) {
  std::vector<std::pair<std::string, std::vector<const model::BlockView*>>> found;
  for (const auto& b : body) {
    const auto id = model::table_of(b);
    if (!id) continue;
    auto t = std::ranges::find(found, *id, &decltype(found)::value_type::first);
    if (t == found.end()) t = found.insert(found.end(), {*id, {}});
    t->second.push_back(&b);
  }
  std::vector<Resource> out;
  for (const auto& [id, cells] : found) {
    // Size is the largest row or column index plus one, starting from 0, so negative indexes
    // cannot make it negative. Cells in rows 0 to 2 give rows 3, and Add row then inserts at index
    // 3, after the last row.
    std::int64_t rows = 0, cols = 0;
    for (const auto* c : cells) {
      rows = std::max(rows, int_or_zero(*c, "row") + 1);
      cols = std::max(cols, int_or_zero(*c, "col") + 1);
    }
    auto r = Resource::make("word-processor.table:" + id, "word_processor.table", "Table");
    r.with_action(ready("append-row", "Add row", act::EditTable{id, InsertRow{static_cast<std::uint64_t>(rows)}}));
    r.with_action(ready("append-column", "Add column", act::EditTable{id, InsertColumn{static_cast<std::uint64_t>(cols)}}));
    r.with_action(ready("delete", "Delete table", act::EditTable{id, DeleteTable{}}));
    // Each cell uses its own indexes, shown one-based, so row 0, col 1 reads Cell 1, 2. Go to cell
    // selects the whole cell text, from 0 to its scalar count.
    for (const auto* c : cells) {
      const auto row = int_or_zero(*c, "row"), col = int_or_zero(*c, "col");
      auto cell = Resource::make("word-processor.cell:" + c->id, "word_processor.table-cell",
                                 "Cell " + std::to_string(row + 1) + ", " + std::to_string(col + 1));
      cell.with_action(ready("delete-row", "Delete row", act::EditTable{id, DeleteRow{static_cast<std::uint64_t>(row)}}));
      cell.with_action(ready("delete-column", "Delete column", act::EditTable{id, DeleteColumn{static_cast<std::uint64_t>(col)}}));
      cell.with_action(ready("go-to", "Go to cell",
                             WordProcessorOperation{op::NavigateTo{c->id, 0, kelp::scalar_count(c->text)}}));
      r.with_child(std::move(cell));
    }
    out.push_back(std::move(r));
  }
  return out;
}

// A heading becomes a section labelled by its text, offering left, centre and right alignment of
// that body block.
Resource section(const model::BlockView& b) {
  auto r = Resource::make("word-processor.section:" + b.id, "word_processor.section", label_text(b.text, "Heading"));
  const std::pair<const char*, const char*> aligns[] = {
      {"left", "Align left"}, {"center", "Align centre"}, {"right", "Align right"}};
  for (const auto& [value, label] : aligns) {
    r.with_action(ready(std::string("align-") + value, label,
                        act::SetBlockAttr{Region::kBody, {b.id}, "align", PropStr{value}}));
  }
  return r;
}

}  // namespace

// Matches substrings anywhere in the id, so delete-row, delete-column and every other id
// containing either word are destructive too.
ActionSpec by_id_rule(ActionSpec action) {
  if (action.id.find("delete") != std::string::npos || action.id.find("remove") != std::string::npos) {
    action.destructive();
  }
  return action;
}

// Both overloads encode at build time, so each ready action holds a fixed payload, and both apply
// the same id rule.
ActionSpec ready(std::string id, std::string label, const WordProcessorAction& action) {
  return by_id_rule(ActionSpec::ready(std::move(id), std::move(label), encode(action)));
}

ActionSpec ready(std::string id, std::string label, const WordProcessorOperation& operation) {
  return by_id_rule(ActionSpec::ready(std::move(id), std::move(label), encode(operation)));
}

// Materializes the body once and passes it to every group that needs block content. The first
// failing model read returns its error, not a partial list.
kelp::Result<std::vector<Resource>> model_resources(const crdt::Document& doc, const model::Handles& h,
                                                    const CatalogueView& view) {
  KELP_ASSIGN_OR_RETURN(auto body, model::materialize(doc, h));
  std::vector<Resource> out;
  // The push order below is the catalogue order. Images and headings follow body order, and tables
  // follow the order in which each is first met.
  if (auto r = search_results(body, view)) out.push_back(std::move(*r));
  KELP_ASSIGN_OR_RETURN(auto r, review(doc, h));
  if (r) out.push_back(std::move(*r));
  if (auto r2 = revisions(doc)) out.push_back(std::move(*r2));
  KELP_ASSIGN_OR_RETURN(auto more, notes_and_bookmarks(doc, h));
  for (auto& m : more) out.push_back(std::move(m));
  KELP_ASSIGN_OR_RETURN(auto style_list, styles(doc, h, body));
  out.push_back(std::move(style_list));
  for (const auto& b : body) {
    if (b.kind == "image") out.push_back(image(b));
  }
  for (auto& t : tables(body)) out.push_back(std::move(t));
  for (const auto& b : body) {
    if (b.kind == "heading") out.push_back(section(b));
  }
  return out;
}

}  // namespace word_processor::internal
