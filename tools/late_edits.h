// Edits from a copy of the document that lags behind the room, for trying the agent as a person
// whose changes reach it late: "/late MS CUE" typed into kelp-room makes the edit CUE stands for
// on the document as it is when typed, and hands the change to the room only MS milliseconds
// later, when the agent may have changed or removed what it touches.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/base/error.h"
#include "runtime/crdt/document.h"

namespace kelp_room {

class LateEdits {
 public:
  using Clock = std::chrono::steady_clock;
  using Edit = std::function<kelp::Result<void>(crdt::Document&)>;

  // Makes `edit` on a copy of `doc` as it is now, written as `actor` (a writer of its own, as
  // another person's editor would be); the change is due `after` from `now`. Errors are the
  // edit's, or the copy's.
  kelp::Result<void> hold(crdt::Document& doc, const Edit& edit, std::chrono::milliseconds after,
                          Clock::time_point now, crdt::ActorId actor);
  // The changes due by `now`, in the order they were made.
  std::vector<crdt::Bytes> due(Clock::time_point now);

 private:
  struct Held {
    Clock::time_point at;
    crdt::Bytes change;
  };
  std::vector<Held> held_;
};

// "/late MS CUE": the delay (at most ten minutes) and the cue; nothing when `line` is not a
// "/late" line, and kInvalidArgument when it is one without a delay and a cue.
struct LateCue {
  std::chrono::milliseconds after;
  std::string cue;
};
std::optional<kelp::Result<LateCue>> late_cue(std::string_view line);

}  // namespace kelp_room
