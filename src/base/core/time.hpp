#pragma once
// UTC instants and their RFC 3339 text forms.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pq {

struct UtcTime {
  std::int64_t secs = 0;  // since 1970-01-01T00:00:00Z, may be negative
  // 0 .. 999'999'999; from kLeapNanos on, the instant lies in a leap second
  // (hh:mm:60), the extra second after `secs`.
  std::uint32_t nanos = 0;
  auto operator<=>(const UtcTime&) const = default;

  std::int64_t unix_millis() const { return secs * 1000 + nanos / 1'000'000; }
  static UtcTime from_unix_millis(std::int64_t ms);
};

inline constexpr std::uint32_t kLeapNanos = 1'000'000'000;

// The four failure reasons of the lenient reader.
inline constexpr std::string_view kTimeInvalid = "input contains invalid characters";
inline constexpr std::string_view kTimeTooShort = "premature end of input";
inline constexpr std::string_view kTimeTrailing = "trailing input";
inline constexpr std::string_view kTimeOutOfRange = "input is out of range";

// Lenient RFC 3339 date-time: date, then T, t or a space, then hh:mm:ss with an
// optional fraction, then Z/z or a signed offset (hh:mm or hhmm) below a day.
// White space is allowed around "-" and ":", before the offset and at the end.
// The result is converted to UTC. Errors are exactly one of the four reasons.
Result<UtcTime> parse_rfc3339(std::string_view text);

enum class UtcSuffix { Z, PlusZero };        // "Z" or "+00:00"
enum class FractionDigits { Auto, Millis };  // Auto: none, 3, 6 or 9 as needed

// YYYY-MM-DDTHH:MM:SS[.fraction](Z|+00:00).
std::string format_rfc3339(UtcTime t, UtcSuffix suffix = UtcSuffix::Z, FractionDigits digits = FractionDigits::Auto);

// Calendar helpers (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d);

}  // namespace pq
