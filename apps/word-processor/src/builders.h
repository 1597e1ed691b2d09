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
// https URL with a host and no user information, or a mailto URL with an "@" inside its path
// (neither its first nor its last character); no white space at either end, at most 2,048
// characters. Schemes match in any case. Hosts may be international, as UTF-8 or in their
// punycode form; a target that is not well-formed UTF-8, or holds a character that shows as a
// blank or as nothing, is refused.
bool valid_link_target(std::string_view target);

Built<act::AddComment> add_comment(const Selection& selection, const kelp_actions::params::ActionArgs& args);
Built<act::ReplyToComment> reply(const std::string& comment, const kelp_actions::params::ActionArgs& args);
Built<act::SetMark> set_hyperlink(const std::vector<Span>& spans, Region region,
                                  const kelp_actions::params::ActionArgs& args);
Built<act::ReplaceSelection> replace_selection(const Selection& selection,
                                               const kelp_actions::params::ActionArgs& args);
// The image the previous step produced, from the document's blob store, placed at the caret.
// Content of more than `max_bytes` is refused before it is put into an action (whose encoding
// would be several times its size).
Built<act::InsertImage> place_image(const crdt::Document& doc, crdt::ObjId blobs,
                                    const std::string& content_hash, const std::string& caret_block,
                                    std::uint64_t caret_offset,
                                    std::size_t max_bytes = kMaxImageBytes);
// Open, Save or SaveAs with the trimmed `path`, or without one (the user then picks the file).
// A path is refused unless `file_path_refusal` (file_paths.h) lets it through for `record`, the
// record the document was announced with.
template <typename Op>
Built<Op> file_operation(const kelp_actions::params::ActionArgs& args,
                         const std::optional<std::string>& record);

}  // namespace word_processor::builders
