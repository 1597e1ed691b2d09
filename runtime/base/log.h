// The process's logging: one human-readable line per event on standard error with a time stamp,
// the level, the target (a module path such as `kelp_agent::session`), the message and the
// event's fields as name=value pairs.
//
// Call sites name a target once and log sentences with fields:
//
//   inline const kelp::log::Target kSessionLog{"kelp_agent::session"};
//   kSessionLog.info("received the document", kelp::log::field("bytes", size));
//
// Until `install()` runs, records are dropped.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/error.h"

namespace kelp::log {

enum class Level { kTrace = 0, kDebug = 1, kInfo = 2, kWarn = 3, kError = 4, kOff = 5 };

// Which levels each target shows. The syntax is the one `SPDLOG_LEVEL` takes: directives joined
// by commas, each either a bare level ("info") that applies to every target, or `target=level`
// ("kelp_agent::apply=debug") that applies to the target and the module paths below it. The most
// specific directive wins; targets no directive names use the bare level, or "info".
class Filter {
 public:
  // The filter "info".
  Filter();

  // Parses directives; nothing when any directive is not of the syntax above or names an
  // unknown level.
  static std::optional<Filter> parse(std::string_view directives);
  // The filter in `SPDLOG_LEVEL`, or "info" when it is absent or does not parse.
  static Filter from_env();

  Level level_for(std::string_view target) const;
  bool enabled(std::string_view target, Level level) const;
  // The most verbose level any directive lets through.
  Level max_level() const;

 private:
  struct Directive {
    std::string target;
    Level level;
  };
  Level default_level_ = Level::kInfo;
  std::vector<Directive> directives_;
};

// One name=value pair of a record. The value is already rendered: texts that hold blanks, quotes
// or '=' (or are empty) are quoted with escapes so that the line stays parseable.
struct Field {
  std::string name;
  std::string value;
};

Field field(std::string_view name, std::string_view value);
inline Field field(std::string_view name, const std::string& value) {
  return field(name, std::string_view(value));
}
inline Field field(std::string_view name, const char* value) {
  return field(name, std::string_view(value));
}
Field field(std::string_view name, bool value);
template <std::integral T>
Field field(std::string_view name, T value) {
  return Field{std::string(name), std::to_string(value)};
}

// "message name=value name=value".
std::string render(std::string_view message, const std::vector<Field>& fields);

// Writes records that pass its filter to one sink. The installed logger writes to standard
// error (coloured only on a terminal); tests build their own over a stream.
class Logger {
 public:
  virtual ~Logger() = default;
  static std::unique_ptr<Logger> to_stderr(Filter filter);
  static std::unique_ptr<Logger> to_stream(Filter filter, std::ostream& out);

  virtual const Filter& filter() const = 0;
  virtual void write(std::string_view target, Level level, std::string_view line) = 0;
};

// Installs `logger` as the process's logger and routes the plain spdlog facade (records that
// libraries emit through `spdlog::info` and friends) into the same output at the same maximum
// level. Fails with "Unable to install global subscriber" when a logger is already installed.
Result<void> install(std::unique_ptr<Logger> logger);
// Installs the standard-error logger with the `SPDLOG_LEVEL` filter; a second installation
// aborts the process with "Unable to install global subscriber".
void install_or_abort();

// A target: the module path that records of one part of the program carry.
class Target {
 public:
  explicit constexpr Target(std::string_view name) : name_(name) {}
  std::string_view name() const { return name_; }

  bool enabled(Level level) const;
  void log(Level level, std::string_view message, std::vector<Field> fields = {}) const;

  template <typename... F>
  void debug(std::string_view message, F&&... fields) const {
    if (enabled(Level::kDebug)) log(Level::kDebug, message, {std::forward<F>(fields)...});
  }
  template <typename... F>
  void info(std::string_view message, F&&... fields) const {
    if (enabled(Level::kInfo)) log(Level::kInfo, message, {std::forward<F>(fields)...});
  }
  template <typename... F>
  void warn(std::string_view message, F&&... fields) const {
    if (enabled(Level::kWarn)) log(Level::kWarn, message, {std::forward<F>(fields)...});
  }
  template <typename... F>
  void error(std::string_view message, F&&... fields) const {
    if (enabled(Level::kError)) log(Level::kError, message, {std::forward<F>(fields)...});
  }

 private:
  std::string_view name_;
};

}  // namespace kelp::log
