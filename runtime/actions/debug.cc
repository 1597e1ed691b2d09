/*
 * Builds the debug texts: quoted strings, shortest round-trip numbers, comma-separated lists, and
 * records and tuples joined from parts that are already rendered.
 */
#include "runtime/actions/debug.h"

#include "runtime/base/text.h"

#include <cmath>
#include <cstdio>

namespace kelp_actions::debug {

std::string quote(std::string_view text) { return kelp::quote_escaped(text); }

std::string number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The shortest text that reads back as the same number; whole numbers keep a ".0".
  char buf[32];
  // Tries 1 to 17 significant digits and stops at the first text that parses back to the same
  // double; e.g. 2.5 stops at precision 2, giving "2.5".
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  std::string out = buf;
  // %g drops the point for whole values, so 3.0 prints as "3" and gets ".0" appended; texts with
  // an exponent, such as 1e+20, are left unchanged.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::string list(const std::vector<std::string>& rendered) {
  std::string out = "[";
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    if (i > 0) out += ", ";
    out += rendered[i];
  }
  return out + "]";
}

std::string Record::str() const {
  // A record with no fields renders as its bare name, like a unit alternative.
  if (fields_.empty()) return name_;
  std::string out = name_ + " { ";
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) out += ", ";
    out += fields_[i].first + ": " + fields_[i].second;
  }
  return out + " }";
}

std::string tuple(std::string_view name, const std::vector<std::string>& rendered) {
  std::string out(name);
  out += "(";
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    if (i > 0) out += ", ";
    out += rendered[i];
  }
  return out + ")";
}

}  // namespace kelp_actions::debug
