/*
 * Converts between UTC instants and RFC 3339 text by way of a count of days since 1970-01-01.
 * Parsing moves a Reader over the text, keeps the first failure, and checks the date and time
 * ranges only once the whole text has been read. Formatting splits the seconds into day and time
 * of day, then turns the day back into a date. Both sides share one form for leap seconds: nanos
 * raised by kLeapNanos.
 */
#include "core/time.hpp"

#include <fmt/format.h>

namespace pq {

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // falls in era -1, with yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The fraction gives the days before a month counted from March: 0 for March, 31 for April, 61
  // for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01,
  // which therefore gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters only on the era's final
  // day, doe 146096, where it keeps yoe at 399 instead of 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Undoes the March-based year: January and February move on to the next calendar year.
  y += m <= 2;
}

UtcTime UtcTime::from_unix_millis(std::int64_t ms) {
  std::int64_t secs = ms / 1000;
  std::int64_t rem = ms % 1000;
  // Keeps the fraction non-negative for times before 1970: -1 ms becomes secs -1 and 999'000'000
  // nanos.
  if (rem < 0) {
    rem += 1000;
    secs -= 1;
  }
  return {secs, static_cast<std::uint32_t>(rem * 1'000'000)};
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class Fail { None, Invalid, Short, Trailing, Range };

// A cursor that moves forward only. peek and advance do not check for the end, so callers test
// at_end first.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  Fail fail = Fail::None;

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void skip_space() {
    while (!at_end() && is_space(peek())) ++i_;
  }
  bool set(Fail f) {
    // The first failure wins. Returning false lets a reading step record its reason and fail in
    // one statement.
    if (fail == Fail::None) fail = f;
    return false;
  }
  // Takes exactly this many digits: "7-" read as two digits is Invalid, while "7" at the end of
  // the text is Short.
  bool number(int digits, int& out) {
    out = 0;
    for (int k = 0; k < digits; ++k) {
      if (at_end()) return set(Fail::Short);
      if (!is_digit(peek())) return set(Fail::Invalid);
      out = out * 10 + (peek() - '0');
      ++i_;
    }
    return true;
  }
  bool separator(char c) {
    skip_space();
    if (at_end()) return set(Fail::Short);
    if (peek() != c) return set(Fail::Invalid);
    ++i_;
    skip_space();
    return true;
  }
  bool take_if(char c) {
    if (!at_end() && peek() == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // The word must be given in lower case, since only the text is folded. A mismatch consumes
  // nothing, so another form can be tried.
  bool take_ci(std::string_view word) {
    if (s_.size() - i_ < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      char c = s_[i_ + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[k]) return false;
    }
    i_ += word.size();
    return true;
  }
  void advance() { ++i_; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

std::string_view reason(Fail f) {
  switch (f) {
    case Fail::Invalid:
      return kTimeInvalid;
    case Fail::Short:
      return kTimeTooShort;
    case Fail::Trailing:
      return kTimeTrailing;
    case Fail::Range:
      return kTimeOutOfRange;
    case Fail::None:
      break;
  }
  return kTimeInvalid;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m in 1..12, as it indexes the table.
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

Result<UtcTime> parse_rfc3339(std::string_view text) {
  Reader r(text);
  int year, month, day, hour, minute, second;
  std::uint32_t nanos = 0;
  int offset_secs = 0;
  auto fail = [&]() -> Result<UtcTime> { return err(std::string(reason(r.fail))); };

  if (!r.number(4, year) || !r.separator('-') || !r.number(2, month) || !r.separator('-') || !r.number(2, day))
    return fail();
  if (r.at_end()) {
    r.set(Fail::Short);
    return fail();
  }
  if (r.peek() != 'T' && r.peek() != 't' && r.peek() != ' ') {
    r.set(Fail::Invalid);
    return fail();
  }
  r.advance();
  if (!r.number(2, hour) || !r.separator(':') || !r.number(2, minute) || !r.separator(':') || !r.number(2, second))
    return fail();
  if (r.take_if('.')) {
    int digits = 0;
    while (!r.at_end() && is_digit(r.peek())) {
      // Digits past the ninth are read but dropped, so the fraction is cut off, not rounded.
      if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(r.peek() - '0');
      ++digits;
      r.advance();
    }
    if (digits == 0) {
      r.set(r.at_end() ? Fail::Short : Fail::Invalid);
      return fail();
    }
    // Scales a short fraction to nanoseconds: ".5" is 5 after one digit and 500'000'000 after
    // eight more steps.
    for (int k = digits; k < 9; ++k) nanos *= 10;
  }
  r.skip_space();
  if (r.at_end()) {
    r.set(Fail::Short);
    return fail();
  }
  if (r.take_ci("utc") || r.take_if('Z') || r.take_if('z')) {
    offset_secs = 0;
  } else if (r.peek() == '+' || r.peek() == '-') {
    int sign = r.peek() == '-' ? -1 : 1;
    r.advance();
    int oh, om;
    if (!r.number(2, oh)) return fail();
    r.skip_space();
    if (r.take_if(':')) r.skip_space();
    if (!r.number(2, om)) return fail();
    if (oh >= 24 || om >= 60) {
      r.set(Fail::Range);
      return fail();
    }
    // "+05:30" and "+0530" both give 19800 seconds; a minus sign negates hours and minutes
    // together.
    offset_secs = sign * (oh * 3600 + om * 60);
  } else {
    r.set(Fail::Invalid);
    return fail();
  }
  r.skip_space();
  if (!r.at_end()) {
    r.set(Fail::Trailing);
    return fail();
  }
  // The month is tested before days_in_month uses it. Since this follows the trailing check, month
  // 13 with extra text after the offset reports trailing input, not a range error.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    r.set(Fail::Range);
    return fail();
  }
  // A leap second (:60) is kept as the second before it with a second's worth
  // of extra nanoseconds, so it is written back as read.
  if (second == 60) {
    second = 59;
    nanos += kLeapNanos;
  }
  // Local time minus the offset is UTC, and may fall on another day: 01:00+02:00 becomes 23:00 of
  // the day before.
  std::int64_t secs = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                      hour * 3600 + minute * 60 + second - offset_secs;
  return UtcTime{secs, nanos};
}

std::string format_rfc3339(UtcTime t, UtcSuffix suffix, FractionDigits digits) {
  std::int64_t days = t.secs / 86400;
  std::int64_t sod = t.secs % 86400;
  // Rounds the day down for instants before 1970: secs -1 is day -1 at second 86399, or 23:59:59.
  if (sod < 0) {
    sod += 86400;
    days -= 1;
  }
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  const bool leap = t.nanos >= kLeapNanos;
  if (leap) t.nanos -= kLeapNanos;
  const auto hour = static_cast<unsigned>(sod / 3600);
  const auto minute = static_cast<unsigned>(sod / 60 % 60);
  // Offsets are whole minutes, so a parsed leap second still sits at second 59 here and is written
  // as 60.
  const auto second = static_cast<unsigned>(sod % 60 + (leap ? 1 : 0));
  std::string out;
  if (y >= 0 && y <= 9999) {
    // The usual years, written digit by digit (this runs for every time in
    // a long list's answer).
    char text[19] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0', 'T', '0', '0', ':', '0', '0', ':', '0', '0'};
    // Fills from the last digit leftwards, with `end` the index of that last digit; the separators
    // stay untouched.
    auto put = [&](std::size_t end, unsigned value, int count) {
      for (int i = 0; i < count; ++i, value /= 10)
        text[end - static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(3, static_cast<unsigned>(y), 4);
    put(6, m, 2);
    put(9, d, 2);
    put(12, hour, 2);
    put(15, minute, 2);
    put(18, second, 2);
    out.assign(text, sizeof text);
  } else {
    out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, hour, minute, second);
  }
  // Millis writes three digits even for zero and cuts off the rest: 999'999'999 gives ".999".
  if (digits == FractionDigits::Millis) {
    out += fmt::format(".{:03}", t.nanos / 1'000'000);
  } else if (t.nanos != 0) {
    // Auto takes the shortest of the three widths that loses nothing: 1'500'000 nanos gives
    // ".001500".
    if (t.nanos % 1'000'000 == 0)
      out += fmt::format(".{:03}", t.nanos / 1'000'000);
    else if (t.nanos % 1'000 == 0)
      out += fmt::format(".{:06}", t.nanos / 1'000);
    else
      out += fmt::format(".{:09}", t.nanos);
  }
  out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
  return out;
}

}  // namespace pq
