// Building word-processor actions from bound arguments, with the checks the catalogue's handlers
// run first. Every refusal is an `ActionFailure` with code "kelp.invalid_arguments".
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "apps/word-processor/src/actions.h"
#include "runtime/actions/action.h"
#include "runtime/actions/params.h"
#include "runtime/crdt/document.h"

namespace word_processor::builders {

template <typename T>
using Built = std::expected<T, kelp_actions::ActionFailure>;

struct Selection {
  Region region = Region::kBody;
  std::string start_block;
  std::uint64_t start = 0;
  std::string end_block;
  std::uint64_t end = 0;
};

// The name rule of bookmarks, marks and block kinds: 1 to 128 bytes of ASCII letters, digits,
// "-" and "_".
bool valid_name(std::string_view name);

// The link-target rule: "#bookmark" (1 to 128 bytes of ASCII letters, digits, "-", "_"), an
// https URL with a host and no user information, or a mailto URL with an "@" inside its path;
// no white space at either end, at most 2,048 characters.
bool valid_link_target(std::string_view target);

Built<act::AddComment> add_comment(const Selection& selection, const kelp_actions::params::ActionArgs& args);
Built<act::ReplyToComment> reply(const std::string& comment, const kelp_actions::params::ActionArgs& args);
Built<act::SetMark> set_hyperlink(const std::vector<Span>& spans, Region region,
                                  const kelp_actions::params::ActionArgs& args);
Built<act::ReplaceSelection> replace_selection(const Selection& selection,
                                               const kelp_actions::params::ActionArgs& args);
// The image the previous step produced, from the document's blob store, placed at the caret.
Built<act::InsertImage> place_image(const crdt::Document& doc, crdt::ObjId blobs,
                                    const std::string& content_hash, const std::string& caret_block,
                                    std::uint64_t caret_offset);
// Open, Save or SaveAs with the trimmed `path`, or without one.
template <typename Op>
Op file_operation(const kelp_actions::params::ActionArgs& args);

}  // namespace word_processor::builders
