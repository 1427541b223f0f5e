/*
 * Converts between Unix times in nanoseconds and calendar dates, and formats and parses RFC 3339
 * timestamps. Day counts and dates map both ways through 400-year eras of 146097 days, with years
 * starting in March so that the leap day comes last. localTime and localSeconds ask the Host for
 * the zone offset at a moment; localSeconds asks twice to converge. parseRfc3339 runs a Scanner
 * over fixed-width fields, checks the date, reads an optional fraction and the zone, and demands
 * the end of the text.
 */
#include "core/base/time.h"

#include <fmt/format.h>

namespace core {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// The date of a day counted from 1970-01-01 (the inverse of daysFromCivil).
void civilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
  // 719468 moves day 0 from 1970-01-01 to 0000-03-01. Traced for days = 0: era 4, doe 135080, yoe
  // 369, doy 306, mp 10, which gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
  days += 719468;
  // Rounds toward minus infinity for days before 0000-03-01.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2);
}

// Reads a text from the front, one field at a time, never past its end.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Exactly n decimal digits.
  bool number(std::size_t n, int& out) {
    // at_ never exceeds the size, so the subtraction cannot wrap.
    if (s_.size() - at_ < n) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s_[at_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    at_ += n;
    return true;
  }

  // The next character when it is one of the given ones.
  bool oneOf(std::string_view chars, char* seen = nullptr) {
    if (at_ == s_.size() || chars.find(s_[at_]) == std::string_view::npos) return false;
    if (seen) *seen = s_[at_];
    ++at_;
    return true;
  }

  // The run of decimal digits that starts here (maybe empty).
  std::string_view digits() {
    const std::size_t start = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    return s_.substr(start, at_ - start);
  }

  bool atEnd() const { return at_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t at_ = 0;
};

// "Z", "z", or +HH:MM / -HH:MM; the offset in seconds.
bool zoneOffset(Scanner& in, int& offset) {
  if (in.oneOf("Zz")) {
    offset = 0;
    return true;
  }
  char sign = 0;
  int hours = 0, minutes = 0;
  if (!in.oneOf("+-", &sign) || !in.number(2, hours) || !in.oneOf(":") || !in.number(2, minutes) ||
      hours > 23 || minutes > 59) {
    return false;
  }
  // For example, "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
  offset = (sign == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  return true;
}

}  // namespace

std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // January and February count as months 10 and 11 of the year before, matching civilFromDays.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int daysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool validCivil(const CivilTime& t) {
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= daysInMonth(t.year, t.month) &&
         t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 60;
}

std::int64_t civilSeconds(const CivilTime& t) {
  return daysFromCivil(t.year, t.month, t.day) * kSecondsPerDay + t.hour * 3600 + t.minute * 60 + t.second;
}

std::int64_t floorSeconds(std::int64_t unixNanos) {
  // Rounds down for times before 1970: -1 ns gives 0 - 1 = -1.
  return unixNanos / kNanosPerSecond - (unixNanos % kNanosPerSecond < 0);
}

LocalTime localTime(const Host& host, std::int64_t unixNanos) {
  const std::int64_t secs = floorSeconds(unixNanos);
  const int offset = host.zoneOffsetSeconds(secs);
  const std::int64_t wall = secs + offset;
  std::int64_t days = wall / kSecondsPerDay, inDay = wall % kSecondsPerDay;
  // C++ remainders keep the sign of the dividend, so a negative wall time moves back one whole day
  // to keep inDay in [0, 86400).
  if (inDay < 0) {
    inDay += kSecondsPerDay;
    --days;
  }
  std::int64_t year = 0;
  LocalTime t{};
  civilFromDays(days, year, t.month, t.day);
  t.year = static_cast<int>(year);
  t.hour = static_cast<int>(inDay / 3600);
  t.minute = static_cast<int>(inDay / 60 % 60);
  t.second = static_cast<int>(inDay % 60);
  // Always in [0, 1e9), because secs was rounded down.
  t.nanos = unixNanos - secs * kNanosPerSecond;
  t.offsetSeconds = offset;
  return t;
}

std::int64_t localSeconds(const Host& host, const CivilTime& wall) {
  const std::int64_t asUtc = civilSeconds(wall);
  // The offset at the moment itself is unknown until the moment is; the offset at the first
  // guess is right except next to a change of the zone's offset.
  const std::int64_t guess = asUtc - host.zoneOffsetSeconds(asUtc);
  // The offset is looked up again at the first guess; next to an offset change, the offset at
  // asUtc can differ from the one that applies.
  return asUtc - host.zoneOffsetSeconds(guess);
}

std::string rfc3339(const Host& host, std::int64_t unixNanos) {
  const LocalTime t = localTime(host, unixNanos);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
  if (t.nanos != 0) {
    std::string frac = fmt::format("{:09}", t.nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (t.offsetSeconds == 0) return out + "Z";
  const int abs = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
  // Seconds within the offset are dropped; only hours and minutes are printed.
  return out + fmt::format("{}{:02}:{:02}", t.offsetSeconds < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
}

std::optional<Rfc3339Time> parseRfc3339(std::string_view s) {
  Scanner in(s);
  int year = 0;
  CivilTime t{};
  if (!in.number(4, year) || !in.oneOf("-") || !in.number(2, t.month) || !in.oneOf("-") ||
      !in.number(2, t.day) || !in.oneOf("Tt") || !in.number(2, t.hour) || !in.oneOf(":") ||
      !in.number(2, t.minute) || !in.oneOf(":") || !in.number(2, t.second)) {
    return std::nullopt;
  }
  t.year = year;
  // Second 60 passes validCivil, and civilSeconds then counts it as second 0 of the next minute.
  if (!validCivil(t)) return std::nullopt;
  std::string_view fraction;
  if (in.oneOf(".")) {
    fraction = in.digits();
    // A "." must be followed by at least one digit.
    if (fraction.empty()) return std::nullopt;
  }
  int offset = 0;
  if (!zoneOffset(in, offset) || !in.atEnd()) return std::nullopt;
  // UTC seconds are the wall time minus the offset, so 12:00+02:00 gives 10:00 UTC. The fraction
  // is returned as digit text, not converted to a number.
  return Rfc3339Time{civilSeconds(t) - offset, fraction, offset};
}

}  // namespace core
