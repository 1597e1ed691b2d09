/*
 * Derives the three recipes from the document body without changing it. `caption` inserts a fixed
 * caption after the first image. `heading` styles the first candidate block as title and chosen
 * section labels as second-level headings. `table` collects the run of bullets above the anchor
 * and splits each into cells. Each returns plain actions or a Table for the execution code to
 * apply and check.
 */
#include "apps/agent/src/recipes.h"

#include <algorithm>

#include "apps/agent/src/instruction.h"
#include "runtime/base/text.h"

namespace kelp_agent::recipes {

namespace act = word_processor::act;
using folio::model::BlockView;

namespace {

bool blank(std::string_view text) { return kelp::trim(text).empty(); }

// Counts runs of non-ASCII-whitespace characters, so "a  b c" gives 3.
std::size_t word_count(std::string_view text) {
  std::size_t n = 0;
  bool in_word = false;
  for (char c : text) {
    const bool space = kelp::is_ascii_space(c);
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

// A section label: a short paragraph without closing punctuation, followed by a longer paragraph
// that is not itself a label.
bool looks_like_label(const BlockView& b) {
  const auto text = kelp::trim(b.text);
  const auto chars = kelp::scalar_count(text);
  // A label has 1 to 60 characters and at most 8 words; the length check also keeps `back()` off
  // an empty string.
  if (b.kind != "paragraph" || chars < 1 || chars > 60 || word_count(text) > 8) return false;
  const char last = text.back();
  return last != '.' && last != '?' && last != '!' && last != ',';
}

}  // namespace

std::optional<word_processor::WordProcessorAction> caption(const std::vector<BlockView>& body) {
  // Only the first image is captioned, and the caption always reads "Figure 1".
  auto image = std::ranges::find(body, "image", &BlockView::kind);
  if (image == body.end()) return std::nullopt;
  return act::InsertParagraph{image->id, "Figure 1"};
}

Heading heading(const std::vector<BlockView>& body, const std::string& anchor,
                std::string_view agent_name) {
  std::vector<const BlockView*> candidates;
  for (const auto& b : body) {
    // Words to the agent are not the draft's: styled as a heading, an instruction waiting its
    // turn would no longer be one.
    const bool to_agent = addressed_instruction(b.text, agent_name).has_value();
    // Cells, the anchor itself, blank blocks and lines addressed to the agent are never title or
    // label candidates.
    if (b.kind != "cell" && b.id != anchor && !blank(b.text) && !to_agent) candidates.push_back(&b);
  }
  Heading out;
  std::vector<std::string> title, labels;
  // The first candidate is the title, whatever it looks like; the loops below start at 1, so it is
  // never a label.
  if (!candidates.empty()) title.push_back(candidates.front()->id);
  // Decided from the end, since a label must not be followed by another label.
  std::vector<bool> is_label(candidates.size(), false);
  // Runs from the last index down to 1, so `is_label[i + 1]` is settled before `i`. For title,
  // "Intro", long paragraph, "Results", long paragraph, index 3 becomes a label, then index 1,
  // giving 2 sections.
  for (std::size_t i = candidates.size(); i-- > 1;) {
    if (i + 1 >= candidates.size()) continue;  // the last candidate is never a label
    const auto& next = *candidates[i + 1];
    is_label[i] = looks_like_label(*candidates[i]) && next.kind == "paragraph" && !is_label[i + 1] &&
                  kelp::scalar_count(kelp::trim(next.text)) > kelp::scalar_count(kelp::trim(candidates[i]->text));
  }
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    if (is_label[i]) labels.push_back(candidates[i]->id);
  }
  out.sections = labels.size();
  // Both actions are always returned, even with empty id lists; callers test `sections` before
  // applying them.
  out.actions.push_back(act::SetParagraphStyle{word_processor::Region::kBody, title, "heading", 1, std::nullopt});
  out.actions.push_back(act::SetParagraphStyle{word_processor::Region::kBody, labels, "heading", 2, std::nullopt});
  return out;
}

std::vector<std::string> split_bullet(std::string_view text) {
  // Tried in this order, and only the first one found splits the whole bullet: "Alice: 3, Bob"
  // gives "Alice" and "3, Bob".
  constexpr std::string_view kSeparators[] = {" — ", " – ", " - ", ": ", ", "};
  const auto trimmed = kelp::trim(text);
  auto sep = std::ranges::find_if(kSeparators, [&](std::string_view s) { return trimmed.find(s) != std::string_view::npos; });
  std::vector<std::string> cells;
  if (sep == std::end(kSeparators)) {
    cells.emplace_back(trimmed);
    return cells;
  }
  std::size_t from = 0;
  for (;;) {
    const auto at = trimmed.find(*sep, from);
    // Each piece is trimmed, and adjacent separators give an empty cell.
    cells.emplace_back(kelp::trim(trimmed.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from)));
    if (at == std::string_view::npos) break;
    from = at + sep->size();
  }
  return cells;
}

std::optional<Table> table(const std::vector<BlockView>& body, const std::string& anchor) {
  auto at = std::ranges::find(body, anchor, &BlockView::id);
  // An absent anchor yields the body's size, so the scan starts from the last block.
  std::size_t i = static_cast<std::size_t>(at - body.begin());
  while (i > 0 && body[i - 1].kind == "paragraph" && blank(body[i - 1].text)) --i;
  Table out;
  while (i > 0 && body[i - 1].kind == "list_item") {
    --i;
    // Inserted at the front, so the bullets and rows keep document order while walking upward.
    out.bullets.insert(out.bullets.begin(), body[i].id);
    out.rows.insert(out.rows.begin(), split_bullet(body[i].text));
  }
  if (out.bullets.empty()) return std::nullopt;
  for (const auto& row : out.rows) out.cols = std::max(out.cols, row.size());
  // Shorter rows are padded with empty cells, which run_table leaves unwritten.
  for (auto& row : out.rows) row.resize(out.cols);
  return out;
}

}  // namespace kelp_agent::recipes
