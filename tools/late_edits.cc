#include "tools/late_edits.h"

#include <algorithm>
#include <charconv>

#include "runtime/folio/history.h"

namespace kelp_room {

kelp::Result<void> LateEdits::hold(crdt::Document& doc, const Edit& edit,
                                   std::chrono::milliseconds after, Clock::time_point now) {
  KELP_ASSIGN_OR_RETURN(auto copy, crdt::Document::load(crdt::ByteView(doc.save())));
  // Each copy writes as its own writer, as another person's editor would.
  copy.set_actor(crdt::ActorId::from_string("late-" + std::to_string(++copies_)));
  if (auto made = edit(copy); !made) {
    copy.rollback();
    return made;
  }
  folio::history::commit_stamped(copy);
  held_.push_back(Held{now + after, copy.save_since(doc.heads())});
  return {};
}

std::vector<crdt::Bytes> LateEdits::due(Clock::time_point now) {
  std::vector<crdt::Bytes> out;
  for (auto& held : held_) {
    if (held.at <= now) out.push_back(std::move(held.change));
  }
  std::erase_if(held_, [&](const Held& held) { return held.at <= now; });
  return out;
}

std::optional<LateCue> late_cue(std::string_view line) {
  constexpr std::string_view kPrefix = "/late ";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  std::uint32_t ms = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), ms);
  if (error != std::errc() || end == line.data() || end == line.data() + line.size() || *end != ' ')
    return std::nullopt;
  const auto cue = line.substr(static_cast<std::size_t>(end - line.data()) + 1);
  if (cue.empty()) return std::nullopt;
  return LateCue{std::chrono::milliseconds(std::min<std::uint32_t>(ms, 600'000)), std::string(cue)};
}

}  // namespace kelp_room
