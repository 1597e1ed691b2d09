// Text from peers on its way to the room's terminal: control characters (C0, DEL and C1, which
// terminals take as commands) are shown as U+FFFD instead of being written as they are.
#pragma once

#include <string>
#include <string_view>

namespace kelp_room {

std::string printable(std::string_view text);
// Whether `text` holds any such control character.
bool holds_control_characters(std::string_view text);

}  // namespace kelp_room
