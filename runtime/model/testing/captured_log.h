// For tests: the process's logger installed once over a buffer, so a test can read the records
// its code wrote ("WARN kelp_model::config: message name=value").
#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/base/log.h"

namespace kelp::model::testing {

class CapturedLog final : public kelp::log::Logger {
 public:
  // The installed capture; the first call installs it (tests of one binary share it).
  static CapturedLog& get() {
    static CapturedLog* const installed = [] {
      auto logger = std::make_unique<CapturedLog>();
      CapturedLog* raw = logger.get();
      if (!kelp::log::install(std::move(logger))) std::abort();
      return raw;
    }();
    return *installed;
  }

  // The records written since the last call.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

  const kelp::log::Filter& filter() const override { return filter_; }
  void write(std::string_view target, kelp::log::Level level, std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(level_name(level)) + " " + std::string(target) + ": " +
                     std::string(line));
  }

 private:
  static std::string_view level_name(kelp::log::Level level) {
    switch (level) {
      case kelp::log::Level::kWarn:
        return "WARN";
      case kelp::log::Level::kError:
        return "ERROR";
      default:
        return "INFO";
    }
  }

  kelp::log::Filter filter_;  // "info"
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace kelp::model::testing
