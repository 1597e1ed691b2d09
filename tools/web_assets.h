// The page's files (tools/web), built into the program.
#pragma once

#include <optional>
#include <string_view>

namespace kelp_room {

// The file of tools/web named `name` ("index.html", "room.css", "room.js").
std::optional<std::string_view> web_asset(std::string_view name);

}  // namespace kelp_room
