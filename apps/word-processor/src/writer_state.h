// The whole word-processor document read once, in the form the checks of actions need: each
// region's live blocks in order with their kind, character count and attributes, the tables
// the body's cells form, the styles, comments and tracked changes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "apps/word-processor/src/actions.h"
#include "runtime/base/error.h"
#include "runtime/folio/model.h"

namespace word_processor {

folio::model::Region to_model(Region region);

struct BlockState {
  std::string id;
  std::string kind;
  std::uint64_t length = 0;  // characters
  std::map<std::string, folio::model::AttrValue> attrs;

  std::optional<std::int64_t> int_attr(std::string_view key) const;
  std::optional<std::string> str_attr(std::string_view key) const;
  bool flag(std::string_view key) const;
};

struct RegionState {
  std::vector<BlockState> blocks;  // in order
  std::unordered_map<std::string, std::size_t> index;

  const BlockState* find(std::string_view id) const;
  std::optional<std::size_t> position(std::string_view id) const;
};

// A table: the body's "cell" blocks that carry one table id.
struct TableState {
  std::string id;
  std::vector<std::size_t> cells;  // positions in the body, in body order
  std::int64_t rows = 0;                 // highest "row" + 1
  std::int64_t cols = 0;                 // highest "col" + 1
  // Every (row, col) of rows x cols is held by exactly one cell. A cell count of rows x cols
  // alone would pass a table with one cell doubled and another missing, which edits could not
  // place new cells in.
  bool rectangular = false;
};

struct WriterState {
  RegionState body, header, footer;
  std::vector<TableState> tables;      // in order of first appearance in the body
  std::set<std::string> styles;        // the document's own styles, tombstoned ones excluded
  std::set<std::string> dead_styles;   // tombstoned styles
  std::set<std::string> comments;
  std::set<std::string> changes;

  const RegionState& region(Region r) const;
  const TableState* table(std::string_view id) const;
};

// Reads all three regions, the styles, comments and tracked changes. `WriterState` borrows
// nothing from the document.
kelp::Result<WriterState> read_writer_state(const crdt::Document& doc,
                                            const folio::model::Handles& h);

bool is_builtin_style(std::string_view name);

}  // namespace word_processor
