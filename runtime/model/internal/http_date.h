// HTTP-dates, as a "retry-after" header may carry them.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace kelp::model::internal {

// The instant `text` names, in the preferred form "Sun, 06 Nov 1994 08:49:37 GMT" or one of the
// two obsolete forms recipients still accept: "Sunday, 06-Nov-94 08:49:37 GMT" (a two-digit
// year below 70 is 20xx) and "Sun Nov  6 08:49:37 1994". Nothing for any other text or an
// impossible date or time.
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text);

}  // namespace kelp::model::internal
