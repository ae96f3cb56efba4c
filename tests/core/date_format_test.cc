#include "core/text/date_format.h"

#include <gtest/gtest.h>
#include <unicode/basictz.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_text.h"
#include "core/models/mail_models.h"

namespace velmorin::text {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

std::unique_ptr<icu::TimeZone> icuZone(const std::string& id) {
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
}

// ICU's text for a language and skeleton, as the tables were made from it: the best pattern
// of the language's generator, formatted by a SimpleDateFormat of that language.
class IcuDates {
 public:
  std::string format(std::string_view language, DateSkeleton skeleton, Timestamp instant, const icu::TimeZone& zone) {
    icu::SimpleDateFormat& format = formatOf(std::string(language), skeleton);
    format.setTimeZone(zone);
    icu::UnicodeString text;
    format.format(static_cast<UDate>(toUnixMillis(instant)), text);
    std::string out;
    text.toUTF8String(out);
    return out;
  }

 private:
  icu::SimpleDateFormat& formatOf(const std::string& language, DateSkeleton skeleton) {
    auto& made = formats_[{language, skeleton}];
    if (!made) {
      const icu::Locale locale(language.c_str());
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::DateTimePatternGenerator> generator(
          icu::DateTimePatternGenerator::createInstance(locale, status));
      const std::string_view skeletonText = kDateSkeletons[static_cast<std::size_t>(skeleton)];
      const icu::UnicodeString pattern =
          generator->getBestPattern(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                        skeletonText.data(), static_cast<int32_t>(skeletonText.size()))),
                                    status);
      made = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
      EXPECT_TRUE(U_SUCCESS(status)) << language << " " << skeletonText << ": " << u_errorName(status);
    }
    return *made;
  }

  std::map<std::pair<std::string, DateSkeleton>, std::unique_ptr<icu::SimpleDateFormat>> formats_;
};

constexpr DateSkeleton kSkeletons[] = {DateSkeleton::weekdayMonthDay, DateSkeleton::monthDay, DateSkeleton::numericDate,
                                       DateSkeleton::languageTime,    DateSkeleton::time12,   DateSkeleton::time24};

Timestamp at(year_month_day day, minutes time = 0min) { return sys_days{day} + time; }

// Instants every text must agree on: two years, a leap day among them, in steps of 7 h 13 min
// (so the times of day and the weekdays wander), and the turns of years and centuries, the
// epoch and the end of 32-bit time, to the millisecond and across it.
std::vector<Timestamp> seriesOfInstants() {
  std::vector<Timestamp> instants;
  for (Timestamp t = at(2023y / December / 30); t < at(2025y / December / 31); t += 7h + 13min) instants.push_back(t);
  const Timestamp turns[] = {
      at(2000y / January / 1),
      at(2001y / January / 1),
      at(2024y / February / 29, 12h),
      at(2025y / January / 1),
      at(2026y / January / 1),
      at(1970y / January / 1),
      Timestamp{seconds(0x7FFFFFFF)},
      at(2040y / February / 29),
      at(2041y / January / 1),
      at(2100y / March / 1),
      at(1999y / December / 31, 23h + 59min),
  };
  for (const Timestamp turn : turns) {
    for (const milliseconds delta : std::initializer_list<milliseconds>{-1ms, 0ms, 1ms, -12h, 12h})
      instants.push_back(turn + delta);
  }
  instants.push_back(Timestamp{-1ns});  // before the epoch by less than a millisecond: still 1969
  return instants;
}

// Every clock change of `zone` from 2020 to 2045, to the millisecond and across it: the system's
// zone data and ICU's must change clocks at the same instants, including after 2037, where the
// system's data has no listed changes left and follows its rule.
std::vector<Timestamp> clockChanges(const icu::TimeZone& zone) {
  std::vector<Timestamp> instants;
  const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(&zone);
  if (basic == nullptr) return instants;
  auto from = static_cast<UDate>(toUnixMillis(at(2020y / January / 1)));
  const auto until = static_cast<UDate>(toUnixMillis(at(2045y / January / 1)));
  icu::TimeZoneTransition transition;
  while (from < until && basic->getNextTransition(from, false, transition)) {
    from = transition.getTime();
    const Timestamp change{milliseconds(static_cast<std::int64_t>(from))};
    for (const milliseconds delta : {-1ms, 0ms, 1ms}) instants.push_back(change + delta);
  }
  return instants;
}

// Writes every instant in every language and skeleton, in `zone` and in ICU's `reference`, and
// expects the same texts; reports the first few differences.
void expectTextsAsIcu(const std::string& what, const TimeZone& zone, const icu::TimeZone& reference,
                      const std::vector<Timestamp>& instants) {
  IcuDates icu;
  int differences = 0;
  for (const std::string_view language : kAppLanguages) {
    for (const DateSkeleton skeleton : kSkeletons) {
      for (const Timestamp instant : instants) {
        const std::string ours = formatDate(language, skeleton, instant, zone);
        const std::string theirs = icu.format(language, skeleton, instant, reference);
        if (ours != theirs && ++differences <= 10) {
          ADD_FAILURE() << what << " " << language << " " << kDateSkeletons[static_cast<std::size_t>(skeleton)]
                        << " at " << toUnixMillis(instant) << " ms: \"" << ours << "\", ICU \"" << theirs << "\"";
        }
      }
    }
  }
  EXPECT_EQ(differences, 0) << what;
}

// Zones whose rules have not changed since ICU's zone data was made, so the system's newer
// data and ICU's agree on every instant tested: no clock changes, changes by the hour, and
// Lord Howe's by half an hour.
TEST(DateFormat, WritesAsIcuInEveryLanguageAndZone) {
  std::vector<Timestamp> instants = seriesOfInstants();
  for (const char* id : {"UTC", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"}) {
    const auto reference = icuZone(id);
    std::vector<Timestamp> all = instants;
    const std::vector<Timestamp> changes = clockChanges(*reference);
    all.insert(all.end(), changes.begin(), changes.end());
    expectTextsAsIcu(id, TimeZone(id), *reference, all);
  }
  // Far from now, in UTC alone: zone data before 1970 differs between sources.
  expectTextsAsIcu("UTC, far dates", TimeZone("UTC"), *icuZone("UTC"),
                   {at(1677y / September / 22), at(1700y / March / 1, 6h), at(1900y / February / 28, 23h),
                    at(2262y / April / 10, 13h)});
}

// An empty id reads the system's local zone, as ICU's host zone does: TZ when it is set.
TEST(DateFormat, EmptyZoneIsTheLocalZone) {
  const char* previous = std::getenv("TZ");
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  setenv("TZ", "Europe/Paris", 1);
  const TimeZone local("");
  const std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
  std::vector<Timestamp> instants = seriesOfInstants();
  const std::vector<Timestamp> changes = clockChanges(*host);
  instants.insert(instants.end(), changes.begin(), changes.end());
  expectTextsAsIcu("local zone (TZ=Europe/Paris)", local, *host, instants);
  EXPECT_EQ(formatDate("en", DateSkeleton::time24, at(2024y / July / 1, 12h), local), "14:00");
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

// A zone the system does not know reads as UTC; ICU's unknown zone has no offset either.
TEST(DateFormat, UnknownZoneIsUtc) {
  const TimeZone unknown("Nowhere/Atlantis");
  expectTextsAsIcu("unknown zone", unknown, *icuZone("Nowhere/Atlantis"), seriesOfInstants());
  const Timestamp instant = at(2024y / July / 1, 23h + 30min);
  EXPECT_EQ(formatDate("en", DateSkeleton::time24, instant, unknown), "23:30");
  EXPECT_EQ(formatDate("en", DateSkeleton::weekdayMonthDay, instant, unknown), "Mon, Jul 1");
}

// Locale names are read for their language; one that is not an interface language writes as
// English.
TEST(DateFormat, LanguageOfTheLocale) {
  const TimeZone utc("UTC");
  const Timestamp instant = at(2026y / December / 16, 13h + 5min);
  IcuDates icu;
  const auto reference = icuZone("UTC");
  for (const DateSkeleton skeleton : kSkeletons) {
    const std::string english = icu.format("en", skeleton, instant, *reference);
    for (const char* locale : {"de", "de_DE.UTF-8", "", "C", "xx"}) {
      EXPECT_EQ(formatDate(locale, skeleton, instant, utc), english) << locale;
    }
    EXPECT_EQ(formatDate("pt_BR.UTF-8", skeleton, instant, utc), icu.format("pt", skeleton, instant, *reference));
    EXPECT_EQ(formatDate("ru_RU", skeleton, instant, utc), icu.format("ru", skeleton, instant, *reference));
  }
}

// The cached zone of an id is that id's zone, one per id.
TEST(DateFormat, ZonesAreKeptPerId) {
  const TimeZone& kolkata = timeZoneFor("Asia/Kolkata");
  EXPECT_EQ(&kolkata, &timeZoneFor("Asia/Kolkata"));
  EXPECT_EQ(kolkata.offsetAt(0), 5h + 30min);
  EXPECT_EQ(timeZoneFor("UTC").offsetAt(0), 0s);
}

// Patterns read as ICU reads them: quoted text is literal, two quotes are one, a run of one
// letter is one field; the table maker refuses the fields the formatter does not write.
TEST(DateFormat, PatternReading) {
  struct Case {
    const char* pattern;
    const char* pieces;  // literals in brackets, fields as letter and width
    bool closed;
  };
  const Case cases[] = {
      {"EEE, d 'de' MMM", "E3[, ]d1[ ][de][ ]M3", true},
      {"h:mm\u202Fa", "h1[:]m2[\u202F]a1", true},
      {"d\u200F/M\u200F/y", "d1[\u200F/]M1[\u200F/]y1", true},
      {"HH 'o''clock' ''mm''", "H2[ ][o]['][clock][ ][']m2[']", true},
      {"'EEE", "[EEE]", false},
      {"M\u6708d\u65E5EEE", "M1[\u6708]d1[\u65E5]E3", true},
  };
  for (const Case& c : cases) {
    std::string pieces;
    const bool closed = readDatePattern(
        c.pattern, [&](std::string_view literal) { pieces += "[" + std::string(literal) + "]"; },
        [&](char letter, int width) { pieces += letter + std::to_string(width); });
    EXPECT_EQ(pieces, c.pieces) << c.pattern;
    EXPECT_EQ(closed, c.closed) << c.pattern;
  }
  EXPECT_TRUE(dateFieldWritten('c', 3));
  EXPECT_TRUE(dateFieldWritten('M', 3));
  for (const auto& [letter, width] : std::initializer_list<std::pair<char, int>>{
           {'y', 2}, {'y', 4}, {'c', 1}, {'E', 4}, {'M', 4}, {'d', 3}, {'z', 1}, {'G', 1}, {'k', 1}, {'B', 1}}) {
    EXPECT_FALSE(dateFieldWritten(letter, width)) << std::string(static_cast<std::size_t>(width), letter);
  }
}

}  // namespace
}  // namespace velmorin::text
