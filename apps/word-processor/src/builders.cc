#include "apps/word-processor/src/builders.h"

#include <boost/url/parse.hpp>

#include <algorithm>

#include "runtime/base/text.h"
#include "runtime/folio/blobstore.h"

namespace word_processor::builders {

using kelp_actions::ActionFailure;
using kelp_actions::kInvalidArguments;

namespace {

constexpr std::size_t kMaxText = 1'000'000;

std::unexpected<ActionFailure> refuse(std::string message) {
  return std::unexpected(ActionFailure{kInvalidArguments, std::move(message)});
}

using kelp::scalar_count;

std::string trim(std::string_view s) { return std::string(kelp::trim(s)); }

// Author (trimmed, not empty) and text (at most a million characters, absent = empty).
std::optional<std::pair<std::string, std::string>> author_and_text(const kelp_actions::params::ActionArgs& args) {
  const auto author = trim(args.text("author").value_or(""));
  const auto text = args.text("text").value_or("");
  if (author.empty() || scalar_count(text) > kMaxText) return std::nullopt;
  return std::pair{author, text};
}

}  // namespace

bool valid_name(std::string_view name) {
  return !name.empty() && name.size() <= 128 && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool valid_link_target(std::string_view target) {
  if (target.empty() || kelp::is_ascii_space(target.front()) ||
      kelp::is_ascii_space(target.back()) || scalar_count(target) > 2048) {
    return false;
  }
  if (target.front() == '#') return valid_name(target.substr(1));
  auto url = boost::urls::parse_uri(target);
  if (!url) return false;
  if (url->scheme() == "https") return url->has_authority() && !url->encoded_host().empty() && !url->has_userinfo();
  if (url->scheme() == "mailto") {
    const auto path = url->encoded_path();
    const auto at = path.find('@');
    return at != std::string_view::npos && at != 0 && at + 1 != path.size();
  }
  return false;
}

Built<act::AddComment> add_comment(const Selection& s, const kelp_actions::params::ActionArgs& args) {
  auto checked = author_and_text(args);
  if (!checked) return refuse("comment author is required and comment text is too long");
  return act::AddComment{s.start_block, s.start, s.end, checked->first, args.text("date").value_or(""),
                         checked->second};
}

Built<act::ReplyToComment> reply(const std::string& comment, const kelp_actions::params::ActionArgs& args) {
  auto checked = author_and_text(args);
  if (!checked) return refuse("reply author is required and reply text is too long");
  return act::ReplyToComment{comment, checked->first, args.text("date").value_or(""), checked->second};
}

Built<act::SetMark> set_hyperlink(const std::vector<Span>& spans, Region region,
                                  const kelp_actions::params::ActionArgs& args) {
  const auto target = args.text("target");
  if (!target || !valid_link_target(*target)) {
    return refuse("hyperlink target must use https:, mailto:, or #bookmark");
  }
  return act::SetMark{region, spans, "link", MarkValue{MarkStr{*target}}, {}};
}

Built<act::ReplaceSelection> replace_selection(const Selection& s, const kelp_actions::params::ActionArgs& args) {
  const auto text = args.text("text");
  if (!text) return refuse("replacement text is required");
  return act::ReplaceSelection{s.region, s.start_block, s.start, s.end_block, s.end, *text};
}

Built<act::InsertImage> place_image(const crdt::Document& doc, crdt::ObjId blobs,
                                    const std::string& content_hash, const std::string& caret_block,
                                    std::uint64_t caret_offset) {
  auto stored = folio::blobstore::get(doc, blobs, content_hash);
  if (!stored || !stored->has_value()) {
    return refuse("content `" + content_hash + "` is not available on this machine");
  }
  act::InsertImage image{caret_block, caret_offset, std::move(**stored), std::nullopt, std::nullopt};
  if (auto size = folio::blobstore::sniff(crdt::ByteView(image.bytes))) {
    image.width = size->width;
    image.height = size->height;
  }
  return image;
}

template <typename Op>
Op file_operation(const kelp_actions::params::ActionArgs& args) {
  auto path = args.text("path");
  if (path) return Op{trim(*path)};
  return Op{std::nullopt};
}

template op::Open file_operation<op::Open>(const kelp_actions::params::ActionArgs&);
template op::Save file_operation<op::Save>(const kelp_actions::params::ActionArgs&);
template op::SaveAs file_operation<op::SaveAs>(const kelp_actions::params::ActionArgs&);

}  // namespace word_processor::builders
