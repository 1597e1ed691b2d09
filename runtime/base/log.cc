/*
 * Implements logging. `Filter` parses comma-separated directives and, for each record, picks the
 * longest directive whose target covers the record's target. `SinkLogger` formats accepted records
 * through spdlog into one sink. A function-local static holds the installed logger, and `Target`
 * consults it before rendering fields or writing. `install` also replaces spdlog's default logger
 * with one on standard error at the filter's most verbose level, so library records use a like
 * format.
 */
#include "runtime/base/log.h"

#include "runtime/base/text.h"

#include <cstdio>
#include <cstdlib>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

namespace kelp::log {
namespace {

std::optional<Level> parse_level(std::string_view text) {
  // Lookup is on the lower-cased text, so "WARN" parses. "warning" and "critical" are aliases for
  // kWarn and kError.
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"trace", Level::kTrace}, {"debug", Level::kDebug}, {"info", Level::kInfo},
      {"warn", Level::kWarn},   {"warning", Level::kWarn}, {"error", Level::kError},
      {"critical", Level::kError}, {"off", Level::kOff}};
  std::string lower(text);
  // Passing each byte as unsigned char keeps `std::tolower` defined for bytes above 0x7f.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [name, level] : kNames) {
    if (lower == name) return level;
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  // Allows letters, digits, '_', ':', '-' and '.'; a target such as "a b" is refused.
  return std::ranges::all_of(target, [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

// `directive` names `target` itself or a module path above it.
bool covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  // Requiring "::" after the prefix makes "kelp_agent::apply" cover "kelp_agent::apply::inner" but
  // not "kelp_agent::applyx".
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::kTrace: return spdlog::level::trace;
    case Level::kDebug: return spdlog::level::debug;
    case Level::kInfo: return spdlog::level::info;
    case Level::kWarn: return spdlog::level::warn;
    case Level::kError: return spdlog::level::err;
    case Level::kOff: return spdlog::level::off;
  }
  return spdlog::level::off;
}

bool needs_quotes(std::string_view value) {
  if (value.empty()) return true;
  return std::ranges::any_of(value, [](unsigned char c) {
    // Quotes control bytes, the space, '"', '=', '\\' and DEL. The empty check above keeps a
    // record from ending in a bare "name=".
    return c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7f;
  });
}

// Writes the level as a fixed-width upper-case word ("INFO", "WARN").
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      // Info and warn get a leading space so that every name is five characters wide.
      case spdlog::level::info: name = " INFO"; break;
      case spdlog::level::warn: name = " WARN"; break;
      // Every other spdlog level, err included, prints as "ERROR".
      default: name = "ERROR"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter(std::string_view pattern) {
  // UTC time, which matches the literal 'Z' after the time in both patterns.
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // Registers `LevelFlag` as `%*`. In the patterns, `%^` and `%$` bound the part a colour sink
  // paints.
  formatter->add_flag<LevelFlag>('*').set_pattern(std::string(pattern));
  return formatter;
}

constexpr std::string_view kPattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v";
// Adds `%n`, the spdlog logger name, which `route_facade` sets to "library".
constexpr std::string_view kFacadePattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v";

class SinkLogger final : public Logger {
 public:
  SinkLogger(Filter filter, spdlog::sink_ptr sink)
      : filter_(std::move(filter)), sink_(std::move(sink)) {
    sink_->set_formatter(make_formatter(kPattern));
    // The sink passes every level; `Target` has already applied the filter before `write` is
    // reached.
    sink_->set_level(spdlog::level::trace);
  }
  const Filter& filter() const override { return filter_; }
  void write(std::string_view target, Level level, std::string_view line) override {
    // The target is put into the text itself because `kPattern` has no `%n` and the message
    // carries an empty logger name.
    std::string text = std::string(target) + ": " + std::string(line);
    spdlog::details::log_msg msg(spdlog::string_view_t{}, to_spdlog(level),
                                 spdlog::string_view_t(text.data(), text.size()));
    sink_->log(msg);
    // Flushes each record so that a stream logger's output can be read right after `write`
    // returns.
    sink_->flush();
  }

 private:
  Filter filter_;
  spdlog::sink_ptr sink_;
};

std::unique_ptr<Logger>& installed() {
  static std::unique_ptr<Logger> logger;
  return logger;
}

void route_facade(const Filter& filter) {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
  sink->set_formatter(make_formatter(kFacadePattern));
  auto facade = std::make_shared<spdlog::logger>("library", std::move(sink));
  // Uses the filter's most verbose level. With "info,kelp_agent::apply=debug", library debug
  // records are shown.
  facade->set_level(to_spdlog(filter.max_level()));
  spdlog::set_default_logger(std::move(facade));
}

}  // namespace

Filter::Filter() = default;

std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  // `any` becomes true only for a non-empty item, so "" and "," give nothing.
  bool any = false;
  while (true) {
    // When no comma is left, `substr(0, npos)` takes the rest of the text.
    size_t comma = directives.find(',');
    std::string_view item = trim(directives.substr(0, comma));
    if (!item.empty()) {
      any = true;
      size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(item);
        if (!level) return std::nullopt;
        // A later bare level replaces an earlier one.
        filter.default_level_ = *level;
      } else {
        std::string_view target = trim(item.substr(0, eq));
        auto level = parse_level(trim(item.substr(eq + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        filter.directives_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return filter;
}

Filter Filter::from_env() {
  const char* value = std::getenv("SPDLOG_LEVEL");
  if (value == nullptr) return Filter();
  // A value that does not parse falls back to "info" rather than failing.
  return parse(value).value_or(Filter());
}

Level Filter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // The longest covering target wins, and `>=` makes the later of two equally long ones win.
    // With "warn,kelp_agent=debug,kelp_agent::apply=error", the target "kelp_agent::apply" gets
    // kError.
    if (covers(d.target, target) && (best == nullptr || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  return best != nullptr ? best->level : default_level_;
}

bool Filter::enabled(std::string_view target, Level level) const {
  // kOff sorts above every record level, so a target set to off shows nothing, and a kOff record
  // is never enabled.
  return level != Level::kOff && level >= level_for(target);
}

Level Filter::max_level() const {
  Level most = default_level_;
  // Lower enumerators are more verbose, so the minimum is the most verbose level.
  for (const auto& d : directives_) most = std::min(most, d.level);
  return most;
}

Field field(std::string_view name, std::string_view value) {
  // Values that `needs_quotes` flags go through `quote_escaped`; all others are copied as they
  // are.
  return Field{std::string(name), needs_quotes(value) ? quote_escaped(value) : std::string(value)};
}

Field field(std::string_view name, bool value) {
  return Field{std::string(name), value ? "true" : "false"};
}

std::string render(std::string_view message, const std::vector<Field>& fields) {
  std::string out(message);
  for (const auto& f : fields) {
    out += ' ';
    out += f.name;
    out += '=';
    out += f.value;
  }
  return out;
}

std::unique_ptr<Logger> Logger::to_stderr(Filter filter) {
  return std::make_unique<SinkLogger>(
      std::move(filter),
      std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic));
}

std::unique_ptr<Logger> Logger::to_stream(Filter filter, std::ostream& out) {
  return std::make_unique<SinkLogger>(std::move(filter),
                                      std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
}

Result<void> install(std::unique_ptr<Logger> logger) {
  // Refuses while a logger is present and leaves the first one in place.
  if (installed() != nullptr) {
    return fail(ErrorCode::kConflict, "Unable to install global subscriber");
  }
  // The filter is read before `logger` is moved out on the next line.
  route_facade(logger->filter());
  installed() = std::move(logger);
  return {};
}

void install_or_abort() {
  auto result = install(Logger::to_stderr(Filter::from_env()));
  if (!result) {
    // Prints the conflict message that the death test matches, then aborts.
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    std::abort();
  }
}

bool Target::enabled(Level level) const {
  const auto& logger = installed();
  // Returns false until a logger is installed, which is how records are dropped before `install`.
  return logger != nullptr && logger->filter().enabled(name_, level);
}

void Target::log(Level level, std::string_view message, std::vector<Field> fields) const {
  const auto& logger = installed();
  // Checks again because `log` can be called directly, not only through the level helpers.
  if (logger == nullptr || !logger->filter().enabled(name_, level)) return;
  logger->write(name_, level, render(message, fields));
}

}  // namespace kelp::log
