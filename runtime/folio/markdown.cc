/*
 * Imports Markdown into the body region as new blocks, parsed by cmark-gfm with its table and
 * strikethrough extensions. `collect_inline` flattens a node's inline children into one `Inline`
 * of text and character-counted mark spans. `Importer::block` walks block nodes depth first, and
 * `add` puts each new block right after the previous one, so blocks land in source order after the
 * `after` block given to `import`. List depth, list kind and quote context travel down the
 * recursion as arguments.
 */
#include "runtime/folio/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <memory>

namespace folio::codecs::markdown {

using kelp::Result;

namespace {

struct MarkSpan {
  std::string name;
  crdt::ScalarValue value;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Text and marks of one block, offsets in Unicode scalar values.
struct Inline {
  std::string text;
  std::size_t chars = 0;
  std::vector<MarkSpan> marks;

  // Counts one character per byte that is not a continuation byte (10xxxxxx): "é" appends 0xC3
  // 0xA9 and raises `chars` by one. A null literal appends nothing.
  void append(const char* s) {
    if (s == nullptr) return;
    text += s;
    for (const char* p = s; *p != 0; ++p) {
      if ((static_cast<unsigned char>(*p) & 0xc0) != 0x80) ++chars;
    }
  }
};

std::string_view type_of(cmark_node* node) { return cmark_node_get_type_string(node); }

void collect_inline(cmark_node* node, Inline& out);

void collect_children(cmark_node* node, Inline& out) {
  for (cmark_node* c = cmark_node_first_child(node); c != nullptr; c = cmark_node_next(c)) {
    collect_inline(c, out);
  }
}

// A span is recorded only when the children added text, so empty emphasis leaves no mark; it is
// pushed after the children's, so a bold span holding an italic one lists the italic first.
void marked(cmark_node* node, Inline& out, std::string name, crdt::ScalarValue value) {
  const auto start = out.chars;
  collect_children(node, out);
  if (out.chars > start) out.marks.push_back({std::move(name), std::move(value), start, out.chars});
}

// Soft breaks become a space, hard breaks a newline, inline HTML its literal text; any other node,
// such as an image, gives only its children's text.
void collect_inline(cmark_node* node, Inline& out) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
    case CMARK_NODE_HTML_INLINE: out.append(cmark_node_get_literal(node)); break;
    case CMARK_NODE_SOFTBREAK: out.append(" "); break;
    case CMARK_NODE_LINEBREAK: out.append("\n"); break;
    case CMARK_NODE_CODE: {
      const auto start = out.chars;
      out.append(cmark_node_get_literal(node));
      if (out.chars > start) out.marks.push_back({"code", true, start, out.chars});
      break;
    }
    case CMARK_NODE_EMPH: marked(node, out, "italic", true); break;
    case CMARK_NODE_STRONG: marked(node, out, "bold", true); break;
    case CMARK_NODE_LINK: {
      const char* url = cmark_node_get_url(node);
      marked(node, out, "link", std::string(url != nullptr ? url : ""));
      break;
    }
    default:
      // Strikethrough comes from an extension, so it is recognised by its type string.
      if (type_of(node) == "strikethrough") {
        marked(node, out, "strike", true);
      } else {
        collect_children(node, out);  // images inline: their alt text
      }
  }
}

class Importer {
 public:
  Importer(DocMut& doc, IdGen& ids, std::optional<std::string> after)
      : doc_(doc), ids_(ids), after_(std::move(after)) {}

  Result<void> block(cmark_node* node, int depth, bool ordered, bool in_quote);
  std::vector<std::string> take() { return std::move(created_); }

 private:
  // Writes the whole text at offset 0 of the new block, then each mark, whose offsets count
  // characters of that text. Moving `after_` to the new block keeps later blocks in source order.
  Result<std::string> add(std::string_view kind, const Inline& content) {
    KELP_ASSIGN_OR_RETURN(auto id, doc_.insert_block(after_, kind, ids_));
    if (!content.text.empty()) KELP_TRY(doc_.splice_text(id, 0, 0, content.text));
    for (const auto& m : content.marks) {
      KELP_TRY(doc_.set_mark(model::Region::kBody, id, m.start, m.end, m.name, m.value));
    }
    after_ = id;
    created_.push_back(id);
    return id;
  }
  Result<void> children(cmark_node* node, int depth, bool ordered, bool in_quote) {
    for (cmark_node* c = cmark_node_first_child(node); c != nullptr; c = cmark_node_next(c)) {
      KELP_TRY(block(c, depth, ordered, in_quote));
    }
    return {};
  }
  Result<void> paragraph(cmark_node* node, int depth, bool ordered, bool in_quote);
  Result<void> table(cmark_node* node);

  DocMut& doc_;
  IdGen& ids_;
  std::optional<std::string> after_;
  std::vector<std::string> created_;
};

// `depth` is -1 outside lists. A paragraph holding only an image becomes an "image" block with the
// alt text and a "src" attribute, but only outside lists; in a list it is a list item of the alt
// text.
Result<void> Importer::paragraph(cmark_node* node, int depth, bool ordered, bool in_quote) {
  cmark_node* only = cmark_node_first_child(node);
  if (only != nullptr && cmark_node_next(only) == nullptr &&
      cmark_node_get_type(only) == CMARK_NODE_IMAGE && depth < 0) {
    Inline alt;
    collect_children(only, alt);
    KELP_ASSIGN_OR_RETURN(auto id, add("image", alt));
    const char* url = cmark_node_get_url(only);
    return doc_.set_attr(model::Region::kBody, id, "src", std::string(url != nullptr ? url : ""));
  }
  Inline content;
  collect_children(node, content);
  // Items of a top-level list get "level" 0, those of a list nested in one 1; quote context does
  // not change the kind here.
  if (depth >= 0) {
    KELP_ASSIGN_OR_RETURN(auto id, add("list_item", content));
    KELP_TRY(doc_.set_attr(model::Region::kBody, id, "ordered", ordered));
    return doc_.set_attr(model::Region::kBody, id, "level", std::int64_t{depth});
  }
  KELP_TRY(add(in_quote ? "quote" : "paragraph", content));
  return {};
}

// Each cell becomes a "cell" block tagged with this table's minted id, its row and its column,
// both from 0; no block stands for the table or a row.
Result<void> Importer::table(cmark_node* node) {
  const auto table_id = ids_.mint("tbl");
  std::int64_t row = 0;
  for (cmark_node* r = cmark_node_first_child(node); r != nullptr; r = cmark_node_next(r), ++row) {
    std::int64_t col = 0;
    for (cmark_node* c = cmark_node_first_child(r); c != nullptr; c = cmark_node_next(c), ++col) {
      Inline content;
      collect_children(c, content);
      KELP_ASSIGN_OR_RETURN(auto id, add("cell", content));
      KELP_TRY(doc_.set_attr(model::Region::kBody, id, "table", table_id));
      KELP_TRY(doc_.set_attr(model::Region::kBody, id, "row", row));
      KELP_TRY(doc_.set_attr(model::Region::kBody, id, "col", col));
    }
  }
  return {};
}

// A block quote sets `in_quote` for everything under it, and a list raises `depth` by one for its
// items' children.
Result<void> Importer::block(cmark_node* node, int depth, bool ordered, bool in_quote) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_DOCUMENT: return children(node, depth, ordered, in_quote);
    case CMARK_NODE_HEADING: {
      Inline content;
      collect_children(node, content);
      KELP_ASSIGN_OR_RETURN(auto id, add("heading", content));
      return doc_.set_attr(model::Region::kBody, id, "level",
                           std::int64_t{cmark_node_get_heading_level(node)});
    }
    case CMARK_NODE_PARAGRAPH: return paragraph(node, depth, ordered, in_quote);
    case CMARK_NODE_LIST: {
      const bool is_ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
      for (cmark_node* item = cmark_node_first_child(node); item != nullptr; item = cmark_node_next(item)) {
        KELP_TRY(children(item, depth + 1, is_ordered, in_quote));
      }
      return {};
    }
    case CMARK_NODE_BLOCK_QUOTE: return children(node, depth, ordered, true);
    case CMARK_NODE_CODE_BLOCK: {
      Inline content;
      std::string literal = cmark_node_get_literal(node) != nullptr ? cmark_node_get_literal(node) : "";
      // Drops one trailing newline, which the parser leaves at the end of a code block's literal.
      if (!literal.empty() && literal.back() == '\n') literal.pop_back();
      content.append(literal.c_str());
      KELP_ASSIGN_OR_RETURN(auto id, add("code", content));
      const char* info = cmark_node_get_fence_info(node);
      if (info != nullptr && *info != 0) {
        KELP_TRY(doc_.set_attr(model::Region::kBody, id, "language", std::string(info)));
      }
      return {};
    }
    case CMARK_NODE_THEMATIC_BREAK: {
      KELP_TRY(add("rule", Inline{}));
      return {};
    }
    case CMARK_NODE_HTML_BLOCK: {
      Inline content;
      content.append(cmark_node_get_literal(node));
      KELP_TRY(add("paragraph", content));
      return {};
    }
    // Other node types add no block of their own; their children are imported in the same context.
    default:
      if (type_of(node) == "table") return table(node);
      return children(node, depth, ordered, in_quote);
  }
}

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

// Checks only the shape of each sequence: the lead byte gives its length (0xE2 >> 4 is 14, so 3
// bytes) and each following byte must be 10xxxxxx; a stray continuation byte or a sequence cut off
// at the end fails.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

// Input that is not UTF-8 is refused before any block is written. A failure part way leaves the
// blocks already inserted in the open transaction; the parse tree is freed when `root` goes out of
// scope.
Result<std::vector<std::string>> MarkdownCodec::import(DocMut& doc, std::string_view markdown,
                                                       IdGen& ids, std::optional<std::string> after) {
  if (!valid_utf8(markdown)) {
    return kelp::fail(kelp::ErrorCode::kInvalidArgument, "markdown is not valid UTF-8");
  }
  cmark_gfm_core_extensions_ensure_registered();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  for (const char* name : {"table", "strikethrough"}) {
    if (auto* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeDeleter> root(cmark_parser_finish(parser.get()));
  Importer importer(doc, ids, std::move(after));
  // Starting at depth -1 gives a list depth only to nodes under a list.
  KELP_TRY_CTX(importer.block(root.get(), -1, false, false), "import markdown");
  return importer.take();
}

}  // namespace folio::codecs::markdown
