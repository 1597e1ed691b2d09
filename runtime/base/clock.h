// Time for code that waits: the system clock in the program, a manual clock in tests, so that
// no test waits out the system's timers.
#pragma once

#include <chrono>
#include <thread>

namespace kelp {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

// Time moves only when something sleeps (or the test advances it); sleeps are counted.
class ManualClock final : public Clock {
 public:
  TimePoint now() const override { return now_; }
  void sleep_for(std::chrono::nanoseconds duration) override {
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
    ++sleeps_;
  }
  void advance(std::chrono::nanoseconds duration) {
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
  }
  int sleeps() const { return sleeps_; }

 private:
  TimePoint now_{};
  int sleeps_ = 0;
};

}  // namespace kelp
