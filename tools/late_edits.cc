/*
 * Delays a person's edits: hold applies an edit to a copy loaded from the document's saved bytes
 * under another actor, commits it, and keeps only the changes made since the document's heads,
 * with a due time. due returns and drops every change whose time has come. late_cue parses "/late
 * MS CUE" lines.
 */
#include "tools/late_edits.h"

#include <algorithm>
#include <charconv>

#include "runtime/folio/history.h"

namespace kelp_room {

kelp::Result<void> LateEdits::hold(crdt::Document& doc, const Edit& edit,
                                   std::chrono::milliseconds after, Clock::time_point now,
                                   crdt::ActorId actor) {
  KELP_ASSIGN_OR_RETURN(auto copy, crdt::Document::load(crdt::ByteView(doc.save())));
  copy.set_actor(std::move(actor));
  // A failed edit is rolled back on the copy, and nothing is held.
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
    // Changes come out in the order they were held.
    if (held.at <= now) out.push_back(std::move(held.change));
  }
  std::erase_if(held_, [&](const Held& held) { return held.at <= now; });
  return out;
}

std::optional<kelp::Result<LateCue>> late_cue(std::string_view line) {
  constexpr std::string_view kWord = "/late";
  // "/lateX" is not a cue at all, but a bare "/late" is a malformed one.
  if (!line.starts_with(kWord) || (line.size() > kWord.size() && line[kWord.size()] != ' ')) {
    return std::nullopt;
  }
  const auto wrong = kelp::fail(kelp::ErrorCode::kInvalidArgument,
                                "/late needs a delay in milliseconds and a cue: /late MS CUE");
  line.remove_prefix(std::min(line.size(), kWord.size() + 1));
  std::uint32_t ms = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), ms);
  // "/late 250 hi" gives 250 ms and cue "hi"; "/late 250" and "/late x hi" fail.
  if (error != std::errc() || end == line.data() || end == line.data() + line.size() || *end != ' ')
    return wrong;
  const auto cue = line.substr(static_cast<std::size_t>(end - line.data()) + 1);
  if (cue.empty()) return wrong;
  // Delays are capped at 600000 ms.
  return LateCue{std::chrono::milliseconds(std::min<std::uint32_t>(ms, 600'000)), std::string(cue)};
}

}  // namespace kelp_room
