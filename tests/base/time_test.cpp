// Calendar arithmetic, local wall-clock time and RFC 3339 read and written.
#include "core/base/time.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "support.h"

namespace {

// A copy of s in a heap block of exactly its size, so that the sanitizer build catches any
// read past its end (a std::string would hide one behind its terminating zero).
class ExactBuffer {
 public:
  // Allocates at least one byte, so an empty text still owns a block. size_ keeps the true length,
  // so view() ends exactly at the last copied byte.
  explicit ExactBuffer(std::string_view s) : bytes_(new char[s.size() ? s.size() : 1]), size_(s.size()) {
    std::copy(s.begin(), s.end(), bytes_.get());
  }
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

TEST(ParseRfc3339Test, TableOfCases) {
  // 1773532800 s is 20527 days of 86400 s. The 56 years from 1970, with 14 leap days, make 20454
  // days, plus 73 for January, February and 14 days of March.
  constexpr std::int64_t k20260315 = 1773532800;  // 2026-03-15T00:00:00Z
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;  // none: not a time
    const char* fraction;
    int offset;
  } cases[] = {
      {"2026-03-15T00:00:00Z", k20260315, "", 0},
      {"2026-03-15t00:00:00z", k20260315, "", 0},
      {"2026-03-15T08:30:00+08:30", k20260315, "", 8 * 3600 + 30 * 60},
      {"2026-03-14T19:00:00-05:00", k20260315, "", -5 * 3600},
      {"2026-03-15T00:00:00+00:00", k20260315, "", 0},
      {"2026-03-15T00:00:00-00:00", k20260315, "", 0},
      {"2026-03-15T00:00:00.5Z", k20260315, "5", 0},
      {"2026-03-15T00:00:00.120Z", k20260315, "120", 0},
      {"2026-03-15T00:00:00.123456789Z", k20260315, "123456789", 0},
      {"2026-03-15T00:00:00.12345678901234567890Z", k20260315, "12345678901234567890", 0},
      {"1970-01-01T00:00:00Z", 0, "", 0},
      {"1969-12-31T23:59:59Z", -1, "", 0},
      {"0001-01-01T00:00:00Z", -62135596800, "", 0},
      {"2024-02-29T00:00:00Z", 1709164800, "", 0},
      {"2000-02-29T00:00:00Z", 951782400, "", 0},
      {"2016-12-31T23:59:60Z", 1483228800, "", 0},  // a leap second
      // Not times.
      {"", std::nullopt},
      {"2026", std::nullopt},
      {"2026-", std::nullopt},
      {"2026-1", std::nullopt},
      {"2026-03", std::nullopt},
      {"2026-03-", std::nullopt},
      {"2026-03-15", std::nullopt},
      {"2026-03-15T", std::nullopt},
      {"2026-03-15T00", std::nullopt},
      {"2026-03-15T00:", std::nullopt},
      {"2026-03-15T00:00", std::nullopt},
      {"2026-03-15T00:00:", std::nullopt},
      {"2026-03-15T00:00:00", std::nullopt},
      {"2026-03-15T00:00:00.", std::nullopt},
      {"2026-03-15T00:00:00.5", std::nullopt},
      {"2026-03-15T00:00:00.Z", std::nullopt},
      {"2026-03-15T00:00:00+", std::nullopt},
      {"2026-03-15T00:00:00+08", std::nullopt},
      {"2026-03-15T00:00:00+08:", std::nullopt},
      {"2026-03-15T00:00:00+08:0", std::nullopt},
      {"2026-03-15T00:00:00+0800", std::nullopt},
      {"2026-03-15T00:00:00+24:00", std::nullopt},
      {"2026-03-15T00:00:00+08:60", std::nullopt},
      {"2026-03-15T00:00:00Zjunk", std::nullopt},
      {"2026-03-15 00:00:00Z", std::nullopt},
      {"2026-3-15T00:00:00Z", std::nullopt},
      {"+2026-03-15T00:00:00Z", std::nullopt},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"1900-02-29T00:00:00Z", std::nullopt},
      {"2026-04-31T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-00-01T00:00:00Z", std::nullopt},
      {"2026-03-00T00:00:00Z", std::nullopt},
      {"2026-03-15T24:00:00Z", std::nullopt},
      {"2026-03-15T00:60:00Z", std::nullopt},
      {"2026-03-15T00:00:61Z", std::nullopt},
      {"2026-03-15T0a:00:00Z", std::nullopt},
  };
  // seconds is always the UTC instant, with the offset given apart: 08:30+08:30, and 19:00-05:00
  // the day before, both land on k20260315. The fraction comes back as its digit text at any
  // length, and 23:59:60 counts as the next midnight. ASSERT_EQ ends the test on a wrong verdict
  // before the fields of a missing value are read.
  for (const auto& c : cases) {
    const ExactBuffer text(c.text);
    const auto got = core::parseRfc3339(text.view());
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->seconds, *c.seconds) << c.text;
    EXPECT_EQ(got->fraction, c.fraction) << c.text;
    EXPECT_EQ(got->offsetSeconds, c.offset) << c.text;
  }
}

// rfc3339 writes the instant at the host's zone offset, with Z for zero and the fraction trimmed
// of trailing zeros. -1 ns rounds down into the previous second and gives .999999999. Reading the
// text back yields floorSeconds of the nanoseconds and the same offset.
TEST(Rfc3339Test, WritesLocalTimeWithItsOffsetAndReadsItBack) {
  core::FakeHost host = testing_support::fakeHost("/home/ana");
  const struct {
    std::int64_t nanos;
    int offset;
    const char* want;
  } cases[] = {
      {1773532800LL * core::kNanosPerSecond, 0, "2026-03-15T00:00:00Z"},
      {1773532800LL * core::kNanosPerSecond + 500000000, 8 * 3600, "2026-03-15T08:00:00.5+08:00"},
      {1773532800LL * core::kNanosPerSecond + 1, -(3 * 3600 + 30 * 60),
       "2026-03-14T20:30:00.000000001-03:30"},
      {-1, 0, "1969-12-31T23:59:59.999999999Z"},
      {951825600LL * core::kNanosPerSecond, 0, "2000-02-29T12:00:00Z"},
  };
  for (const auto& c : cases) {
    host.zoneOffset = c.offset;
    EXPECT_EQ(core::rfc3339(host, c.nanos), c.want);
    const auto back = core::parseRfc3339(c.want);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(back->seconds, core::floorSeconds(c.nanos)) << c.want;
    EXPECT_EQ(back->offsetSeconds, c.offset) << c.want;
  }
}

// Every day of four centuries (leap years of every kind, within the nanosecond clock's range)
// goes to a date and back.
TEST(CivilTest, DaysAndDatesAgreeOverFourCenturies) {
  // Midnight of each day goes through localTime at offset 0 and must give back the same date.
  // 146097 is 400 times 365 plus 97 leap days.
  core::FakeHost host = testing_support::fakeHost("/home/ana");
  host.zoneOffset = 0;
  const std::int64_t first = core::daysFromCivil(1700, 1, 1);
  std::int64_t expected = first;
  for (std::int64_t year = 1700; year < 2100; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= core::daysInMonth(year, month); ++day, ++expected) {
        ASSERT_EQ(core::daysFromCivil(year, month, day), expected) << year << "-" << month << "-" << day;
        // 1700-01-01 is 98615 days before the epoch, about -8.52e18 ns, which still fits a signed
        // 64-bit count.
        const core::LocalTime t = core::localTime(host, expected * 86400 * core::kNanosPerSecond);
        ASSERT_EQ(t.year, year);
        ASSERT_EQ(t.month, month);
        ASSERT_EQ(t.day, day);
      }
    }
  }
  EXPECT_EQ(core::daysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(expected - first, 146097);  // days in 400 years
}

// localSeconds reads a wall-clock time as being in the host zone, so a zone east of UTC gives an
// earlier instant. The results are 1709634030 at offset 0, 28800 s less at +8 h, and 18000 s more
// at -5 h. localTime of each result gives back 10:20:30.
TEST(LocalSecondsTest, ReadsAWallClockTimeInTheHostZone) {
  core::FakeHost host = testing_support::fakeHost("/home/ana");
  const core::CivilTime wall{2024, 3, 5, 10, 20, 30};
  const struct {
    int offset;
    std::int64_t want;
  } cases[] = {{0, 1709634030}, {8 * 3600, 1709605230}, {-5 * 3600, 1709652030}};
  for (const auto& c : cases) {
    host.zoneOffset = c.offset;
    EXPECT_EQ(core::localSeconds(host, wall), c.want) << c.offset;
    const core::LocalTime back = core::localTime(host, c.want * core::kNanosPerSecond);
    EXPECT_EQ(back.hour, 10);
    EXPECT_EQ(back.minute, 20);
    EXPECT_EQ(back.second, 30);
  }
  // floorSeconds rounds toward negative infinity: -1 ns falls in second -1, exactly -1 s stays -1,
  // and one nanosecond short of a second is still second 0.
  EXPECT_EQ(core::floorSeconds(-1), -1);
  EXPECT_EQ(core::floorSeconds(-core::kNanosPerSecond), -1);
  EXPECT_EQ(core::floorSeconds(core::kNanosPerSecond - 1), 0);
}

}  // namespace
