// Row and column edits of a table: cells are body blocks carrying "table", "row" and "col", so an
// edit renumbers the cells it moves and places new cells where a reader of the body expects them.
#include <algorithm>

#include "apps/word-processor/src/internal/effects.h"

namespace word_processor::internal {

namespace model = folio::model;
using folio::DocMut;
using folio::IdGen;
using kelp::Result;

namespace {

constexpr auto kBody = model::Region::kBody;

// One cell block as `read_table` sees it: its id plus the "row" and "col" attributes, where a
// missing attribute reads as 0.
struct Cell {
  std::string id;
  std::int64_t row = 0;
  std::int64_t col = 0;
};

struct Table {
  std::string id;
  // Stays unset when the first cell is the first body block, or when the table has no cells; new
  // cells anchored on it are then inserted with no preceding block.
  std::vector<Cell> cells;                  // in body order
  std::optional<std::string> before_first;  // the body block just before the first cell
  std::int64_t rows = 0;
  std::int64_t cols = 0;

  // The cell of `row` with the highest column.
  const Cell* row_end(std::int64_t row) const {
    const Cell* best = nullptr;
    for (const auto& c : cells) {
      if (c.row == row && (best == nullptr || c.col > best->col)) best = &c;
    }
    return best;
  }
  const Cell* at(std::int64_t row, std::int64_t col) const {
    auto it = std::ranges::find_if(cells, [&](const Cell& c) { return c.row == row && c.col == col; });
    return it == cells.end() ? nullptr : &*it;
  }
};

// `t.cells` holds indexes into `state.body.blocks` in body order. So the cells keep that order,
// and the index before the first one gives the preceding block.
Table read_table(const WriterState& state, const TableState& t) {
  Table out{t.id, {}, std::nullopt, t.rows, t.cols};
  for (auto at : t.cells) {
    const auto& b = state.body.blocks[at];
    out.cells.push_back(Cell{b.id, b.int_attr("row").value_or(0), b.int_attr("col").value_or(0)});
  }
  if (!t.cells.empty() && t.cells.front() > 0) out.before_first = state.body.blocks[t.cells.front() - 1].id;
  return out;
}

// Each new cell carries the table id and its row and column, the same three attributes
// `read_table` reads back. It gives the new id so the caller can chain the next insert after it.
Result<std::string> new_cell(DocMut& doc, IdGen& ids, const Table& t,
                             const std::optional<std::string>& after, std::int64_t row,
                             std::int64_t col) {
  KELP_ASSIGN_OR_RETURN(auto id, doc.insert_block(after, "cell", ids));
  KELP_TRY(doc.set_attr(kBody, id, "table", t.id));
  KELP_TRY(doc.set_attr(kBody, id, "row", row));
  KELP_TRY(doc.set_attr(kBody, id, "col", col));
  return id;
}

// Adds `by` to the row (or column) of every cell whose row (or column) is at least `from`.
Result<void> renumber(DocMut& doc, const Table& t, bool rows, std::int64_t from, std::int64_t by) {
  for (const auto& c : t.cells) {
    const auto value = rows ? c.row : c.col;
    if (value >= from) KELP_TRY(doc.set_attr(kBody, c.id, rows ? "row" : "col", value + by));
  }
  return {};
}

Result<void> insert_row(DocMut& doc, IdGen& ids, const Table& t, std::int64_t at) {
  // At row 0 the new row goes just before the first cell. Otherwise it goes after the last cell of
  // row `at - 1`, which must exist, as the rectangular and `at <= rows` checks in `limits` ensure.
  std::optional<std::string> after = t.before_first;
  if (at > 0) after = t.row_end(at - 1)->id;
  KELP_TRY(renumber(doc, t, true, at, 1));
  for (std::int64_t col = 0; col < t.cols; ++col) {
    // Each new cell becomes the anchor for the next, so columns 0 to `cols - 1` come out left to
    // right in body order.
    KELP_ASSIGN_OR_RETURN(after, new_cell(doc, ids, t, after, at, col));
  }
  return {};
}

// In a 2 x 3 table, inserting at column 0 anchors row 0 on `before_first` and row 1 on cell (0,
// 2). Inserting at column 2 anchors each row on its own cell at column 1.
Result<void> insert_column(DocMut& doc, IdGen& ids, const Table& t, std::int64_t at) {
  // Anchors as the table stood before the edit.
  std::vector<std::optional<std::string>> anchors;
  for (std::int64_t row = 0; row < t.rows; ++row) {
    if (at > 0) {
      anchors.push_back(t.at(row, at - 1)->id);
    } else {
      anchors.push_back(row == 0 ? t.before_first : std::optional(t.row_end(row - 1)->id));
    }
  }
  KELP_TRY(renumber(doc, t, false, at, 1));
  for (std::int64_t row = 0; row < t.rows; ++row) {
    KELP_TRY(new_cell(doc, ids, t, anchors[static_cast<std::size_t>(row)], row, at));
  }
  return {};
}

// Tombstones every cell on the line, then shifts the later lines down by one. For example,
// deleting column 1 of 3 makes column 2 into column 1.
Result<void> delete_line(DocMut& doc, const Table& t, bool rows, std::int64_t line) {
  for (const auto& c : t.cells) {
    if ((rows ? c.row : c.col) == line) KELP_TRY(doc.tombstone_block_in(kBody, c.id));
  }
  return renumber(doc, t, rows, line + 1, -1);
}

}  // namespace

Result<void> edit_table(DocMut& doc, const WriterState& state, IdGen& ids, const act::EditTable& edit) {
  // Dereferences the table lookup unchecked, so the edit must already have passed `limits::fits`,
  // which refuses an unknown table.
  const auto table = read_table(state, *state.table(edit.table));
  return std::visit(
      [&](const auto& e) -> Result<void> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, InsertRow>) {
          return insert_row(doc, ids, table, static_cast<std::int64_t>(e.at));
        } else if constexpr (std::is_same_v<E, InsertColumn>) {
          return insert_column(doc, ids, table, static_cast<std::int64_t>(e.at));
        } else if constexpr (std::is_same_v<E, DeleteRow>) {
          return delete_line(doc, table, true, static_cast<std::int64_t>(e.row));
        } else if constexpr (std::is_same_v<E, DeleteColumn>) {
          return delete_line(doc, table, false, static_cast<std::int64_t>(e.column));
        } else {
          // The remaining edit kind removes the whole table by tombstoning every cell; it
          // renumbers nothing.
          for (const auto& c : table.cells) KELP_TRY(doc.tombstone_block_in(kBody, c.id));
          return {};
        }
      },
      edit.edit);
}

}  // namespace word_processor::internal
