/*
 * Turns bound action arguments into word-processor action values. Each result is a `Built` (a
 * `std::expected`) whose error is an `ActionFailure` with `kInvalidArguments`, made in one place
 * by `refuse`. Comments and replies share the author and text check. Hyperlink targets are
 * percent-encoded by `ascii_form`, which relies on `next_scalar` and `invisible`, before Boost.URL
 * parses them and the scheme, authority, user information and host are tested. Images are read
 * from the blob store, checked against a byte limit and sniffed for their size. `file_operation`
 * is a template, explicitly instantiated at the end for Open, Save and SaveAs, that leaves the
 * path rule to `file_path_refusal`.
 */
#include "apps/word-processor/src/builders.h"

#include <algorithm>
#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/parse.hpp>

#include "runtime/actions/file_paths.h"
#include "runtime/base/text.h"
#include "runtime/folio/blobstore.h"

namespace word_processor::builders {

using kelp_actions::ActionFailure;
using kelp_actions::kInvalidArguments;

namespace {

// Counted in Unicode scalar values by `scalar_count`, not in bytes. So 999,999 ASCII characters
// plus one two-byte character (1,000,001 bytes) is exactly at the limit.
constexpr std::size_t kMaxText = 1'000'000;

// Every builder fails through here, so the failure code is always `kInvalidArguments`. The
// returned `std::unexpected` converts implicitly into any `Built<T>`, which lets each builder
// return it directly.
std::unexpected<ActionFailure> refuse(std::string message) {
  return std::unexpected(ActionFailure{kInvalidArguments, std::move(message)});
}

using boost::urls::grammar::ci_is_equal;
using kelp::scalar_count;

std::string trim(std::string_view s) { return std::string(kelp::trim(s)); }

// Author (trimmed, not empty) and text (at most a million characters, absent = empty).
std::optional<std::pair<std::string, std::string>> author_and_text(
    const kelp_actions::params::ActionArgs& args) {
  // Only the author is trimmed; the text is kept exactly as given. An absent author becomes empty
  // and is refused.
  const auto author = trim(args.text("author").value_or(""));
  const auto text = args.text("text").value_or("");
  // Both failures collapse into one `nullopt`, so callers cannot tell a missing author from text
  // that is too long.
  if (author.empty() || scalar_count(text) > kMaxText) return std::nullopt;
  return std::pair{author, text};
}

// One UTF-8 scalar value starting at `i`, which moves past it; nothing for a malformed,
// overlong or surrogate sequence.
std::optional<char32_t> next_scalar(std::string_view s, std::size_t& i) {
  // Precondition: `i < s.size()`, which the caller's loop condition guarantees.
  const auto lead = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is
  // 3 and 11110xxx is 4. A continuation byte (10xxxxxx) or any other lead gives 0 and is refused.
  const std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
  // A sequence cut short by the end of the string is refused rather than read past `s.size()`.
  if (length == 0 || i + length > s.size()) return std::nullopt;
  // The mask keeps only the lead's payload bits: `0x7F >> 2` is 0x1F (five bits) for length 2,
  // 0x0F for length 3 and 0x07 for length 4.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits. For C3 A9: 0xC3 & 0x1F gives 0x03, then (0x03 << 6) |
    // 0x29 gives 0xE9.
    c = (c << 6) | (next & 0x3F);
  }
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  // `kShortest` is indexed by length and rejects overlong forms: C0 80 decodes to 0, which is
  // below 0x80. Values past 0x10FFFF and UTF-16 surrogate values are refused too.
  if (c < kShortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  // `i` moves only on success; on failure the caller abandons the whole string.
  i += length;
  return c;
}

// Characters beyond ASCII that show as a blank or as nothing at all (controls, spaces, joiners,
// direction marks, variation selectors, tags): a link holding one could pass for another.
bool invisible(char32_t c) {
  // Only values of 0x80 and above are tested, so ASCII spaces and controls pass here and are left
  // to the URL parser and the host check.
  return (c >= 0x80 && c <= 0xA0) || c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F ||
         c == 0x1160 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 ||
         c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 ||
         (c >= 0xFFF0 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// `target` with every character beyond ASCII percent-encoded (as an internationalised address
// is sent), so that the URL parser, which reads ASCII only, sees it; nothing when `target` is
// not well-formed UTF-8 or holds an invisible character.
std::optional<std::string> ascii_form(std::string_view target) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < target.size();) {
    const std::size_t from = i;
    const auto c = next_scalar(target, i);
    // One malformed or invisible character refuses the whole target.
    if (!c || invisible(*c)) return std::nullopt;
    if (*c < 0x80) {
      // ASCII is copied unchanged, including any `%` escapes already present.
      out += target[from];
      continue;
    }
    // Every byte of a multi-byte character is escaped in uppercase hex. For example, "é" (C3 A9)
    // becomes "%C3%A9".
    for (std::size_t k = from; k < i; ++k) {
      const auto byte = static_cast<unsigned char>(target[k]);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// A host an address can name: an IP literal, or a name (ASCII, its punycode form, or UTF-8)
// whose ASCII characters are letters, digits, "-", "_" and "." once percent-decoded.
bool valid_host(const boost::urls::url_view& url) {
  // IP literals are accepted as Boost.URL parsed them; a URL with no host at all is refused.
  if (url.host_type() != boost::urls::host_type::name) {
    return url.host_type() != boost::urls::host_type::none;
  }
  // `host()` is percent-decoded. "%20" therefore comes back as a space and "%00" as a NUL, and
  // both fail the character test below. Bytes escaped by `ascii_form` come back as UTF-8, which
  // the next line checks again for well-formedness and invisible characters.
  const std::string host = url.host();
  if (host.empty() || !ascii_form(host)) return false;
  return std::ranges::all_of(host, [](char c) {
    // Bytes of 0x80 and above pass here only because the previous line has already proved them
    // well-formed UTF-8. Uppercase ASCII is allowed.
    return static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

}  // namespace

bool valid_name(std::string_view name) {
  // The size is counted in bytes, which equals characters because only ASCII passes the test.
  return !name.empty() && name.size() <= 128 && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

bool valid_link_target(std::string_view target) {
  if (target.empty() || kelp::is_ascii_space(target.front()) ||
      kelp::is_ascii_space(target.back()) || scalar_count(target) > 2048) {
    return false;
  }
  // A bookmark skips URL parsing altogether. A lone "#" leaves an empty name, which `valid_name`
  // refuses.
  if (target.front() == '#') return valid_name(target.substr(1));
  const auto ascii = ascii_form(target);
  if (!ascii) return false;
  // `parse_uri` demands a scheme, so relative references fail here.
  auto url = boost::urls::parse_uri(*ascii);
  if (!url) return false;
  if (ci_is_equal(url->scheme(), "https")) {
    // Without an authority (as in "https:foo") the target is refused. Any user information is
    // refused too, even an empty one before "@".
    return url->has_authority() && !url->has_userinfo() && valid_host(*url);
  }
  if (ci_is_equal(url->scheme(), "mailto")) {
    // Any "@" with something on both sides of it will do, not just the first one.
    const std::string_view path = url->encoded_path();
    // For "mailto:ann@host" the path is "ann@host", and the search skips its first and last byte.
    // "@host" and "ann@" therefore fail, while "@ann@host" passes on its second "@". A path of two
    // bytes or fewer always fails.
    return path.size() > 2 && path.substr(1, path.size() - 2).find('@') != std::string_view::npos;
  }
  return false;
}

Built<act::AddComment> add_comment(const Selection& s,
                                   const kelp_actions::params::ActionArgs& args) {
  auto checked = author_and_text(args);
  if (!checked) return refuse("comment author is required and comment text is too long");
  // Both ends come from `start_block`; the catalogue offers this action only for a range inside
  // one block. The date is passed through unchecked and is empty when absent.
  return act::AddComment{
      s.start_block,  s.start, s.end, checked->first, args.text("date").value_or(""),
      checked->second};
}

Built<act::ReplyToComment> reply(const std::string& comment,
                                 const kelp_actions::params::ActionArgs& args) {
  auto checked = author_and_text(args);
  if (!checked) return refuse("reply author is required and reply text is too long");
  // The comment id is used as given; it is not looked up here.
  return act::ReplyToComment{comment, checked->first, args.text("date").value_or(""),
                             checked->second};
}

Built<act::SetMark> set_hyperlink(const std::vector<Span>& spans, Region region,
                                  const kelp_actions::params::ActionArgs& args) {
  const auto target = args.text("target");
  if (!target || !valid_link_target(*target)) {
    return refuse("hyperlink target must use https:, mailto:, or #bookmark");
  }
  // The mark stores the target as the caller wrote it, not its percent-encoded form.
  return act::SetMark{region, spans, "link", MarkValue{MarkStr{*target}}, {}};
}

Built<act::ReplaceSelection> replace_selection(const Selection& s,
                                               const kelp_actions::params::ActionArgs& args) {
  const auto text = args.text("text");
  if (!text) return refuse("replacement text is required");
  // Only an absent text is refused; an empty string is accepted and deletes the range. The text is
  // neither trimmed nor limited in length.
  return act::ReplaceSelection{s.region, s.start_block, s.start, s.end_block, s.end, *text};
}

Built<act::InsertImage> place_image(const crdt::Document& doc, crdt::ObjId blobs,
                                    const std::string& content_hash, const std::string& caret_block,
                                    std::uint64_t caret_offset, std::size_t max_bytes) {
  auto stored = folio::blobstore::get(doc, blobs, content_hash);
  // Both a failed lookup and a lookup that found nothing produce the same "not available" refusal.
  if (!stored || !stored->has_value()) {
    return refuse("content `" + content_hash + "` is not available on this machine");
  }
  // The size is tested before the bytes are moved into an action.
  if ((*stored)->size() > max_bytes) {
    return refuse("content `" + content_hash + "` is larger than the " + std::to_string(max_bytes) +
                  " bytes an image may hold");
  }
  act::InsertImage image{caret_block, caret_offset, std::move(**stored), std::nullopt,
                         std::nullopt};
  // The image's own bytes are sniffed. When the format is not recognised, width and height stay
  // `nullopt` and the image is still placed.
  if (auto size = folio::blobstore::sniff(crdt::ByteView(image.bytes))) {
    image.width = size->width;
    image.height = size->height;
  }
  return image;
}

template <typename Op>
Built<Op> file_operation(const kelp_actions::params::ActionArgs& args,
                         const std::optional<std::string>& record) {
  auto path = args.text("path");
  // An absent path is never refused; the operation is built without one.
  if (!path) return Op{std::nullopt};
  // The path is trimmed before the check, so `file_path_refusal` sees and the action keeps the
  // trimmed path.
  auto trimmed = trim(*path);
  if (auto refusal = kelp_actions::file_path_refusal(trimmed, record))
    return refuse(std::string(*refusal));
  return Op{std::move(trimmed)};
}

// The template is defined in this file, so only these three operations are available to other
// files; any other `Op` would fail to link.
template Built<op::Open> file_operation<op::Open>(const kelp_actions::params::ActionArgs&,
                                                  const std::optional<std::string>&);
template Built<op::Save> file_operation<op::Save>(const kelp_actions::params::ActionArgs&,
                                                  const std::optional<std::string>&);
template Built<op::SaveAs> file_operation<op::SaveAs>(const kelp_actions::params::ActionArgs&,
                                                      const std::optional<std::string>&);

}  // namespace word_processor::builders
