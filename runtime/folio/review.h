// The review side of the rich-text model, read whole: comments with their text and anchor,
// replies, tracked changes, and the properties of named styles.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/folio/model.h"

namespace folio::model {

struct CommentView {
  std::string id;
  std::string author;
  std::string date;
  std::string text;  // the texts of its paragraph blocks, joined with one blank
  std::optional<Range> anchor;
};

struct ReplyView {
  std::string id;
  std::string author;
  std::string date;
  std::string text;
};

struct ChangeView {
  std::string id;
  std::string kind;  // "insertion" or "deletion"
  std::string author;
};

// Live comments in id order.
kelp::Result<std::vector<CommentView>> comments(const crdt::Document& doc, const Handles& h);
// A reply by id; nothing when it is unknown.
std::optional<ReplyView> reply(const crdt::Document& doc, const Handles& h, std::string_view id);
// Live tracked changes in id order.
kelp::Result<std::vector<ChangeView>> changes(const crdt::Document& doc, const Handles& h);
// The properties a named style has set (empty for a style the document never wrote).
std::map<std::string, AttrValue> style_props(const crdt::Document& doc, const Handles& h,
                                             std::string_view name);

}  // namespace folio::model
