/*
 * Checks the display helpers of the mail list. These parse a From header into a name, an address,
 * initials and a palette colour; capitalise; and format timestamps for the list, the full view and
 * the day headings in a given locale, time zone and clock format. Others read the desktop
 * clock-format setting from a GSettings schema source, and the text utilities underneath trim,
 * match ECMAScript-style \s in patterns, and lowercase, checked against ICU. Date cases are
 * measured from the fixed kNow, so they never depend on the real clock. The clock-setting tests
 * compile a throwaway schema folder and read it through an in-memory settings backend.
 */
#include "core/mail_display.h"

#include <gtest/gtest.h>

#define G_SETTINGS_ENABLE_BACKEND  // the in-memory settings backend
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/text/regex.h"
#include "core/text/unicode.h"
#include "support/data_folder.h"

namespace velmorin {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

struct FromCase {
  const char* from;
  const char* name;
  const char* email;
  const char* initials;
};

// A non-empty display name (quotes and white space stripped) is used as it stands. Without one,
// the name is built from the address: local-part words split on dots, underscores and plus signs
// and then capitalised, or the organisation label for role and numeric addresses. Initials take
// the first letter of the first two words, upper-cased with full mapping (ß gives SS), skip an
// emoji, and become "?" when no letter is found.
TEST(SenderFields, FromTextTable) {
  const FromCase cases[] = {
      {"\"Anna Smith\" <anna@example.com>", "Anna Smith", "anna@example.com", "AS"},
      {"  Anna Smith   <anna@example.com>\n", "Anna Smith", "anna@example.com", "AS"},
      {"\"\" <john.doe@gmail.com>", "John Doe", "john.doe@gmail.com", "JD"},
      {"<john.doe@gmail.com>", "John Doe", "john.doe@gmail.com", "JD"},
      {"john.doe@gmail.com", "John Doe", "john.doe@gmail.com", "JD"},
      {" anna@gmail.com ", "Anna", "anna@gmail.com", "A"},
      {"noreply@github.com", "GitHub", "noreply@github.com", "G"},
      {"no-reply@accounts.acme.com", "Acme", "no-reply@accounts.acme.com", "A"},
      {"info@shop.example.co.uk", "Example", "info@shop.example.co.uk", "E"},
      {"hello@x.com", "X", "hello@x.com", "X"},
      {"noreply@hh.ru", "hh.ru", "noreply@hh.ru", "HR"},
      {"orders@sberbank.ru", "Сбербанк", "orders@sberbank.ru", "С"},
      {"support@mail.ru", "Support", "support@mail.ru", "S"},
      {"12345@mail.ru", "12345@mail.ru", "12345@mail.ru", "?"},
      {"2024@acme.io", "Acme", "2024@acme.io", "A"},  // no word left: a role address
      {"ivan_petrov+shop@yandex.ru", "Ivan Petrov Shop", "ivan_petrov+shop@yandex.ru", "IP"},
      {"ÉLODIE.dupont@gmx.fr", "Élodie Dupont", "ÉLODIE.dupont@gmx.fr", "ÉD"},
      {"\"Жанна Иванова\" <zh@example.ru>", "Жанна Иванова", "zh@example.ru", "ЖИ"},
      {"\"john.doe_smith\" <x@example.org>", "john.doe_smith", "x@example.org", "JD"},
      {"\"a-b+c\" <x@example.org>", "a-b+c", "x@example.org", "AB"},
      {"\"👩‍💻 Dev\" <x@example.org>", "👩‍💻 Dev", "x@example.org", "D"},
      {"\"ßtraße\" <x@example.org>", "ßtraße", "x@example.org", "SS"},
      {"@example.com", "@example.com", "@example.com", "?"},
      {"", "", "", "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(senderName(c.from), c.name);
    EXPECT_EQ(senderEmail(c.from), c.email);
    EXPECT_EQ(senderInitials(c.from), c.initials);
  }
}

TEST(SenderFields, NameFromAddressRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"newsletter@openai.com", "OpenAI"},           // brand of the organisation label
      {"robot@ozon.ru", "Ozon"},                     // no brand: the label capitalised
      {"team@mail.example.com", "Example"},          // the second-to-last label
      {"alerts@bank.com.au", "Bank"},                // "com" before the country is skipped
      {"info@com.au", "Com"},                        // ... but never past the first label
      {"mailer-daemon@gmail.com", "Mailer Daemon"},  // a role word, but gmail is generic
      {"a.noreply.b@yahoo.com", "A Noreply B"},      // generic: words even for a no-reply address
      {"peter@localhost", "Peter"},                  // one label
      {"no.at.sign", "no.at.sign"},
  };
  // Generic mail providers such as gmail, yahoo and mail.ru supply no organisation name, so their
  // local part gives the name even for a role word such as noreply.
  for (const auto& [address, name] : cases) EXPECT_EQ(nameFromAddress(address), name) << address;
}

TEST(Capitalise, FirstGraphemeOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {"anna", "Anna"},   {"élan", "Élan"}, {"e\u0301mile", "E\u0301mile"},     {"ßig", "SSig"},
      {"ǆemal", "Ǆemal"}, {"жанна", "Жанна"}, {"👍 ok", "👍 ok"}, {"already Upper", "Already Upper"},
  };
  // Only the first grapheme changes, so a combining accent stays attached to its base letter.
  // Upper-casing uses full mapping, which turns ß into two letters, and an emoji or an upper-case
  // start is left as it is.
  for (const auto& [in, out] : cases) EXPECT_EQ(capitalise(in), out) << in;
}

TEST(SenderColor, StablePerAddress) {
  EXPECT_EQ(senderColor("a"), kSenderPalette[1]);
  EXPECT_EQ(senderColor("b"), kSenderPalette[2]);
  // The colour depends on the address alone, compared case-insensitively: a display name or
  // upper-case letters change nothing, as the two Anna cases show.
  EXPECT_EQ(senderColor("😀"), kSenderPalette[3]);  // hashed as two UTF-16 code units
  EXPECT_EQ(senderColor("anna.smith@example.com"), kSenderPalette[2]);
  EXPECT_EQ(senderColor("Anna <ANNA.Smith@Example.com>"), kSenderPalette[2]);
  EXPECT_EQ(senderColor("Другое Имя <Очень.Длинный.Адрес@почта.рф>"), kSenderPalette[6]);
  // Invalid bytes become U+FFFD before hashing, so two stray bytes colour the same as two
  // replacement characters.
  EXPECT_EQ(senderColor("\xFF\xFE"), senderColor("\xEF\xBF\xBD\xEF\xBF\xBD"));
}

// Wednesday 2026-12-16 10:05 UTC (13:05 in Moscow).
const Timestamp kNow = sys_days{2026y / December / 16} + 10h + 5min;

MailDisplayContext context(const char* locale, const char* zone, bool use24Hour = false) {
  MailDisplayContext c;
  c.locale = locale;
  c.timeZone = zone;
  // Without the 24-hour flag, the clock is ClockFormat::language, the locale's own habit, not a
  // forced 12-hour clock.
  c.clock = use24Hour ? ClockFormat::h24 : ClockFormat::language;
  return c;
}

TEST(MailListTime, TodayYesterdayThisYearEarlier) {
  struct Case {
    MailDisplayContext context;
    std::optional<Timestamp> date;
    const char* text;
  };
  // A date on the same calendar day in the context's zone shows as a time, the day before as the
  // localised "Yesterday", and an earlier date this year as month and day. Older dates show as a
  // numeric date. kNow - 11h is 23:05 on the 15th in UTC, so it shows "Yesterday", but 02:05 on
  // the 16th in Moscow (UTC+3), so it shows a time. kNow - 400 days is 2025-11-11.
  const Case cases[] = {
      {context("en", "UTC"), std::nullopt, ""},
      {context("en", "UTC"), kNow - 2h, "8:05\u202FAM"},
      {context("en", "UTC", true), kNow + 8h, "18:05"},
      {context("en", "UTC"), kNow - 11h, "Yesterday"},
      {context("en", "Europe/Moscow"), kNow - 11h, "2:05\u202FAM"},  // already the 16th in Moscow
      {context("en", "UTC"), kNow - 48h, "Dec 14"},
      {context("en", "UTC"), kNow - 24h * 30, "Nov 16"},
      {context("en", "UTC"), kNow - 24h * 400, "11/11/2025"},
      {context("ru", "Europe/Moscow"), kNow - 2h, "11:05"},
      {context("ru", "Europe/Moscow"), kNow - 24h, "Вчера"},
      {context("ru", "Europe/Moscow"), kNow - 24h * 400, "11.11.2025"},
      {context("zh", "UTC"), kNow - 24h * 400, "2025/11/11"},
      {context("de", "UTC"), kNow - 24h, "Yesterday"},  // not an interface language: English
      {context("pt_BR", "UTC"), kNow - 24h, "Ontem"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mailListTime(c.context, c.date, kNow), c.text) << c.context.locale << " " << c.text;
  }
}

TEST(MailListTime, NativeDigitsWhereTheLanguageUsesThem) {
  const std::string arabic = mailListTime(context("ar", "UTC"), kNow - 24h * 400, kNow);
  // Only checks that the locale's native digits appear, whatever else the text holds.
  EXPECT_NE(arabic.find("\u0661"), std::string::npos) << arabic;  // Arabic-Indic one
  const std::string bengali = mailListTime(context("bn", "UTC"), kNow - 24h * 400, kNow);
  EXPECT_NE(bengali.find("\u09E7"), std::string::npos) << bengali;  // Bengali one
}

TEST(MailListTime, YesterdayIsTheCalendarDayAcrossClockChanges) {
  // New York moved its clocks forward on 2026-03-08, a day of 23 hours.
  const auto ny = context("en", "America/New_York");
  // now is 04:30 UTC, which is 00:30 EDT (UTC-4). 15:00 UTC on the 8th is 11:00 EDT, the day
  // before: Yesterday. 04:40 UTC on the 8th is 23:40 EST (UTC-5) on the 7th. That is only 23 h 50
  // min before now, yet two calendar days back, so it gets a date, not Yesterday.
  const Timestamp now = sys_days{2026y / March / 9} + 4h + 30min;                       // 00:30 EDT on the 9th
  EXPECT_EQ(mailListTime(ny, sys_days{2026y / March / 8} + 15h, now), "Yesterday");     // 11:00 EDT on the 8th
  EXPECT_EQ(mailListTime(ny, sys_days{2026y / March / 8} + 4h + 40min, now), "Mar 7");  // 23:40 EST on the 7th
  EXPECT_EQ(dayLabel(ny, sys_days{2026y / March / 8} + 15h, now), "Yesterday");
  EXPECT_EQ(dayLabel(ny, sys_days{2026y / March / 8} + 4h + 40min, now), "Sat, Mar 7");
}

TEST(MailFullTime, DateAndTime) {
  // The full form is weekday, month, day, then the time of day, with the same clock rules as the
  // list.
  EXPECT_EQ(mailFullTime(context("en", "Europe/Moscow"), kNow), "Wed, Dec 16, 1:05\u202FPM");
  EXPECT_EQ(mailFullTime(context("en", "Europe/Moscow", true), kNow), "Wed, Dec 16, 13:05");
  EXPECT_EQ(mailFullTime(context("es", "UTC"), kNow), "mié, 16 dic, 10:05");
  EXPECT_EQ(mailFullTime(context("en", "UTC"), std::nullopt), "");
}

// The time of day follows the clock format: the desktop's 12 or 24 hours in every language,
// else the language's habit.
TEST(MailTimeOfDay, TwelveOrTwentyFourHours) {
  struct Case {
    const char* locale;
    ClockFormat clock;
    const char* text;
  };
  const Case cases[] = {
      {"en", ClockFormat::language, "1:05\u202FPM"}, {"en", ClockFormat::h24, "13:05"},
      {"en", ClockFormat::h12, "1:05\u202FPM"},      {"ru", ClockFormat::language, "13:05"},
      {"ru", ClockFormat::h12, "1:05\u202FPM"},      {"ru", ClockFormat::h24, "13:05"},
      {"fr", ClockFormat::h12, "1:05\u202FPM"},      {"zh", ClockFormat::h24, "13:05"},
  };
  for (const Case& c : cases) {
    MailDisplayContext display = context(c.locale, "Europe/Moscow");
    display.clock = c.clock;
    EXPECT_EQ(mailListTime(display, kNow, kNow), c.text) << c.locale << " " << static_cast<int>(c.clock);
    // Takes the part after the last ", " of the full form, which relies on that form always ending
    // in the time of day.
    EXPECT_EQ(mailFullTime(display, kNow).substr(mailFullTime(display, kNow).rfind(", ") + 2), c.text);
  }
  // Twelve hours in Arabic keep the language's digits and its own day-period word.
  MailDisplayContext arabic = context("ar", "Europe/Moscow");
  arabic.clock = ClockFormat::h12;
  const std::string twelve = mailListTime(arabic, kNow, kNow);
  arabic.clock = ClockFormat::h24;
  const std::string twentyFour = mailListTime(arabic, kNow, kNow);
  // With Arabic digits, 1:05 in the 12-hour form and 13:05 in the 24-hour form must both keep the
  // native numerals.
  EXPECT_NE(twelve.find("\u0661"), std::string::npos) << twelve;                // ١ of 1:05
  EXPECT_NE(twentyFour.find("\u0661\u0663"), std::string::npos) << twentyFour;  // ١٣ of 13:05
}

// A schema directory holding `xml` compiled, for a schema source of its own.
std::filesystem::path compiledSchemas(const std::string& name, const std::string& xml) {
  const auto dir = testing::freshFolder(name);
  std::ofstream(dir / "test.gschema.xml") << xml;
  // Needs glib-compile-schemas on the PATH. A failure is recorded but does not stop the test;
  // sourceOf then reports the missing compiled file.
  const std::string command = "glib-compile-schemas " + dir.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return dir;
}

GSettingsSchemaSource* sourceOf(const std::filesystem::path& dir) {
  GError* error = nullptr;
  // No parent source is given, so lookups see only the schemas compiled into `dir`. On failure the
  // error is logged and freed and null is returned; the caller owns the returned reference.
  GSettingsSchemaSource* source = g_settings_schema_source_new_from_directory(dir.c_str(), nullptr, FALSE, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error != nullptr) g_error_free(error);
  return source;
}

TEST(DesktopClock, GnomeClockFormatWhenTheSchemaIsInstalled) {
  const auto dir = compiledSchemas("clock-schema", R"(<schemalist>
  <enum id="org.gnome.desktop.GDesktopClockFormat"><value nick="24h" value="0"/><value nick="12h" value="1"/></enum>
  <schema id="org.gnome.desktop.interface" path="/org/gnome/desktop/interface/">
    <key name="clock-format" enum="org.gnome.desktop.GDesktopClockFormat"><default>'24h'</default></key>
  </schema>
</schemalist>)");
  GSettingsSchemaSource* source = sourceOf(dir);
  ASSERT_NE(source, nullptr);
  GSettingsBackend* backend = g_memory_settings_backend_new();
  // An empty memory backend holds no user value, so the key's schema default ('24h') is what
  // clockFormatSetting reports.
  EXPECT_EQ(clockFormatSetting(source, backend), ClockFormat::h24) << "the schema's default";

  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", FALSE);
  GSettings* settings = g_settings_new_full(schema, backend, nullptr);
  // The write goes to the same backend object that clockFormatSetting is handed, so the next read
  // sees it at once.
  ASSERT_TRUE(g_settings_set_string(settings, "clock-format", "12h"));
  EXPECT_EQ(clockFormatSetting(source, backend), ClockFormat::h12) << "the user's choice";
  ASSERT_TRUE(g_settings_set_string(settings, "clock-format", "24h"));
  EXPECT_EQ(clockFormatSetting(source, backend), ClockFormat::h24);

  // References are released in reverse order of creation, the settings object before the schema
  // and the backend it uses.
  g_object_unref(settings);
  g_settings_schema_unref(schema);
  g_object_unref(backend);
  g_settings_schema_source_unref(source);
  std::filesystem::remove_all(dir);
}

TEST(DesktopClock, NoChoiceWithoutTheSchema) {
  // Other schemas installed, or the interface schema without a text clock format: the
  // language's habit applies.
  const auto dir = compiledSchemas("no-clock-schema", R"(<schemalist>
  <schema id="org.example.other" path="/org/example/other/"><key name="clock-format" type="s"><default>'12h'</default></key></schema>
  <schema id="org.gnome.desktop.interface" path="/org/gnome/desktop/interface/">
    <key name="clock-format" type="b"><default>true</default></key>
  </schema>
</schemalist>)");
  GSettingsSchemaSource* source = sourceOf(dir);
  ASSERT_NE(source, nullptr);
  GSettingsBackend* backend = g_memory_settings_backend_new();
  // A key of the same name in another schema does not count, and neither does a boolean key in the
  // interface schema. Only an enum-valued clock-format gives a choice, and a null source gives
  // none.
  EXPECT_EQ(clockFormatSetting(source, backend), std::nullopt);
  EXPECT_EQ(clockFormatSetting(nullptr, backend), std::nullopt);
  g_object_unref(backend);
  g_settings_schema_source_unref(source);
  std::filesystem::remove_all(dir);
}

TEST(DayLabel, Cases) {
  const auto en = context("en", "UTC");
  // No date files the message under "Earlier". kNow - 10h is 00:05 on the 16th (Today), and six
  // more minutes back is 23:59 on the 15th (Yesterday). Older days show weekday, month and day,
  // never the year.
  EXPECT_EQ(dayLabel(en, std::nullopt, kNow), "Earlier");
  EXPECT_EQ(dayLabel(en, kNow - 10h, kNow), "Today");
  EXPECT_EQ(dayLabel(en, kNow - 10h - 6min, kNow), "Yesterday");
  EXPECT_EQ(dayLabel(en, kNow - 72h, kNow), "Sun, Dec 13");
  EXPECT_EQ(dayLabel(en, kNow - 24h * 400, kNow), "Tue, Nov 11");  // no year
  EXPECT_EQ(dayLabel(context("ru", "UTC"), kNow, kNow), "Сегодня");
}

TEST(SameDay, ReadInOneZone) {
  const Timestamp lateUtc = sys_days{2026y / December / 15} + 22h;
  // 22:00 UTC on the 15th is 01:00 on the 16th in Moscow, so the answer depends on the zone. kNow
  // + 13h is 23:05, still the 16th, while + 14h is 00:05 on the 17th.
  EXPECT_FALSE(sameDay(lateUtc, kNow, "UTC"));
  EXPECT_TRUE(sameDay(lateUtc, kNow, "Europe/Moscow"));
  EXPECT_TRUE(sameDay(kNow, kNow + 13h, "UTC"));
  EXPECT_FALSE(sameDay(kNow, kNow + 14h, "UTC"));
  EXPECT_FALSE(sameDay(kNow, kNow - 24h * 365, "UTC"));
  // Midnight in a zone half an hour off the hour (18:30 UTC), to the second either side.
  const Timestamp kolkataMidnight = sys_days{2026y / December / 15} + 18h + 30min;
  EXPECT_FALSE(sameDay(kolkataMidnight - 1s, kolkataMidnight, "Asia/Kolkata"));
  EXPECT_TRUE(sameDay(kolkataMidnight, kolkataMidnight + 23h + 59min, "Asia/Kolkata"));
}

TEST(MailTextSupport, TrimSpaceIsUnicodeWhiteSpaceAndByteOrderMark) {
  // Checks every code point: isTrimSpace is exactly Unicode White_Space plus the byte order mark.
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    const bool expected = c == 0xFEFF || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    ASSERT_EQ(text::isTrimSpace(static_cast<char32_t>(c)), expected) << std::hex << c;
  }
  EXPECT_FALSE(text::isEcmaSpace(0x85));
  // ECMAScript white space leaves out U+0085, so trimming with that predicate keeps it at both
  // ends.
  EXPECT_EQ(text::trim("\u0085 x\u0085", text::isEcmaSpace), "\u0085 x\u0085");
}

TEST(MailTextSupport, PatternsMeanEcmaScriptWhiteSpaceByBackslashS) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool matches;
  };
  // \s and \S, inside negated classes too, mean ECMAScript white space. That set includes U+FEFF
  // and the line and paragraph separators, and leaves out U+0085 and U+200B. An escaped backslash
  // before s or S stays a literal.
  const Case cases[] = {
      {"^\\s+$", "\t\u00A0\u1680\u2000\u200A\u2028\u202F\u3000\uFEFF", true},
      {"^\\s+$", "\u0085", false},  // Unicode white space, not ECMAScript's
      {"^\\s+$", "\u200B", false},
      {"^[^\\s<]+$", "a\u2029b", false},  // inside a negated class
      {"^[^\\s<]+$", "a\u0085b", true},
      {"^\\S+$", "a\u3000b", false},
      {"^\\S+$", "a\u0085b", true},
      {"^a\\\\s$", "a\\s", true},  // an escaped backslash before s is no class
      {"^\\\\S$", "\\S", true},
  };
  for (const Case& c : cases) EXPECT_EQ(text::Regex(c.pattern).contains(c.subject), c.matches) << c.pattern;
  // Caseless patterns keep s and k to their ASCII forms (no long s, no Kelvin sign).
  EXPECT_TRUE(text::Regex("^sk\\s$", {.caseless = true}).contains("SK "));
  EXPECT_FALSE(text::Regex("^sk$", {.caseless = true}).contains("\u017F\u212A"));
}

TEST(MailTextSupport, TrimAndRepair) {
  EXPECT_EQ(text::trim("\xC2\xA0\u3000 x y\t\u2028\xEF\xBB\xBF"), "x y");
  // Trimming stops at an invalid byte and keeps it.
  EXPECT_EQ(text::trim("\xFF "), "\xFF");
  // The truncated two-byte sequence becomes one U+FFFD, and the "(" after it survives.
  EXPECT_EQ(text::toValidUtf8("a\xC3(b"), "a\xEF\xBF\xBD(b");
  // A ZWJ family sequence is one grapheme.
  EXPECT_EQ(text::leadingGraphemes("👩‍👩‍👧x", 1), "👩‍👩‍👧");
  // Runs of separators split once, and a trailing separator leaves an empty last field.
  EXPECT_EQ(text::split(text::Regex("[._]+"), "a..b_"), (std::vector<std::string>{"a", "b", ""}));
}

}  // namespace
}  // namespace velmorin

namespace velmorin {
namespace {

TEST(MailTextSupport, LowerCaseAgreesWithFullMappingForEveryCharacter) {
  // ICU's root-locale lowercase is the reference, so results follow no language's special rules.
  auto icuLower = [](const std::string& s) {
    std::string out;
    icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
  };
  // Every cased character lies below U+20000.
  for (UChar32 c = 0; c <= 0x1FFFF; ++c) {
    // Surrogate code points cannot be encoded as UTF-8 characters, so they are skipped.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string one;
    icu::UnicodeString(c).toUTF8String(one);
    // Letters on both sides give each character context, as full mapping depends on neighbours (a
    // final sigma is one case).
    const std::string sample = "A" + one + "b";
    ASSERT_EQ(text::toLower(sample), icuLower(sample)) << std::hex << c;
  }
  // Greek final sigma at word and text end, dotted capital I, and a stray byte that ICU reads as
  // U+FFFD must all come out as ICU lowercases them.
  for (const char* s : {"ΟΔΟΣ ΟΔΟΣ.", "İstanbul", "ΣΑΣ",
                        "\xFF"
                        "ABC"})
    EXPECT_EQ(text::toLower(s), icuLower(s)) << s;
}

}  // namespace
}  // namespace velmorin
