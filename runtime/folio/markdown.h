// Markdown import (GitHub-flavoured, through cmark-gfm) into the body of a rich-text document.
//
// Blocks: headings ("heading", "level" 1-6), paragraphs, list items ("list_item", "ordered",
// "level" = nesting depth from 0), block quotes ("quote" for their paragraphs), code blocks
// ("code", "language" when given), thematic breaks ("rule"), tables ("cell" blocks with "table",
// "row", "col"), and images standing alone ("image" with "src" and the alt text as text).
// Marks: bold, italic, code, strike and link (the URL as value).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/folio/doc_mut.h"

namespace folio::codecs::markdown {

class MarkdownCodec {
 public:
  // Appends the blocks of `markdown` to the body after `after` (first when empty); gives the
  // new block ids in order. kInvalidArgument when the text is not valid UTF-8.
  static kelp::Result<std::vector<std::string>> import(DocMut& doc, std::string_view markdown,
                                                       IdGen& ids,
                                                       std::optional<std::string> after = {});
};

}  // namespace folio::codecs::markdown
