/*
 * Checks the built-in text table and its lookup. appTextKeys lists the keys, kAppLanguages the
 * columns, and appText(language, key, values) maps a locale string to a column, falls back to
 * English for languages without one, and gives empty text for unknown keys. It fills {name}
 * placeholders from the given pairs in order. placeholdersOf and split let the tests compare
 * placeholder names across columns and break comma-separated data rows apart. kSystemLanguage
 * serves as a fingerprint that shows which column a lookup actually used.
 */
#include "core/app_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin {
namespace {

// Every "{name}" in a text, as a multiset so a dropped duplicate is noticed too.
std::multiset<std::string> placeholdersOf(std::string_view text) {
  std::multiset<std::string> names;
  std::size_t open = text.find('{');
  while (open != std::string_view::npos) {
    // Searching for either brace means a second '{' before any '}' restarts the name there: in
    // "{a{b}" the name is b, not "a{b".
    const std::size_t close = text.find_first_of("{}", open + 1);
    // A brace that is never closed ends the scan without adding a name.
    if (close == std::string_view::npos) break;
    // An empty pair "{}" adds an empty name.
    if (text[close] == '}') names.insert(std::string(text.substr(open + 1, close - open - 1)));
    // Searching again from close skips past the name just taken; when close was a '{', the search
    // finds that same brace and restarts the name there.
    open = text.find('{', close);
  }
  return names;
}

// Keeps empty pieces: "a,,b" gives three parts and an empty text gives one empty part, so a
// doubled or trailing comma in a data row shows up.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The system-language label of every language, all distinct: a handy marker of which column a
// lookup used.
const std::map<std::string_view, std::string> kSystemLanguage = {
    {"en", "System language"},   {"ru", "Системный язык"}, {"es", "Idioma del sistema"}, {"fr", "Langue du système"},
    {"pt", "Idioma do sistema"}, {"zh", "系统语言"},       {"hi", "सिस्टम भाषा"},         {"bn", "সিস্টেম ভাষা"},
    {"id", "Bahasa sistem"},     {"et", "Süsteemi keel"},  {"ar", "لغة النظام"},
};

TEST(AppTextTable, HoldsEveryKeyOnceInLowerCamelCase) {
  const auto& keys = appTextKeys();
  // The exact figure makes any added or removed key fail here until the count is updated.
  EXPECT_EQ(keys.size(), 238u);
  // A set of the keys is smaller than the list exactly when some key repeats.
  EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size()) << "duplicate key";
  ASSERT_FALSE(keys.empty());
  // The first and last keys pin the order of the table.
  EXPECT_EQ(keys.front(), "attachFiles");
  EXPECT_EQ(keys.back(), "savedMailStopped");
  for (const std::string_view key : keys) {
    ASSERT_FALSE(key.empty());
    // Keys start with a lowercase ASCII letter and contain only ASCII letters and digits, with no
    // separators or spaces.
    EXPECT_TRUE(key.front() >= 'a' && key.front() <= 'z') << key;
    for (const char c : key) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << key;
    }
  }
}

TEST(AppTextTable, EveryKeyHasATextInEveryLanguage) {
  for (const std::string_view key : appTextKeys()) {
    for (const std::string_view language : kAppLanguages) {
      const std::string text = appText(language, key);
      EXPECT_FALSE(text.empty()) << key << " / " << language;
      // find_first_not_of returns 0 only when the first character is not a space, tab or newline.
      EXPECT_EQ(text.find_first_not_of(" \t\n"), 0u) << key << " / " << language << " starts with a space";
      // Only a trailing space is checked; other trailing whitespace passes.
      EXPECT_NE(text.back(), ' ') << key << " / " << language << " ends with a space";
    }
  }
}

TEST(AppTextTable, EnglishPlaceholdersAreTheDocumentedOnes) {
  // Keys absent from this map must have no placeholders at all, and the multiset also catches a
  // name that is repeated or lost within one text.
  const std::map<std::string_view, std::multiset<std::string>> expected = {
      {"codeSent", {"email"}},
      {"version", {"version", "build"}},
      {"rateLimit", {"minutes"}},
      {"resendIn", {"seconds"}},
      {"deleteSynced", {"email"}},
      {"autoConfigured", {"name"}},
      {"passwordStep1", {"name"}},
      {"openProviderSettings", {"name"}},
      {"mailboxAdded", {"email"}},
      {"weekTrend", {"value"}},
      {"readShare", {"value"}},
      {"peakTime", {"day", "hour"}},
      {"insightShare", {"value", "category"}},
      {"insightUnread", {"category", "value"}},
      {"insightPeak", {"day", "hour"}},
      {"linksShortened", {"count"}},
      {"messageCount", {"count"}},
      {"newMessagesNotice", {"count"}},
      {"nameList", {"first", "second"}},
      {"localTestService", {"url"}},
      {"actionFailed", {"error"}},
      {"searchingOlderMessages", {"loaded"}},
      {"mailtoBccLeftOut", {"addresses"}},
  };
  for (const std::string_view key : appTextKeys()) {
    const auto found = expected.find(key);
    // The empty multiset stands for every key outside the map.
    const std::multiset<std::string> none;
    EXPECT_EQ(placeholdersOf(appText("en", key)), found == expected.end() ? none : found->second) << key;
  }
}

TEST(AppTextTable, EveryLanguageKeepsTheEnglishPlaceholders) {
  for (const std::string_view key : appTextKeys()) {
    // English is the reference: each column must hold the same names the same number of times, in
    // any order.
    const auto english = placeholdersOf(appText("en", key));
    for (const std::string_view language : kAppLanguages) {
      EXPECT_EQ(placeholdersOf(appText(language, key)), english) << key << " / " << language;
    }
  }
}

TEST(AppTextTable, ProductNameStaysUntranslated) {
  int withName = 0;
  for (const std::string_view key : appTextKeys()) {
    // Only keys whose English text contains the product name are checked in every column.
    if (appText("en", key).find("Velmorin") == std::string::npos) continue;
    ++withName;
    for (const std::string_view language : kAppLanguages) {
      EXPECT_NE(appText(language, key).find("Velmorin"), std::string::npos) << key << " / " << language;
    }
  }
  // Without this check, a change to the name would leave the loop checking nothing and still
  // passing.
  EXPECT_GT(withName, 0);
}

TEST(AppTextTable, EnglishTextsKeepTheirTypography) {
  // The English texts use typographic characters such as the ellipsis, curly quotes, dashes, the
  // middle dot and arrows, which must not turn into ASCII look-alikes. The last two cases pin
  // wording that differs from the key name.
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"connecting", "Connecting…"},
      {"thanksReview", "Thanks, I’ll review it"},
      {"sortSender", "Sender A–Z"},
      {"mailboxAdded", "{email} connected — the first sync is starting."},
      {"passwordStep3", "Create an app password named “Velmorin” and paste it below."},
      {"shortcutsHint", "↑ ↓ navigate · U read/unread · / search · R refresh"},
      {"categoryAttachments", "Files"},
      {"email", "EMAIL ADDRESS"},
  };
  for (const auto& [key, text] : cases) EXPECT_EQ(appText("en", key), text) << key;
}

TEST(AppTextTable, DataRowsAreTheFixedOnesInEveryLanguage) {
  // weekdaysShort is data rather than prose: seven comma-separated names per column, starting with
  // Monday as in English.
  const std::map<std::string_view, std::string> weekdays = {
      {"en", "Mon,Tue,Wed,Thu,Fri,Sat,Sun"},
      {"ru", "Пн,Вт,Ср,Чт,Пт,Сб,Вс"},
      {"es", "lun,mar,mié,jue,vie,sáb,dom"},
      {"fr", "lun,mar,mer,jeu,ven,sam,dim"},
      {"pt", "seg,ter,qua,qui,sex,sáb,dom"},
      {"zh", "周一,周二,周三,周四,周五,周六,周日"},
      {"hi", "सोम,मंगल,बुध,गुरु,शुक्र,शनि,रवि"},
      {"bn", "সোম,মঙ্গল,বুধ,বৃহঃ,শুক্র,শনি,রবি"},
      {"id", "Sen,Sel,Rab,Kam,Jum,Sab,Min"},
      {"et", "E,T,K,N,R,L,P"},
      {"ar", "الإثنين,الثلاثاء,الأربعاء,الخميس,الجمعة,السبت,الأحد"},
  };
  for (const std::string_view language : kAppLanguages) {
    const std::string row = appText(language, "weekdaysShort");
    EXPECT_EQ(row, weekdays.at(language)) << language;
    const auto names = split(row, ',');
    EXPECT_EQ(names.size(), 7u) << language;
    // Seven distinct names rule out a day copied twice into the row.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 7u) << language;
    for (const std::string& name : names) EXPECT_FALSE(name.empty()) << language;
    // Each column's systemLanguage must match kSystemLanguage, which the locale tests below use to
    // tell the columns apart.
    EXPECT_EQ(appText(language, "systemLanguage"), kSystemLanguage.at(language)) << language;
  }
}

TEST(AppTextLocale, CanonicalLanguageDropsRegionScriptEncodingAndModifier) {
  // Only the lowercased language part is kept, cut at '_', '-', '.' or '@'. The old codes in and
  // iw become id and he, languages without a column such as de or sr are still returned, C becomes
  // c, and an empty locale stays empty.
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"en", "en"},    {"pt_BR.UTF-8", "pt"}, {"zh-Hant-TW", "zh"},  {"zh_TW", "zh"},
      {"in", "id"},    {"in_ID", "id"},       {"id_ID.UTF-8", "id"}, {"de_DE@euro", "de"},
      {"RU_ru", "ru"}, {"sr@latin", "sr"},    {"C.UTF-8", "c"},      {"", ""},
      {"iw_IL", "he"}, {"ar-EG", "ar"},
  };
  for (const auto& [locale, code] : cases) EXPECT_EQ(canonicalLanguage(locale), code) << locale;
}

TEST(AppTextLocale, LocaleChoosesTheColumnAndUnknownLanguagesFallBackToEnglish) {
  // Region, script and encoding suffixes all select the base column. A language without a column,
  // an empty locale, C, POSIX or a whole word like english all land on English.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"id", "id"},         {"in", "id"},          {"in_ID", "id"},
      {"de", "en"},         {"de_DE.UTF-8", "en"}, {"zh_TW", "zh"},
      {"zh-Hant-TW", "zh"}, {"zh_CN.UTF-8", "zh"}, {"pt_BR.UTF-8", "pt"},
      {"ru_RU", "ru"},      {"et_EE", "et"},       {"ar_SA", "ar"},
      {"", "en"},           {"C", "en"},           {"POSIX", "en"},
      {"english", "en"},
  };
  for (const auto& [locale, language] : cases) {
    EXPECT_EQ(appText(locale, "systemLanguage"), kSystemLanguage.at(language)) << locale;
  }
  // The whole column follows, not just one row.
  for (const std::string_view key : appTextKeys()) {
    EXPECT_EQ(appText("in", key), appText("id", key)) << key;
    // de has no column, so every key must read exactly as in English.
    EXPECT_EQ(appText("de", key), appText("en", key)) << key;
    EXPECT_EQ(appText("zh-Hant-TW", key), appText("zh", key)) << key;
  }
}

TEST(AppTextValues, FillsNamedPlaceholders) {
  // Values are keyed by the placeholder name without braces, and the same pair fills the English
  // and the Russian texts.
  EXPECT_EQ(appText("en", "rateLimit", {{"minutes", "15"}}), "Too many attempts. Try again in 15 min.");
  EXPECT_EQ(appText("ru", "rateLimit", {{"minutes", "15"}}), "Слишком много попыток. Повторите через 15 мин.");
  EXPECT_EQ(appText("en", "version", {{"version", "1.4.0"}, {"build", "27"}}), "Version 1.4.0 · build 27");
  EXPECT_EQ(appText("en", "codeSent", {{"email", "a@b.example"}}),
            "Code sent to a@b.example. Check your inbox and spam folder.");
}

TEST(AppTextValues, PlaceholdersWithoutAValueKeepTheirBraces) {
  // A missing value, a name in another case or with extra spaces, or a different name leaves the
  // placeholder untouched. A value for a text without placeholders changes nothing.
  EXPECT_EQ(appText("en", "version", {{"version", "2.1"}}), "Version 2.1 · build {build}");
  EXPECT_EQ(appText("en", "peakTime"), "Peak: {day}, {hour}");
  EXPECT_EQ(appText("en", "peakTime", {{"Day", "Mon"}, {"day ", "Mon"}, {"weekday", "Mon"}}), "Peak: {day}, {hour}");
  EXPECT_EQ(appText("en", "cancel", {{"cancel", "x"}}), "Cancel");
}

TEST(AppTextValues, UnknownKeysGiveEmptyTextInEveryLanguage) {
  for (const std::string_view language : kAppLanguages) {
    // Keys match exactly: a change of case, an empty key, or a key that merely looks like a
    // placeholder all give empty text, even when values are passed.
    EXPECT_EQ(appText(language, "noSuchKey"), "") << language;
    EXPECT_EQ(appText(language, "Cancel"), "") << language;
    EXPECT_EQ(appText(language, ""), "") << language;
    EXPECT_EQ(appText(language, "{count}", {{"count", "3"}}), "") << language;
  }
  // A language without a column falls back to English and still finds nothing for an unknown key.
  EXPECT_EQ(appText("de", "noSuchKey"), "");
}

TEST(AppTextValues, ReplacementIsLiteralInOrderAndEveryOccurrence) {
  // The first value inserts a second {hour}; the later entry then replaces both.
  EXPECT_EQ(appText("en", "peakTime", {{"day", "{hour}"}, {"hour", "9"}}), "Peak: 9, 9");
  // In the other order the inserted text comes after its entry was applied and stays.
  EXPECT_EQ(appText("en", "peakTime", {{"hour", "9"}, {"day", "{hour}"}}), "Peak: {hour}, 9");
  // A value holding its own placeholder is inserted once, not expanded again.
  EXPECT_EQ(appText("en", "peakTime", {{"day", "{day}{day}"}, {"hour", "9"}}), "Peak: {day}{day}, 9");
  // The first of two entries with the same name wins: the second finds nothing left.
  EXPECT_EQ(appText("en", "messageCount", {{"count", "3"}, {"count", "4"}}), "3 messages");
  // No escaping and no number formatting.
  EXPECT_EQ(appText("en", "messageCount", {{"count", "$1 \\n <b>&amp; 1000000"}}), "$1 \\n <b>&amp; 1000000 messages");
  // An empty value still replaces its placeholder, which leaves the leading space.
  EXPECT_EQ(appText("en", "messageCount", {{"count", ""}}), " messages");
  // The Arabic text puts the number first, and the digits pass through unchanged.
  EXPECT_EQ(appText("ar", "messageCount", {{"count", "12"}}), "12 رسالة");
  // A literal percent sign right after a placeholder stays as plain text.
  EXPECT_EQ(appText("en", "insightShare", {{"value", "40"}, {"category", "Finance"}}), "40% of your inbox is Finance.");
}

}  // namespace
}  // namespace velmorin
