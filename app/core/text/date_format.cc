#include "core/text/date_format.h"

#include <glib.h>

#include <algorithm>
#include <map>
#include <utility>

#include "core/app_text.h"

namespace velmorin::text {
namespace {

// A text of kDateText: its first byte and its length. Offsets rather than pointers keep the
// tables free of relocations: read-only data, shared between processes and never written.
struct DateText {
  std::uint16_t offset;
  std::uint8_t size;
};

// One language's patterns and names.
struct DateLanguage {
  std::array<char, 2> code;
  std::array<DateText, kDateSkeletons.size()> patterns;  // in the order of DateSkeleton
  std::array<DateText, 12> months;                       // MMM, January first
  std::array<DateText, 12> standaloneMonths;             // LLL
  std::array<DateText, 7> weekdays;                      // E to EEE, Sunday first
  std::array<DateText, 7> standaloneWeekdays;            // ccc
  std::array<DateText, 2> dayPeriods;                    // a: before noon, after
  std::array<DateText, 10> digits;                       // 0 to 9
};

// kDateText and kDateLanguages, in the order of kAppLanguages.
#include "date_tables.inc"

static_assert(kDateLanguages.size() == kAppLanguages.size());

std::string_view textOf(DateText text) { return {kDateText + text.offset, text.size}; }

// The table of `locale`'s language, English for a language without one.
const DateLanguage& languageOf(std::string_view locale) {
  const std::string code = canonicalLanguage(locale);
  const auto found = std::find_if(kDateLanguages.begin(), kDateLanguages.end(), [&](const DateLanguage& language) {
    return std::string_view(language.code.data(), language.code.size()) == code;
  });
  return found != kDateLanguages.end() ? *found : kDateLanguages.front();
}

// `value` (never negative: a Timestamp's years lie within 1677 to 2262) in the language's
// digits, zero-padded to `width` digits.
void appendNumber(std::string& out, const DateLanguage& language, int value, int width) {
  std::array<unsigned, 12> decimal{};
  int count = 0;
  auto rest = static_cast<unsigned>(value);
  do {
    decimal[static_cast<std::size_t>(count++)] = rest % 10;
    rest /= 10;
  } while (rest != 0);
  for (int pad = count; pad < width; ++pad) out += textOf(language.digits[0]);
  while (count > 0) out += textOf(language.digits[decimal[static_cast<std::size_t>(--count)]]);
}

// One field of a pattern; the letters and widths are those dateFieldWritten allows, which
// the table maker has checked every pattern against.
void appendField(std::string& out, const DateLanguage& language, const CivilTime& time, char letter, int width) {
  const auto month = static_cast<std::size_t>(time.month - 1);
  const auto weekday = static_cast<std::size_t>(time.weekday);
  switch (letter) {
    case 'y':
      appendNumber(out, language, time.year, 1);
      break;
    case 'M':  // the month in a date
    case 'L':  // the month standing alone
      if (width == 3) {
        out += textOf((letter == 'M' ? language.months : language.standaloneMonths)[month]);
      } else {
        appendNumber(out, language, time.month, width);
      }
      break;
    case 'd':
      appendNumber(out, language, time.day, width);
      break;
    case 'E':
      out += textOf(language.weekdays[weekday]);
      break;
    case 'c':
      out += textOf(language.standaloneWeekdays[weekday]);
      break;
    case 'h':
      appendNumber(out, language, time.hour % 12 == 0 ? 12 : time.hour % 12, width);
      break;
    case 'H':
      appendNumber(out, language, time.hour, width);
      break;
    case 'm':
      appendNumber(out, language, time.minute, width);
      break;
    case 'a':
      out += textOf(language.dayPeriods[time.hour < 12 ? 0 : 1]);
      break;
    default:
      break;
  }
}

}  // namespace

TimeZone::TimeZone(std::string_view id) {
  if (id.empty()) {
    zone_ = g_time_zone_new_local();
  } else {
    const std::string name(id);
    zone_ = g_time_zone_new_identifier(name.c_str());
    if (zone_ == nullptr) zone_ = g_time_zone_new_utc();
  }
}

TimeZone::~TimeZone() { g_time_zone_unref(zone_); }

TimeZone::TimeZone(const TimeZone& other) : zone_(g_time_zone_ref(other.zone_)) {}

TimeZone& TimeZone::operator=(const TimeZone& other) {
  if (this != &other) {
    g_time_zone_unref(zone_);
    zone_ = g_time_zone_ref(other.zone_);
  }
  return *this;
}

std::chrono::seconds TimeZone::offsetAt(std::int64_t unixSeconds) const {
  constexpr std::int64_t kDay = std::int64_t{24} * 60 * 60;
  const std::int64_t day = unixSeconds / kDay - (unixSeconds % kDay < 0 ? 1 : 0);
  QuietDay& quiet = quietDays_[static_cast<std::uint64_t>(day) % quietDays_.size()];
  if (quiet.day == day) return std::chrono::seconds(quiet.offset);
  const auto offsetOf = [&](int interval) { return interval < 0 ? 0 : g_time_zone_get_offset(zone_, interval); };
  const int interval = g_time_zone_find_interval(zone_, G_TIME_TYPE_UNIVERSAL, unixSeconds);
  // Kept when the whole day lies in this interval (intervals are numbered in time order).
  if (day > INT64_MIN / kDay + 1 && day < INT64_MAX / kDay - 1 &&
      g_time_zone_find_interval(zone_, G_TIME_TYPE_UNIVERSAL, day * kDay) == interval &&
      g_time_zone_find_interval(zone_, G_TIME_TYPE_UNIVERSAL, day * kDay + kDay - 1) == interval) {
    quiet = {day, offsetOf(interval)};
  }
  return std::chrono::seconds(offsetOf(interval));
}

const TimeZone& timeZoneFor(std::string_view id) {
  thread_local std::map<std::string, TimeZone, std::less<>> zones;
  auto found = zones.find(id);
  if (found == zones.end()) found = zones.emplace(std::string(id), TimeZone(id)).first;
  return found->second;
}

CivilTime civilTime(std::chrono::system_clock::time_point instant, const TimeZone& zone) {
  using namespace std::chrono;
  // Whole milliseconds, as a calendar library reads an instant; the zone's offset is that of
  // the whole second, since clocks change on whole seconds.
  const auto millis = floor<milliseconds>(instant.time_since_epoch());
  const milliseconds local = millis + zone.offsetAt(floor<seconds>(millis).count());
  const sys_days day = floor<days>(sys_time<milliseconds>(local));
  const year_month_day date{day};
  const auto sinceMidnight = duration_cast<minutes>(sys_time<milliseconds>(local) - day);
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(weekday(day).c_encoding()),
          static_cast<int>(sinceMidnight.count() / 60),
          static_cast<int>(sinceMidnight.count() % 60)};
}

std::string formatDate(std::string_view locale, DateSkeleton skeleton, std::chrono::system_clock::time_point instant,
                       const TimeZone& zone) {
  const DateLanguage& language = languageOf(locale);
  const CivilTime time = civilTime(instant, zone);
  std::string out;
  readDatePattern(
      textOf(language.patterns[static_cast<std::size_t>(skeleton)]), [&](std::string_view text) { out += text; },
      [&](char letter, int width) { appendField(out, language, time, letter, width); });
  return out;
}

}  // namespace velmorin::text
