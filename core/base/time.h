// Every calendar and clock computation of the core: civil dates of the proleptic Gregorian
// calendar, wall-clock time in the host's zone, and RFC 3339 times read and written.
// Times are nanoseconds (or seconds, where named so) since the Unix epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/host.h"

namespace core {

inline constexpr std::int64_t kNanosPerSecond = 1000000000;

// A date and time of day as a clock on the wall shows it.
struct CivilTime {
  std::int64_t year;
  int month, day, hour, minute, second;
};

// Days from 1970-01-01 to the given date (negative before it). The date must be valid.
std::int64_t daysFromCivil(std::int64_t year, int month, int day);
// 28 to 31; month is 1 to 12.
int daysInMonth(std::int64_t year, int month);
// True when the date exists and the time lies within its day (second 60 allowed, for a
// leap second).
bool validCivil(const CivilTime& t);
// The seconds since the Unix epoch that a valid civil time names when read as UTC.
std::int64_t civilSeconds(const CivilTime& t);

// Whole seconds of a Unix time in nanoseconds, rounded towards the past.
std::int64_t floorSeconds(std::int64_t unixNanos);

// Broken-down local time of a Unix time in nanoseconds.
struct LocalTime {
  int year, month, day, hour, minute, second;
  std::int64_t nanos;  // fraction of the second
  int offsetSeconds;
};

LocalTime localTime(const Host& host, std::int64_t unixNanos);
// The Unix time in seconds that a valid wall-clock time in the host's zone names. A wall time
// that a change of the zone's offset (summer time) skips or repeats gets one of the two offsets.
std::int64_t localSeconds(const Host& host, const CivilTime& wall);

// RFC 3339 with the local zone offset ("Z" when it is zero) and up to nine fraction digits,
// trailing zeros dropped.
std::string rfc3339(const Host& host, std::int64_t unixNanos);

// An RFC 3339 time as read.
struct Rfc3339Time {
  std::int64_t seconds;       // the instant, whole seconds since the Unix epoch
  std::string_view fraction;  // the digits after the decimal point, as written (a view of the input)
  int offsetSeconds;          // the zone offset it was written with
};

// Reads YYYY-MM-DDTHH:MM:SS[.digits](Z|+HH:MM|-HH:MM), with "t" and "z" also in lower case
// and a fraction of any width. Nothing when the text is anything else, the date does not
// exist or a field is out of range; never reads past the end of s.
std::optional<Rfc3339Time> parseRfc3339(std::string_view s);

}  // namespace core
