// A small word-processor document for tests: body paragraphs (one with multi-byte text), a
// heading, an image with a crop, a 2 x 3 table, a header block, a user style, a comment with a
// reply and a tracked insertion. Everything is committed.
#pragma once

#include <string>

#include "runtime/crdt/document.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"
#include "runtime/folio/ids.h"
#include "runtime/folio/model.h"

namespace word_processor::testing {

struct TestDocument {
  // The document's actor id is built from a fixed string.
  crdt::Document doc{crdt::ActorId::from_string("writer")};
  folio::model::Handles h;
  std::string intro, greek, heading, image, header, comment, change, table;
  std::string cells[2][3];

  // Creates the model handles, commits the schema, and then seeds the id generator from that
  // document before any block is made.
  TestDocument() {
    h = folio::model::create(doc).value();
    folio::history::commit_schema(doc);
    auto ids = folio::seeded_id_gen(doc);
    folio::DocMut mut(doc, h);
    intro = paragraph(mut, ids, {}, "Intro text here");
    greek = paragraph(mut, ids, intro, "αβγδ");  // four two-byte characters
    heading = mut.insert_block(greek, "heading", ids).value();
    (void)mut.splice_text(heading, 0, 0, "Section one");
    image = mut.insert_block(heading, "image", ids).value();
    (void)mut.set_attr(Region::kBody, image, "crop_left", std::int64_t{100});
    table = "tbl-fixture";
    // The six cells are chained in body order right after the image, row by row. Each carries the
    // table id, its row and its column, and text such as "c12" for row 1, column 2, which is the
    // layout `read_table` expects.
    std::string after = image;
    for (int row = 0; row < 2; ++row) {
      for (int col = 0; col < 3; ++col) {
        after = cells[row][col] = mut.insert_block(after, "cell", ids).value();
        (void)mut.set_attr(Region::kBody, after, "table", table);
        (void)mut.set_attr(Region::kBody, after, "row", std::int64_t{row});
        (void)mut.set_attr(Region::kBody, after, "col", std::int64_t{col});
        (void)mut.splice_text(after, 0, 0, "c" + std::to_string(row) + std::to_string(col));
      }
    }
    // The closing paragraph follows the last cell, so the table does not end the body.
    paragraph(mut, ids, after, "Closing words");
    header = mut.insert_block_in(Region::kHeader, std::nullopt, "paragraph", ids).value();
    (void)mut.splice_text_in(Region::kHeader, header, 0, 0, "Header");
    (void)mut.set_style_props("fancy", {{"bold", true}});
    (void)mut.set_style(Region::kBody, intro, "fancy");
    // The comment covers characters 0 to 5 of the intro, and the tracked insertion below covers 6
    // to 10.
    comment = mut.insert_comment(intro, 0, 5, "Ann", "2026-01-01", ids).value();
    (void)mut.add_comment_block(comment, "Check this", ids);
    (void)mut.add_reply(comment, "Ben", "2026-01-02", "Done", ids);
    change = mut.track_change("insertion", intro, 6, 10, "Cy", ids).value();
    // All the edits above go into this single commit.
    doc.commit({.message = std::string("fixture")});
  }

  using Region = folio::model::Region;

  // Inserts a paragraph after `after` and fills it; any failed splice result is discarded.
  static std::string paragraph(folio::DocMut& mut, folio::IdGen& ids,
                               std::optional<std::string> after, const std::string& text) {
    auto id = mut.insert_block(after, "paragraph", ids).value();
    (void)mut.splice_text(id, 0, 0, text);
    return id;
  }

  std::vector<folio::model::BlockView> body() { return folio::model::materialize(doc, h).value(); }
  // Reads from the body unless another region is given.
  std::string text(const std::string& block, Region region = Region::kBody) {
    return folio::model::block_text(doc, h, region, block).value();
  }
};

}  // namespace word_processor::testing
