// A non-negative span of time as whole seconds and nanoseconds, wide enough for any unsigned
// 64-bit millisecond count (which `std::chrono::nanoseconds` is not).
#pragma once

#include <chrono>
#include <cstdint>

namespace kelp {

struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;  // below 1,000,000,000

  static constexpr Duration from_millis(std::uint64_t ms) {
    return Duration{ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)};
  }
  constexpr bool is_zero() const { return seconds == 0 && nanos == 0; }

  // The same span for the standard clocks; spans beyond what they hold become their maximum.
  constexpr std::chrono::nanoseconds to_chrono() const {
    constexpr std::uint64_t kMaxSeconds =
        static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count()) / 1'000'000'000 - 1;
    if (seconds > kMaxSeconds) return std::chrono::nanoseconds::max();
    return std::chrono::seconds(static_cast<std::int64_t>(seconds)) +
           std::chrono::nanoseconds(nanos);
  }

  friend constexpr bool operator==(const Duration&, const Duration&) = default;
};

}  // namespace kelp
