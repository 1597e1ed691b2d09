/*
 * Builds a `WriterState` snapshot from a CRDT document. `read_writer_state` materializes the body,
 * header and footer into ordered blocks with an id-to-position index, then groups the body's
 * "cell" blocks into tables and checks each grid. It also splits styles into live and tombstoned
 * sets and gathers comment and change ids. Attribute getters treat a missing key and a value of
 * another type the same way.
 */
#include "apps/word-processor/src/writer_state.h"

#include <algorithm>

#include "runtime/base/text.h"
#include "runtime/folio/review.h"

namespace word_processor {

namespace model = folio::model;

// Every value other than header or footer maps to the model's body, as `WriterState::region` does.
model::Region to_model(Region region) {
  switch (region) {
    case Region::kHeader: return model::Region::kHeader;
    case Region::kFooter: return model::Region::kFooter;
    default: return model::Region::kBody;
  }
}

std::optional<std::int64_t> BlockState::int_attr(std::string_view key) const {
  auto it = attrs.find(std::string(key));
  if (it == attrs.end()) return std::nullopt;
  // A key holding a string or bool gives nullopt, just like a missing key.
  if (const auto* i = std::get_if<std::int64_t>(&it->second)) return *i;
  return std::nullopt;
}

std::optional<std::string> BlockState::str_attr(std::string_view key) const {
  auto it = attrs.find(std::string(key));
  if (it == attrs.end()) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
  return std::nullopt;
}

bool BlockState::flag(std::string_view key) const {
  auto it = attrs.find(std::string(key));
  if (it == attrs.end()) return false;
  const auto* b = std::get_if<bool>(&it->second);
  // A missing key or a non-bool value reads as false.
  return b != nullptr && *b;
}

const BlockState* RegionState::find(std::string_view id) const {
  auto at = position(id);
  // The pointer points into `blocks` and is valid only while that vector is not resized.
  return at ? &blocks[*at] : nullptr;
}

std::optional<std::size_t> RegionState::position(std::string_view id) const {
  auto it = index.find(std::string(id));
  if (it == index.end()) return std::nullopt;
  return it->second;
}

const RegionState& WriterState::region(Region r) const {
  switch (r) {
    case Region::kHeader: return header;
    case Region::kFooter: return footer;
    default: return body;
  }
}

const TableState* WriterState::table(std::string_view id) const {
  // Linear scan by id; `collect_tables` adds each id once, so the first match is the only one.
  auto it = std::ranges::find(tables, id, &TableState::id);
  return it == tables.end() ? nullptr : &*it;
}

bool is_builtin_style(std::string_view name) {
  return std::ranges::find(model::kBuiltinStyles, name) != std::end(model::kBuiltinStyles);
}

namespace {

kelp::Result<RegionState> read_region(const crdt::Document& doc, const model::Handles& h,
                                      model::Region region) {
  KELP_ASSIGN_OR_RETURN(auto views, model::materialize_region(doc, h, region));
  RegionState out;
  out.blocks.reserve(views.size());
  for (auto& view : views) {
    // The position is taken before `push_back`, so it is the block's own slot; with repeated ids,
    // `emplace` keeps the first position.
    out.index.emplace(view.id, out.blocks.size());
    out.blocks.push_back(BlockState{std::move(view.id), std::move(view.kind),
                                    kelp::scalar_count(view.text), std::move(view.attrs)});
  }
  return out;
}

// A cell's row or column, clamped so that counts derived from peers' numbers cannot overflow
// (no real table comes near the bound).
std::int64_t coord(const BlockState& cell, std::string_view key) {
  constexpr std::int64_t kBound = std::int64_t{1} << 30;
  return std::clamp<std::int64_t>(cell.int_attr(key).value_or(0), -kBound, kBound);
}

bool is_rectangular(const WriterState& state, const TableState& t) {
  // Example: rows 2 and cols 3 need exactly six cells with six distinct non-negative pairs, and
  // with `rows` and `cols` taken from the highest coordinates, those pairs fill the grid.
  if (static_cast<std::int64_t>(t.cells.size()) != t.rows * t.cols) return false;
  std::set<std::pair<std::int64_t, std::int64_t>> seen;
  for (auto at : t.cells) {
    const auto& cell = state.body.blocks[at];
    const auto row = coord(cell, "row");
    const auto col = coord(cell, "col");
    if (row < 0 || col < 0 || !seen.emplace(row, col).second) return false;
  }
  return true;
}

void collect_tables(WriterState& state) {
  for (std::size_t at = 0; at < state.body.blocks.size(); ++at) {
    const auto& block = state.body.blocks[at];
    if (block.kind != "cell") continue;
    auto id = block.str_attr("table");
    if (!id) continue;
    auto it = std::ranges::find(state.tables, *id, &TableState::id);
    // Inserting at the end keeps tables in order of first appearance.
    if (it == state.tables.end()) it = state.tables.insert(it, TableState{*id, {}, 0, 0});
    it->cells.push_back(at);
    // A cell without "row" counts as row 0; clamping in `coord` keeps the +1 from overflowing.
    it->rows = std::max(it->rows, coord(block, "row") + 1);
    it->cols = std::max(it->cols, coord(block, "col") + 1);
  }
  // Runs only after every cell is gathered, because rows and cols can still grow while cells are
  // being read.
  for (auto& table : state.tables) table.rectangular = is_rectangular(state, table);
}

}  // namespace

kelp::Result<WriterState> read_writer_state(const crdt::Document& doc, const model::Handles& h) {
  WriterState state;
  KELP_ASSIGN_OR_RETURN(state.body, read_region(doc, h, model::Region::kBody));
  KELP_ASSIGN_OR_RETURN(state.header, read_region(doc, h, model::Region::kHeader));
  KELP_ASSIGN_OR_RETURN(state.footer, read_region(doc, h, model::Region::kFooter));
  // Tables hold positions in `body.blocks`, so this must come after the body is read.
  collect_tables(state);
  KELP_ASSIGN_OR_RETURN(auto styles, model::style_ids(doc, h));
  for (auto& name : styles) {
    // Each style lands in exactly one of the two sets.
    KELP_ASSIGN_OR_RETURN(bool dead, model::style_is_tombstoned(doc, h, name));
    (dead ? state.dead_styles : state.styles).insert(std::move(name));
  }
  KELP_ASSIGN_OR_RETURN(auto comments, model::comment_ids(doc, h));
  // Repeated ids collapse into one entry of the set.
  state.comments.insert(comments.begin(), comments.end());
  KELP_ASSIGN_OR_RETURN(auto changes, model::change_ids(doc, h));
  state.changes.insert(changes.begin(), changes.end());
  return state;
}

}  // namespace word_processor
