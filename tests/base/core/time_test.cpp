/*
 * Checks the reading and writing of RFC 3339 times and the day arithmetic. Tables pair input text
 * with either the exact UTC text written back or the exact failure reason. Accepted rows pass
 * through parse_rfc3339 and then format_rfc3339, so a fault in either shows up as a text mismatch.
 * Later tests build UtcTime values directly, to check fractions, suffixes, ordering and times
 * before 1970 apart from the parser.
 */
#include "core/time.hpp"

#include <gtest/gtest.h>

namespace pq {
namespace {

struct Good {
  const char* text;
  const char* utc;  // written back in the Z form
};

// The offset is subtracted to get UTC, which can change the date: 00:30 on 2000-01-01 at +23:59
// becomes 00:31 the day before. A tenth fraction digit is dropped, not rounded.
TEST(Rfc3339, ReadsLenientFormsAndConvertsToUtc) {
  const Good cases[] = {
      // The examples of RFC 3339 section 5.8.
      {"1985-04-12T23:20:50.52Z", "1985-04-12T23:20:50.520Z"},
      {"1996-12-19T16:39:57-08:00", "1996-12-20T00:39:57Z"},
      // Leap seconds are kept, also behind an offset and with a fraction.
      {"1990-12-31T23:59:60Z", "1990-12-31T23:59:60Z"},
      {"1990-12-31T15:59:60-08:00", "1990-12-31T23:59:60Z"},
      {"2016-12-31T23:59:60.25+00:00", "2016-12-31T23:59:60.250Z"},
      {"1937-01-01T12:00:27.87+00:20", "1937-01-01T11:40:27.870Z"},
      // Separators and suffixes read leniently.
      {"2024-05-01 12:00:00Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01t12:00:00z", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00UTC", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00 utc", "2024-05-01T12:00:00Z"},
      {"2024-05-01 12:00:00+02:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01T12:00:00+0200", "2024-05-01T10:00:00Z"},
      {"2024 - 05 - 01T12 : 00 : 00 +02:00  ", "2024-05-01T10:00:00Z"},
      {"2024-05-01T12:00:00.5Z", "2024-05-01T12:00:00.500Z"},
      {"2024-05-01T12:00:00.123456Z", "2024-05-01T12:00:00.123456Z"},
      {"2024-05-01T12:00:00.123456789Z", "2024-05-01T12:00:00.123456789Z"},
      {"2024-05-01T12:00:00.1234567891Z", "2024-05-01T12:00:00.123456789Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2000-01-01T00:30:00+23:59", "1999-12-31T00:31:00Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    // Stops the test on failure, because the result is dereferenced next.
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error();
    EXPECT_EQ(format_rfc3339(*t), c.utc) << c.text;
  }
}

struct Bad {
  const char* text;
  std::string_view reason;
};

// Text that ends early is too short, an unexpected character is invalid, and anything left after a
// complete time is trailing. Well-formed fields with impossible values are out of range: second 60
// can be read as a leap second, but 61 cannot.
TEST(Rfc3339, FailsWithOneOfFourReasons) {
  const Bad cases[] = {
      {"", kTimeTooShort},
      {"2024-05-01", kTimeTooShort},
      {"2024-05-01T12:00", kTimeTooShort},
      {"2024-05-01T12:00:00", kTimeTooShort},  // no offset
      {"2024-05-01T12:00:00.", kTimeTooShort},
      {"2024-05-01T12:00:00+02", kTimeTooShort},
      {"2024/05/01T12:00:00Z", kTimeInvalid},
      {"2024-5-01T12:00:00Z", kTimeInvalid},
      {"2024-05-01X12:00:00Z", kTimeInvalid},
      {"2024-05-01T12:00Z", kTimeInvalid},  // seconds required
      {"2024-05-01T12:00:00.xZ", kTimeInvalid},
      {"2024-05-01T12:00:00Q", kTimeInvalid},
      {"2024-05-01T12:00:00Zjunk", kTimeTrailing},
      {"2024-05-01T12:00:00+02:00:00", kTimeTrailing},
      {"2024-13-01T12:00:00Z", kTimeOutOfRange},
      {"2023-02-29T12:00:00Z", kTimeOutOfRange},
      {"2024-04-31T12:00:00Z", kTimeOutOfRange},
      {"2024-05-00T12:00:00Z", kTimeOutOfRange},
      {"2024-05-01T24:00:00Z", kTimeOutOfRange},
      {"2024-05-01T12:60:00Z", kTimeOutOfRange},
      {"2024-05-01T12:00:61Z", kTimeOutOfRange},
      {"2024-05-01T12:00:00+24:00", kTimeOutOfRange},
      {"2024-05-01T12:00:00+02:60", kTimeOutOfRange},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_FALSE(t.ok()) << "accepted: " << c.text;
    EXPECT_EQ(t.error(), c.reason) << c.text;
  }
}

// The shortest of zero, three, six or nine digits that loses nothing is used: 500'000'000 ns needs
// three, 1 ns needs all nine.
TEST(Rfc3339, WritesTheTwoSuffixesWithMinimalFractionGroups) {
  struct Case {
    std::uint32_t nanos;
    const char* z;
    const char* plus;
  } cases[] = {
      {0, "2024-05-01T10:00:00Z", "2024-05-01T10:00:00+00:00"},
      {500'000'000, "2024-05-01T10:00:00.500Z", "2024-05-01T10:00:00.500+00:00"},
      {123'456'000, "2024-05-01T10:00:00.123456Z", "2024-05-01T10:00:00.123456+00:00"},
      {1, "2024-05-01T10:00:00.000000001Z", "2024-05-01T10:00:00.000000001+00:00"},
  };
  std::int64_t secs = parse_rfc3339("2024-05-01T10:00:00Z")->secs;
  for (const auto& c : cases) {
    UtcTime t{secs, c.nanos};
    EXPECT_EQ(format_rfc3339(t, UtcSuffix::Z), c.z);
    EXPECT_EQ(format_rfc3339(t, UtcSuffix::PlusZero), c.plus);
  }
  // Millis fixes the fraction at three digits, writing .000 for zero and cutting 123'999'999 ns to
  // .123 without rounding up.
  EXPECT_EQ(format_rfc3339({secs, 0}, UtcSuffix::Z, FractionDigits::Millis), "2024-05-01T10:00:00.000Z");
  EXPECT_EQ(format_rfc3339({secs, 123'999'999}, UtcSuffix::Z, FractionDigits::Millis), "2024-05-01T10:00:00.123Z");
}

// Unix time has no separate number for 23:59:60, so the ordering shows that the value stays
// distinct from the midnight after it.
TEST(Rfc3339, LeapSecondLiesBetweenItsNeighbours) {
  auto before = parse_rfc3339("2016-12-31T23:59:59.999Z");
  auto leap = parse_rfc3339("2016-12-31T23:59:60Z");
  auto after = parse_rfc3339("2017-01-01T00:00:00Z");
  ASSERT_TRUE(before && leap && after);
  EXPECT_LT(*before, *leap);
  EXPECT_LT(*leap, *after);
  EXPECT_EQ(format_rfc3339(*leap, UtcSuffix::PlusZero, FractionDigits::Millis), "2016-12-31T23:59:60.000+00:00");
}

// This compares the two conversions only with each other: it shows that they are inverses, not
// that a given date is right.
TEST(Rfc3339, CalendarRoundTripsOverEraBoundaries) {
  for (std::int64_t day : {-719468LL, -1LL, 0LL, 11016LL, 2932896LL}) {
    std::int64_t y;
    unsigned m, d;
    civil_from_days(day, y, m, d);
    EXPECT_EQ(days_from_civil(y, m, d), day);
  }
  // Seconds round down so that nanos stays non-negative: -1 ms is -1 s plus 999'000'000 ns.
  EXPECT_EQ(UtcTime::from_unix_millis(-1).secs, -1);
  EXPECT_EQ(UtcTime::from_unix_millis(-1).nanos, 999'000'000u);
}

}  // namespace
}  // namespace pq
