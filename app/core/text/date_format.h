// Dates and times of day in the interface languages, as short texts ("Wed, Dec 16", "13:05"),
// and time zones as GLib reads the system's zone data.
//
// Each language's patterns and the names they use (months, weekdays, day periods, digits) are
// tables made when the program is built (tools/date_tables), so no locale library is loaded at
// run time. This header is also read by that table maker: the skeletons and the pattern reader
// below are what both sides agree on, and it depends on the standard library alone.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// GLib's time zone, declared as GLib declares it, so this header needs no GLib include path.
// NOLINTNEXTLINE(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GTimeZone GTimeZone;

namespace velmorin::text {

// What a text shows; each language has its own best pattern for each.
enum class DateSkeleton : std::uint8_t {
  weekdayMonthDay,  // "Wed, Dec 16"
  monthDay,         // "Dec 16"
  numericDate,      // "12/16/2026"
  languageTime,     // the time of day on the language's own clock: "1:05 PM", "13:05"
  time12,           // the time of day on a 12-hour clock
  time24,           // the time of day on a 24-hour clock
};

// The skeleton letters each pattern is chosen for, in the order of DateSkeleton.
inline constexpr std::array<std::string_view, 6> kDateSkeletons = {"MMMEd", "MMMd", "yMd", "jm", "hm", "Hm"};

// Whether the formatter writes a field of `letter` repeated `width` times: the year (y), the
// month as a number or an abbreviation (M, MM, MMM; L, LL, LLL standing alone), the day (d,
// dd), the abbreviated weekday (E to EEE; ccc standing alone), the hour on a 12- or 24-hour
// clock (h, hh, H, HH), the minute (m, mm) and the day period (a to aaa).
constexpr bool dateFieldWritten(char letter, int width) {
  switch (letter) {
    case 'y':
      return width == 1;
    case 'M':
    case 'L':
    case 'E':
    case 'a':
      return width >= 1 && width <= 3;
    case 'd':
    case 'h':
    case 'H':
    case 'm':
      return width >= 1 && width <= 2;
    case 'c':
      return width == 3;
    default:
      return false;
  }
}

// Reads a date pattern: a run of one ASCII letter is a field, calling field(letter, width);
// text between single quotes is literal, two single quotes are one quote, in or out of quoted
// text, and every other character is literal, calling literal(text) in pieces. False for a
// quote left open.
template <typename Literal, typename Field>
constexpr bool readDatePattern(std::string_view pattern, Literal&& literal, Field&& field) {
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::size_t at = 0;
  bool quoted = false;
  while (at < pattern.size()) {
    const char c = pattern[at];
    if (c == '\'') {
      if (at + 1 < pattern.size() && pattern[at + 1] == '\'') {
        literal(pattern.substr(at, 1));
        at += 2;
      } else {
        quoted = !quoted;
        ++at;
      }
    } else if (quoted || !isLetter(c)) {
      std::size_t end = at + 1;
      while (end < pattern.size() && pattern[end] != '\'' && (quoted || !isLetter(pattern[end]))) ++end;
      literal(pattern.substr(at, end - at));
      at = end;
    } else {
      std::size_t end = at + 1;
      while (end < pattern.size() && pattern[end] == c) ++end;
      field(c, static_cast<int>(end - at));
      at = end;
    }
  }
  return !quoted;
}

// A time zone as GLib reads the system's zone data.
class TimeZone {
 public:
  // The zone of an IANA id ("Europe/Moscow"); the system's local zone (TZ, else
  // /etc/localtime) for an empty id; UTC for an id the system does not know.
  explicit TimeZone(std::string_view id);
  ~TimeZone();
  TimeZone(const TimeZone& other);
  TimeZone& operator=(const TimeZone& other);

  // The offset from UTC in effect at a Unix time in whole seconds.
  std::chrono::seconds offsetAt(std::int64_t unixSeconds) const;

 private:
  // UTC days within one of the zone's intervals, with its offset, by day number modulo the
  // table's size: GLib finds an instant's interval by going through the zone's transitions one
  // by one, a few hundred in a zone with daylight saving time, and a list dates thousands of
  // messages, most of them on a few days.
  struct QuietDay {
    std::int64_t day = INT64_MIN;
    std::int32_t offset = 0;
  };

  GTimeZone* zone_;
  mutable std::array<QuietDay, 64> quietDays_{};
};

// The zone of `id`, as TimeZone reads it, made the first time this thread asks and kept.
const TimeZone& timeZoneFor(std::string_view id);

// The calendar fields of an instant as read in a zone, in the proleptic Gregorian calendar.
struct CivilTime {
  int year = 0;
  int month = 0;    // 1..12
  int day = 0;      // 1..31
  int weekday = 0;  // 0 Sunday .. 6 Saturday
  int hour = 0;     // 0..23
  int minute = 0;
};

CivilTime civilTime(std::chrono::system_clock::time_point instant, const TimeZone& zone);

// `instant` read in `zone`, written with the best pattern of `locale`'s language for
// `skeleton`, with that language's names and digits. A language that is not one of the
// interface languages writes as English.
std::string formatDate(std::string_view locale, DateSkeleton skeleton, std::chrono::system_clock::time_point instant,
                       const TimeZone& zone);

}  // namespace velmorin::text
