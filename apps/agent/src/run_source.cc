/*
 * Remembers each block's kind and text as a run read them, then compares later document states
 * against that. check_removal sorts the blocks a step names into unchanged ones and edited ones,
 * and added_among finds the non-blank blocks a person inserted within a range.
 */
#include "apps/agent/src/run_source.h"

#include <algorithm>

#include "runtime/base/text.h"

namespace kelp_agent {

using folio::model::BlockView;

RunSource::RunSource(const std::vector<BlockView>& blocks) {
  // If an id appears twice, the later block's kind and text are the ones kept.
  for (const auto& b : blocks) read_[b.id] = Seen{b.kind, b.text};
}

bool RunSource::edited(const BlockView& now) const {
  auto it = read_.find(now.id);
  // An id the run never read gives false.
  return it != read_.end() && (it->second.kind != now.kind || it->second.text != now.text);
}

RemovalCheck check_removal(const RunSource& source, const std::vector<std::string>& ids,
                           const std::vector<BlockView>& now) {
  RemovalCheck out;
  for (const auto& b : now) {
    if (std::ranges::find(ids, b.id) == ids.end()) continue;
    if (source.edited(b)) {
      // These point into `now`, so they are valid only while that vector lives and stays
      // unchanged.
      out.edited.push_back(&b);
    } else {
      out.unchanged.push_back(b.id);
    }
  }
  return out;
}

std::vector<const BlockView*> added_among(const RunSource& source, const std::set<std::string>& own,
                                          const std::vector<BlockView>& now, std::size_t from,
                                          std::size_t to) {
  std::vector<const BlockView*> out;
  // `to` is clipped to the document's length, and when `from` is at or past it the result is
  // empty.
  for (std::size_t i = from; i < std::min(to, now.size()); ++i) {
    const auto& b = now[i];
    if (source.read(b.id) || own.contains(b.id) || kelp::trim(b.text).empty()) continue;
    out.push_back(&b);
  }
  return out;
}

}  // namespace kelp_agent
