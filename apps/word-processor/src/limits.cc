/*
 * Decides, without changing anything, whether a word-processor action may be applied to a given
 * `WriterState`. `fits` visits the action variant with `Checker`, whose overload for each action
 * type looks up what the action names (blocks, tables, styles, comments, changes) and bounds its
 * offsets, counts and values using the small predicates in the anonymous namespace. Text limits
 * are counted with `scalar_count` rather than byte size. `splice_fits` is exposed on its own
 * because a splice needs only its block's length.
 */
#include "apps/word-processor/src/limits.h"

#include <algorithm>
#include <cmath>

#include "apps/word-processor/src/builders.h"
#include "runtime/base/text.h"

namespace word_processor::limits {

namespace {

using kelp::scalar_count;

bool text_fits(std::string_view text) { return scalar_count(text) <= kMaxText; }

// `at` and `at + del` within `length`, without wrapping near the 64-bit limit.
bool range_fits(std::uint64_t at, std::uint64_t del, std::uint64_t length) {
  // Checking `at <= length` first keeps `length - at` from underflowing. With length 10, at 5 and
  // del near 2^64, `at + del` would wrap to a small number, but here `del <= 5` fails.
  return at <= length && del <= length - at;
}

template <typename T>
bool between(T value, T low, T high) {
  // Both bounds are inclusive.
  return value >= low && value <= high;
}

bool finite_between(double value, double low, double high) {
  // Rejects NaN and both infinities explicitly, before the range test.
  return std::isfinite(value) && value >= low && value <= high;
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::ranges::find(allowed, value) != allowed.end();
}

bool level_fits(const std::optional<std::int64_t>& level) {
  // An absent level passes; a present one must be 0 to 9.
  return !level || between<std::int64_t>(*level, 0, 9);
}

// Not empty, each block present in the region, none twice.
bool blocks_fit(const RegionState& region, const std::vector<std::string>& blocks) {
  if (blocks.empty()) return false;
  // Holds views into `blocks`, which outlives the loop, so a repeated id is caught without copying
  // strings.
  std::set<std::string_view> seen;
  for (const auto& id : blocks) {
    if (region.find(id) == nullptr || !seen.insert(id).second) return false;
  }
  return true;
}

bool at_fits(const RegionState& region, std::string_view block, std::uint64_t at) {
  const auto* b = region.find(block);
  // `at` may equal the block length, the position after its last character.
  return b != nullptr && at <= b->length;
}

bool is_image(const WriterState& s, std::string_view block) {
  const auto* b = s.body.find(block);
  return b != nullptr && b->kind == "image";
}

const std::string* str_of(const PropertyValue& v) {
  const auto* s = std::get_if<PropStr>(&v);
  return s ? &s->value : nullptr;
}

bool float_between(const PropertyValue& v, double low, double high) {
  const auto* f = std::get_if<PropFloat>(&v);
  return f != nullptr && finite_between(f->value, low, high);
}

// Any key not listed here is refused. The float keys need a `PropFloat`, so an integer value for
// "indent" fails, while "width" and "height" need a `PropInt`.
bool block_attr_fits(std::string_view key, const PropertyValue& v) {
  if (key == "align") return str_of(v) && one_of(*str_of(v), {"left", "center", "right", "justify"});
  if (one_of(key, {"page_break_before", "flip_h", "flip_v"})) return std::holds_alternative<PropBool>(v);
  if (one_of(key, {"indent", "line_spacing"})) return float_between(v, 0, 10'000);
  if (key == "first_line_indent") return float_between(v, -10'000, 10'000);
  // `size()` counts bytes, so these strings may be at most 4096 bytes.
  if (one_of(key, {"tab_stops", "style"})) return str_of(v) && str_of(v)->size() < 4097;
  if (one_of(key, {"width", "height"})) {
    const auto* i = std::get_if<PropInt>(&v);
    return i != nullptr && between<std::int64_t>(i->value, 1, 100'000);
  }
  return false;
}

bool style_prop_fits(std::string_view key, const PropertyValue& v) {
  const auto* s = str_of(v);
  if (key == "name") return s && scalar_count(*s) <= 256;
  if (key == "font") return s && one_of(*s, {"sans", "serif", "mono"});
  if (key == "size") return float_between(v, 6, 200);
  if (one_of(key, {"bold", "italic"})) return std::holds_alternative<PropBool>(v);
  // Only the length of seven bytes and the leading '#' are tested here.
  if (key == "color") return s && s->size() == 7 && s->front() == '#';
  if (key == "align") return s && one_of(*s, {"left", "center", "right", "justify"});
  if (one_of(key, {"space_before", "space_after", "indent"})) return float_between(v, 0, 10'000);
  return false;
}

bool author_fits(const std::string& author) {
  // Trimming first means an author made only of whitespace is refused, and the 256-scalar limit
  // applies to the trimmed text.
  const auto trimmed = kelp::trim(author);
  return !trimmed.empty() && scalar_count(trimmed) <= 256;
}

// The positions of a selection from (start block, start) to (end block, end).
bool selection_fits(const RegionState& region, const std::string& start_block, std::uint64_t start,
                    const std::string& end_block, std::uint64_t end) {
  auto first = region.position(start_block);
  auto last = region.position(end_block);
  // The start block may not come after the end block. Within a single block, start may not pass
  // end; across blocks, each offset is checked only against its own block's length.
  if (!first || !last || *first > *last) return false;
  if (*first == *last && start > end) return false;
  return start <= region.blocks[*first].length && end <= region.blocks[*last].length;
}

bool clip_fits(const ClipBlock& clip) {
  if (!text_fits(clip.text) || !builders::valid_name(clip.kind) || !level_fits(clip.level)) {
    return false;
  }
  const auto length = scalar_count(clip.text);
  return std::ranges::all_of(clip.marks, [&](const MarkSpan& m) {
    // Each mark must be non-empty and end within the clip's text, counted in scalars.
    return builders::valid_name(m.name) && m.start < m.end && m.end <= length;
  });
}

bool mark_value_fits(const act::SetMark& a) {
  // No value always passes. A "link" needs a string that is a valid link target, and other names
  // accept a non-string value or a string within `kMaxText`.
  if (!a.value) return true;
  const auto* s = std::get_if<MarkStr>(&*a.value);
  if (a.name == "link") return s != nullptr && builders::valid_link_target(s->value);
  return s == nullptr || text_fits(s->value);
}

bool table_edit_fits(const TableState& t, const TableEdit& edit) {
  // A table that is not rectangular refuses every edit, including deleting it. Inserts may sit at
  // the current count (appending), but growth stops once a side reaches `kMaxTableSide`, so a
  // 100-row table takes no further row.
  if (!t.rectangular) return false;
  return std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, InsertRow>) {
          return e.at <= static_cast<std::uint64_t>(t.rows) && t.rows < kMaxTableSide;
        } else if constexpr (std::is_same_v<E, InsertColumn>) {
          return e.at <= static_cast<std::uint64_t>(t.cols) && t.cols < kMaxTableSide;
        } else if constexpr (std::is_same_v<E, DeleteRow>) {
          return e.row < static_cast<std::uint64_t>(t.rows);
        } else if constexpr (std::is_same_v<E, DeleteColumn>) {
          return e.column < static_cast<std::uint64_t>(t.cols);
        } else {
          return true;
        }
      },
      edit);
}

// Holds one overload per action alternative; if an alternative has no matching overload,
// `std::visit` in `fits` does not compile.
struct Checker {
  const WriterState& s;

  bool operator()(const act::SpliceText& a) const {
    const auto* b = s.region(a.region).find(a.block);
    return b != nullptr && splice_fits(a, b->length);
  }
  bool operator()(const act::ReplaceSelection& a) const {
    return selection_fits(s.region(a.region), a.start_block, a.start, a.end_block, a.end) &&
           text_fits(a.ins);
  }
  bool operator()(const act::SetMark& a) const {
    if (!builders::valid_name(a.name) || !std::ranges::all_of(a.also_clear, builders::valid_name)) {
      return false;
    }
    // Between 1 and `kMaxSpans` spans are allowed, and each must be non-empty and end within its
    // block.
    if (a.spans.empty() || a.spans.size() > kMaxSpans) return false;
    const auto& region = s.region(a.region);
    return std::ranges::all_of(a.spans, [&](const Span& span) {
             const auto* b = region.find(span.block);
             return b != nullptr && span.start < span.end && span.end <= b->length;
           }) &&
           mark_value_fits(a);
  }
  bool operator()(const act::SetParagraphStyle& a) const {
    return blocks_fit(s.region(a.region), a.blocks) && builders::valid_name(a.kind) &&
           level_fits(a.level);
  }
  bool operator()(const act::ApplyNamedStyle& a) const {
    return blocks_fit(s.region(a.region), a.blocks) && between<std::size_t>(a.style.size(), 1, 128) &&
           (!a.kind || builders::valid_name(*a.kind)) && level_fits(a.level);
  }
  bool operator()(const act::SetBlockAttr& a) const {
    return blocks_fit(s.region(a.region), a.blocks) && block_attr_fits(a.key, a.value);
  }
  bool operator()(const act::SetPageMargins& a) const {
    // Each of the four margins must be finite and from 4 to 10,000.
    return std::ranges::all_of(std::initializer_list<double>{a.top, a.right, a.bottom, a.left},
                               [](double m) { return finite_between(m, 4, 10'000); });
  }
  bool operator()(const act::SetStyleProperty& a) const {
    // A style listed in `dead_styles` takes no new properties.
    return builders::valid_name(a.style) && !s.dead_styles.contains(a.style) &&
           style_prop_fits(a.key, a.value);
  }
  bool operator()(const act::DeleteStyle& a) const {
    // Built-in and unknown styles cannot be deleted. Every fallback block must be a body block
    // whose "style" is this style, and an empty fallback list passes.
    if (!builders::valid_name(a.style) || is_builtin_style(a.style) || !s.styles.contains(a.style)) {
      return false;
    }
    return std::ranges::all_of(a.fallback_blocks, [&](const std::string& id) {
      const auto* b = s.body.find(id);
      return b != nullptr && b->str_attr("style") == a.style;
    });
  }
  bool operator()(const act::SetImageCrop& a) const {
    const auto side = [](std::int64_t v) { return between<std::int64_t>(v, 0, 9'500); };
    // Opposite sides share one budget: left 5,000 with right 4,600 passes each side test but fails
    // because the sum is 9,600.
    return is_image(s, a.block) && side(a.left) && side(a.top) && side(a.right) &&
           side(a.bottom) && a.left + a.right <= 9'500 && a.top + a.bottom <= 9'500;
  }
  bool operator()(const act::SetImageSize& a) const {
    return is_image(s, a.block) && between<std::int64_t>(a.width, 16, 100'000) &&
           between<std::int64_t>(a.height, 16, 100'000);
  }
  bool operator()(const act::SetImagePlacement& a) const {
    return is_image(s, a.block) && one_of(a.anchor, {"inline", "paragraph", "page"}) &&
           one_of(a.wrap, {"none", "left", "right", "both"}) &&
           between<std::int64_t>(a.x, -100'000, 100'000) &&
           between<std::int64_t>(a.y, -100'000, 100'000) && between<std::int64_t>(a.page, 0, 10'000);
  }
  bool operator()(const act::InsertTable& a) const {
    return s.body.find(a.after) != nullptr && between<std::uint64_t>(a.rows, 1, kMaxTableSide) &&
           between<std::uint64_t>(a.cols, 1, kMaxTableSide);
  }
  bool operator()(const act::EditTable& a) const {
    const auto* t = s.table(a.table);
    return t != nullptr && table_edit_fits(*t, a.edit);
  }
  bool operator()(const act::InsertImage& a) const {
    const auto size = [](const std::optional<std::int64_t>& v) {
      return !v || between<std::int64_t>(*v, 1, 100'000);
    };
    // Images go only into the body, with between 1 and `kMaxImageBytes` bytes.
    return at_fits(s.body, a.block, a.at) && between<std::size_t>(a.bytes.size(), 1, kMaxImageBytes) &&
           size(a.width) && size(a.height);
  }
  bool operator()(const act::InsertPageBreak& a) const {
    return at_fits(s.region(a.region), a.block, a.at);
  }
  bool operator()(const act::SplitBlock& a) const {
    return at_fits(s.region(a.region), a.block, a.at) && one_of(a.kind, {"paragraph", "list_item"});
  }
  bool operator()(const act::InsertField& a) const {
    return at_fits(s.region(a.region), a.block, a.at) && a.field == "page-number";
  }
  bool operator()(const act::GenerateToc& a) const {
    // Headings must be distinct body blocks. A page, when given, is at most 100,000.
    if (!between<std::size_t>(a.entries.size(), 1, kMaxSpans)) return false;
    std::set<std::string_view> seen;
    return std::ranges::all_of(a.entries, [&](const TocTarget& e) {
      return seen.insert(e.heading).second && s.body.find(e.heading) != nullptr &&
             text_fits(e.text) && (!e.page || *e.page <= 100'000) && e.level <= kMaxTocLevel;
    });
  }
  bool operator()(const act::PasteFragment& a) const {
    return selection_fits(s.region(a.region), a.start_block, a.start, a.end_block, a.end) &&
           between<std::size_t>(a.blocks.size(), 1, kMaxSpans) &&
           std::ranges::all_of(a.blocks, clip_fits);
  }
  bool operator()(const act::InsertParagraph& a) const {
    return s.body.find(a.after) != nullptr && text_fits(a.text);
  }
  bool operator()(const act::RemoveBlocks& a) const { return blocks_fit(s.body, a.blocks); }
  bool operator()(const act::ReplaceBody& a) const { return text_fits(a.markdown); }
  // Without an id the check passes; with one, the change must exist.
  bool operator()(const act::AcceptChanges& a) const { return !a.id || s.changes.contains(*a.id); }
  bool operator()(const act::RejectChanges& a) const { return !a.id || s.changes.contains(*a.id); }
  bool operator()(const act::ResolveComment& a) const {
    return !a.id.empty() && s.comments.contains(a.id);
  }
  bool operator()(const act::AddComment& a) const {
    const auto* b = s.body.find(a.block);
    return b != nullptr && a.start < a.end && a.end <= b->length && author_fits(a.author) &&
           scalar_count(a.date) <= 128 && text_fits(a.text);
  }
  bool operator()(const act::ReplyToComment& a) const {
    return s.comments.contains(a.comment) && author_fits(a.author) &&
           scalar_count(a.date) <= 128 && text_fits(a.text);
  }
};

}  // namespace

// Shares the overflow-proof range test with nothing else; the inserted text still faces
// `kMaxText`.
bool splice_fits(const act::SpliceText& splice, std::uint64_t block_length) {
  return range_fits(splice.at, splice.del, block_length) && text_fits(splice.ins);
}

bool fits(const WriterState& state, const WordProcessorAction& action) {
  return std::visit(Checker{state}, action);
}

}  // namespace word_processor::limits
