// The word processor's catalogue: what can be done to one document right now, as a tree of
// resources with actions. A pure function of the document and a view; it changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/word-processor/src/actions.h"
#include "runtime/actions/resource.h"
#include "runtime/crdt/document.h"

namespace word_processor {

struct SearchMatch {
  std::string block;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct SelectionView {
  std::string start_block;
  std::string end_block;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Where the user (here the agent) stands.
struct CatalogueView {
  std::string caret_block;
  std::vector<std::string> alignment_blocks;
  std::vector<Span> spans;  // the selected text; empty when nothing is selected
  std::vector<SearchMatch> search_matches;
  std::optional<SelectionView> selection;
  std::uint64_t caret_offset = 0;
  Region region = Region::kBody;
  // The record the document was announced with (the agent's `--record`), such as
  // "file:/var/workspace/Demo/brief.docx"; absent for an untitled document. Open, save and
  // save-as accept only paths inside a `file:` record's folder, and none without one (an
  // untitled document names no folder; the person can still pick the file).
  std::optional<std::string> record;
};

// The agent's view: no selection, spans or matches, no record (set `record` afterwards). The caret
// is at `caret_offset` in `caret_block` when one is named; otherwise at the end of the body's last
// block (the empty id when the body has none). The alignment blocks are the caret block.
CatalogueView agent_view(const crdt::Document& doc, std::optional<std::string> caret_block = {},
                         std::uint64_t caret_offset = 0);

// One root resource, the document, with every other resource below it. The handlers of
// "place-image" read the document's blob store when invoked, so use the catalogue only while
// `doc` lives (catalogues are rebuilt whenever needed, never kept).
std::vector<kelp_actions::resource::Resource> catalogue(const crdt::Document& doc,
                                                        const CatalogueView& view);

// Label text: runs of white space become one blank, the ends are trimmed, an empty result is
// `fallback`, and a result of more than 48 characters is cut to 45 followed by "…".
std::string label_text(std::string_view text, std::string_view fallback);

}  // namespace word_processor
