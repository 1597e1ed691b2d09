/*
 * Parses the three HTTP-date forms by splitting the text on blanks, commas and hyphens, sorting
 * the tokens into a month, a time of day and two numbers, then building a calendar date that must
 * exist. tokens feeds classify, which feeds parse_http_date; the other helpers only test or
 * convert one token. Only the count of each kind of field is checked, not the order of the fields
 * within a form.
 */
#include "runtime/model/internal/http_date.h"

#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace kelp::model::internal {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Empty tokens are dropped, so the two blanks in "Sun Nov  6 08:49:37 1994" give "Sun", "Nov",
// "6", "08:49:37", "1994", and a hyphen splits "06-Nov-94" into three tokens.
std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ' || text[i] == ',' || text[i] == '-') {
      if (i > start) out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool all_digits(std::string_view text, std::size_t min, std::size_t max) {
  if (text.size() < min || text.size() > max) return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

int number(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

std::optional<unsigned> month_of(std::string_view token) {
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (token == kMonths[i]) return static_cast<unsigned>(i + 1);
  }
  return std::nullopt;
}

// A prefix match, so both "Sun" and "Sunday" pass.
bool is_weekday(std::string_view token) {
  for (const auto day : kDays) {
    if (token.starts_with(day)) return true;
  }
  return false;
}

// "HH:MM:SS" as seconds into the day.
std::optional<seconds> time_of_day(std::string_view token) {
  if (token.size() != 8 || token[2] != ':' || token[5] != ':') return std::nullopt;
  const auto h = token.substr(0, 2), m = token.substr(3, 2), s = token.substr(6, 2);
  if (!all_digits(h, 2, 2) || !all_digits(m, 2, 2) || !all_digits(s, 2, 2)) return std::nullopt;
  // A seconds value of 60 is accepted and counts as a full minute: "23:59:60" gives 86400 s, the
  // next midnight.
  if (number(h) > 23 || number(m) > 59 || number(s) > 60) return std::nullopt;
  return hours(number(h)) + minutes(number(m)) + seconds(number(s));
}

struct Fields {
  std::optional<unsigned> month;
  std::optional<seconds> time;
  std::vector<std::string_view> numbers;  // the day, then the year
};

// Five tokens is the asctime form, six the other two with their "GMT". A month or time seen a
// second time fails its branch and, being neither digits nor a final "GMT", refuses the text, as
// "Nov Nov" does. All three forms put the day before the year, so numbers[0] is the day.
std::optional<Fields> classify(const std::vector<std::string_view>& parts) {
  if (parts.size() != 5 && parts.size() != 6) return std::nullopt;
  if (!is_weekday(parts[0])) return std::nullopt;
  Fields fields;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto part = parts[i];
    if (auto month = month_of(part); month && !fields.month) {
      fields.month = month;
    } else if (auto time = time_of_day(part); time && !fields.time) {
      fields.time = time;
    } else if (all_digits(part, 1, 4)) {
      fields.numbers.push_back(part);
    } else if (part != "GMT" || i + 1 != parts.size()) {
      return std::nullopt;
    }
  }
  if (!fields.month || !fields.time || fields.numbers.size() != 2) return std::nullopt;
  return fields;
}

// Two digits or fewer are a short year: "94" gives 1994 and "31" gives 2031.
int full_year(std::string_view digits) {
  const int value = number(digits);
  if (digits.size() > 2) return value;
  return value < 70 ? 2000 + value : 1900 + value;
}

}  // namespace

std::optional<system_clock::time_point> parse_http_date(std::string_view text) {
  const auto fields = classify(tokens(text));
  if (!fields) return std::nullopt;
  const year_month_day date{year(full_year(fields->numbers[1])), month(*fields->month),
                            day(static_cast<unsigned>(number(fields->numbers[0])))};
  // Refuses days the month lacks, such as 31 Feb or day 0.
  if (!date.ok()) return std::nullopt;
  return sys_days(date) + *fields->time;
}

}  // namespace kelp::model::internal
