// Counted texts in the plural form of each language: "1 message" but "2 messages", Russian
// one/few/many, the six Arabic forms, and the same choice through appText with a number.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_text.h"

namespace velmorin {
namespace {

constexpr std::string_view kCountedKeys[] = {"messageCount", "linksShortened", "rateLimit", "resendIn",
                                             "newMessagesNotice"};

TEST(PluralTexts, MessageCountInTheFormOfEachNumber) {
  struct Case {
    const char* language;
    long long count;
    const char* text;
  };
  const Case cases[] = {
      {"en", 0, "0 messages"},
      {"en", 1, "1 message"},
      {"en", 2, "2 messages"},
      {"en", 21, "21 messages"},
      {"en", -2, "-2 messages"},
      {"ru", 1, "1 письмо"},
      {"ru", 2, "2 письма"},
      {"ru", 5, "5 писем"},
      {"ru", 11, "11 писем"},
      {"ru", 12, "12 писем"},
      {"ru", 21, "21 письмо"},
      {"ru", 22, "22 письма"},
      {"ru", 111, "111 писем"},
      {"ru", 0, "0 писем"},
      {"es", 1, "1 mensaje"},
      {"es", 2, "2 mensajes"},
      {"es", 1000000, "1000000 de mensajes"},
      {"fr", 0, "0 message"},
      {"fr", 1, "1 message"},
      {"fr", 2, "2 messages"},
      {"pt", 1, "1 mensagem"},
      {"pt", 3, "3 mensagens"},
      {"et", 1, "1 kiri"},
      {"et", 7, "7 kirja"},
      {"zh", 1, "1 封邮件"},
      {"id", 1, "1 pesan"},
      {"hi", 1, "1 संदेश"},
      {"bn", 1, "1টি বার্তা"},
      {"ar", 0, "لا توجد رسائل"},
      {"ar", 1, "رسالة واحدة"},
      {"ar", 2, "رسالتان"},
      {"ar", 3, "3 رسائل"},
      {"ar", 10, "10 رسائل"},
      {"ar", 11, "11 رسالة"},
      {"ar", 99, "99 رسالة"},
      {"ar", 100, "100 رسالة"},
      {"ar", 103, "103 رسائل"},
      {"de", 1, "1 message"},  // not one of the eleven: English
  };
  for (const Case& c : cases) {
    EXPECT_EQ(appCountText(c.language, "messageCount", c.count), c.text) << c.language << " " << c.count;
  }
}

TEST(PluralTexts, OtherCountedTexts) {
  EXPECT_EQ(appCountText("en", "linksShortened", 1), "1 long tracking link shortened");
  EXPECT_EQ(appCountText("en", "linksShortened", 3), "3 long tracking links shortened");
  EXPECT_EQ(appCountText("ru", "linksShortened", 3), "Сокращены 3 длинные ссылки с отслеживанием");
  EXPECT_EQ(appCountText("en", "rateLimit", 1), "Too many attempts. Try again in 1 min.");
  EXPECT_EQ(appCountText("ar", "rateLimit", 2), "محاولات كثيرة جدًا. حاول مرة أخرى بعد دقيقتين.");
  EXPECT_EQ(appCountText("ar", "rateLimit", 15), appText("ar", "rateLimit", {{"minutes", "15"}}));
  EXPECT_EQ(appCountText("en", "resendIn", 1), "Send again in 1s");
  // Keys that count nothing read as appText; further values are filled in too.
  EXPECT_EQ(appCountText("en", "retry", 1), "Retry");
  EXPECT_EQ(appCountText("en", "messageCount", LLONG_MAX), std::to_string(LLONG_MAX) + " messages");
}

// Callers that pass the number as a value get the same form: the count placeholder chooses it
// when it holds a plain decimal number, and anything else keeps the table's text.
TEST(PluralTexts, AppTextChoosesTheFormFromADecimalCount) {
  EXPECT_EQ(appText("en", "messageCount", {{"count", "1"}}), "1 message");
  EXPECT_EQ(appText("ru", "messageCount", {{"count", "24"}}), "24 письма");
  EXPECT_EQ(appText("ar", "rateLimit", {{"minutes", "1"}}), "محاولات كثيرة جدًا. حاول مرة أخرى بعد دقيقة واحدة.");
  EXPECT_EQ(appText("en", "messageCount", {{"count", "1.5"}}), "1.5 messages");
  EXPECT_EQ(appText("en", "messageCount", {{"count", "+1"}}), "+1 messages");
  EXPECT_EQ(appText("en", "messageCount", {{"count", " 1"}}), " 1 messages");
  EXPECT_EQ(appText("en", "messageCount", {{"count", "99999999999999999999999"}}), "99999999999999999999999 messages");
  EXPECT_EQ(appText("en", "messageCount"), "{count} messages") << "no value: the placeholder stays";
  EXPECT_EQ(appText("en", "messageCount", {{"other", "1"}}), "{count} messages");
}

TEST(PluralTexts, CategoriesFollowTheLanguageRules) {
  EXPECT_EQ(pluralCategory("en", 1), "one");
  EXPECT_EQ(pluralCategory("en", 0), "other");
  EXPECT_EQ(pluralCategory("ru_RU.UTF-8", 3), "few");
  EXPECT_EQ(pluralCategory("ru", 14), "many");
  EXPECT_EQ(pluralCategory("fr", 0), "one");
  EXPECT_EQ(pluralCategory("zh", 1), "other");
  EXPECT_EQ(pluralCategory("ar", 0), "zero");
  EXPECT_EQ(pluralCategory("ar", 2), "two");
  EXPECT_EQ(pluralCategory("ar", 1005), "few");
  EXPECT_EQ(pluralCategory("xx", 1), "one") << "unknown languages count as English";
  EXPECT_EQ(countPlaceholder("messageCount"), "count");
  EXPECT_EQ(countPlaceholder("rateLimit"), "minutes");
  EXPECT_EQ(countPlaceholder("resendIn"), "seconds");
  EXPECT_EQ(countPlaceholder("retry"), "");
}

// Every form of every counted text in every language, for numbers that reach every category:
// never empty, every placeholder filled, and the number itself shown unless the language says
// it in words (zero, one, two).
TEST(PluralTexts, EveryFormIsCompleteInEveryLanguage) {
  std::vector<long long> numbers;
  for (long long n = 0; n <= 220; ++n) numbers.push_back(n);
  for (long long n : {1000LL, 1001LL, 1000000LL, 2000000LL}) numbers.push_back(n);
  for (const std::string_view key : kCountedKeys) {
    ASSERT_FALSE(countPlaceholder(key).empty()) << key;
    for (const std::string_view language : kAppLanguages) {
      std::set<std::string_view> seen;
      for (const long long n : numbers) {
        const std::string text = appCountText(language, key, n);
        const std::string_view category = pluralCategory(language, n);
        seen.insert(category);
        ASSERT_FALSE(text.empty()) << key << " " << language << " " << n;
        EXPECT_EQ(text.find('{'), std::string::npos) << key << " " << language << " " << n << ": " << text;
        if (category != "zero" && category != "one" && category != "two") {
          EXPECT_NE(text.find(std::to_string(n)), std::string::npos)
              << key << " " << language << " " << n << ": " << text;
        }
      }
      if (language == "ar") {
        EXPECT_EQ(seen.size(), 6u) << "Arabic reaches all six forms";
      }
      if (language == "ru") {
        EXPECT_EQ(seen, (std::set<std::string_view>{"one", "few", "many"}));
      }
    }
  }
}

// The number taken out, the words of each form differ where the language's grammar does.
TEST(PluralTexts, RussianAndArabicMessageCountsHaveDistinctWords) {
  const auto words = [](std::string_view language, long long n) {
    std::string text = appCountText(language, "messageCount", n);
    const std::string digits = std::to_string(n);
    if (const auto at = text.find(digits); at != std::string::npos) text.erase(at, digits.size());
    return text;
  };
  EXPECT_EQ((std::set<std::string>{words("ru", 1), words("ru", 2), words("ru", 5)}).size(), 3u);
  std::set<std::string> arabic;
  for (long long n : {0, 1, 2, 3, 11, 100}) arabic.insert(words("ar", n));
  EXPECT_EQ(arabic.size(), 5u) << "many and other share a word; zero, one, two and few differ";
}

}  // namespace
}  // namespace velmorin
