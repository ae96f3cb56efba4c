#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/mail_intelligence_extraction.h"
#include "features/mail/reading_pane_state.h"

namespace velmorin {
namespace {

struct CodeCase {
  std::string subject;
  std::string body;
  std::optional<std::string> expected;
};

TEST(ExtractVerificationCode, Cases) {
  const std::string filler(700, 'x');
  const CodeCase cases[] = {
      {"Your code", "Use 482913 to sign in.", "482913"},
      {"Welcome", "Use 482913 to sign in.", std::nullopt},  // no context word anywhere
      {"", "Код подтверждения: 482 913", "482 913"},
      {"", "КОД ПОДТВЕРЖДЕНИЯ: 482913", "482913"},  // Cyrillic folds in any case
      {"", "ПАРОЛЬ 7731", "7731"},
      {"", "Your PIN: 123-456", "123-456"},
      {"", "passcode 2024 then 5512", "5512"},  // a year is skipped
      {"", "code 2100", "2100"},                // 2100 is no year
      {"", "code 1999", std::nullopt},
      {"", "code 123456789", std::nullopt},      // nine digits: no candidate
      {"", "code costs 1234.56", std::nullopt},  // a decimal price
      {"", "code abc123456", std::nullopt},      // glued to letters
      {"", "code +7-912-345", std::nullopt},     // preceded by a hyphen
      {"", "code 12/34/5678 or 5678/", std::nullopt},
      {"", "code 1234567", "1234567"},  // seven digits through \d{4,8}
      {"",
       "code 482\xC2\xA0"
       "913",
       std::nullopt},                                               // a no-break space is no separator
      {"", "code \xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7", std::nullopt},  // Arabic-Indic digits are not \d
      {"",
       "code \xE2\x80\x8B"
       "4821",
       "4821"},
      {"",
       "\xC5\xBF"
       "ecurity 4821",
       std::nullopt},  // U+017F does not fold to s
      {"", "SECURITY 4821", "4821"},
      {"", "code. 1234.", "1234"},  // a trailing dot without a digit is fine
      // Far from the first context word, but inside the first 600 characters.
      {"code", std::string(300, 'y') + " 9876", "9876"},
      // Beyond 600 characters only the window of the first context word counts.
      {"code", filler + " code 9876", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractVerificationCode(c.subject, c.body), c.expected) << c.subject << " | " << c.body.substr(0, 60);
  }
}

TEST(ExtractVerificationCode, WindowCountsUtf16CodeUnits) {
  // 80 code units before the context word: 40 astral characters (two units each) stay inside
  // the near window only when counted as UTF-16.
  std::string before = "1234 ";
  for (int i = 0; i < 37; ++i) before += "\xF0\x9F\x98\x80";  // 74 code units
  const std::string pad(700, '.');
  // Head is the first 600 units: the code is not there, only in the near window.
  EXPECT_EQ(extractVerificationCode("", pad + before + " code"), "1234");
  std::string farther = "1234 ";
  for (int i = 0; i < 40; ++i) farther += "\xF0\x9F\x98\x80";  // 80 code units
  EXPECT_EQ(extractVerificationCode("", pad + farther + " code"), std::nullopt);
}

TEST(ExtractVerificationCode, WindowEdgeCutsANumber) {
  // The near window is searched on its own: a number cut by its start no longer has the digit
  // before it.
  const std::string pad(700, '.');
  EXPECT_EQ(extractVerificationCode("", pad + "123456789" + std::string(76, ' ') + "code"), "6789");
}

struct AmountCase {
  std::string subject;
  std::string body;
  std::optional<std::string> expected;
};

TEST(ExtractAmount, Cases) {
  const AmountCase cases[] = {
      {"", "Total: $ 1 500.50 due", "$ 1 500.50"},
      {"", "К оплате 1 200 руб. до 5 мая", "1 200 руб."},
      {"", "Paid 1 200\n300 RUB today", "1 200 300 RUB"},
      {"", "Total $1,234.56", "$1,23"},
      {"", "Paid 99,90 €", "99,90 €"},
      {"", "Price us$12", "us$12"},
      {"", "Price 15 usd", "15 usd"},
      {"", "15\xC2\xA0\xE2\x82\xBD", "15 \xE2\x82\xBD"},  // no-break space inside
      {"Invoice 42", "total 7 EUR", "7 EUR"},             // a word ends the number
      {"", "nothing here", std::nullopt},
      {"",
       "\xC2\xA3"
       "5",
       "\xC2\xA3"
       "5"},
      {"", "5 \xC5\xBF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extractAmount(c.subject, c.body), c.expected) << c.body;
}

TEST(ExtractAmount, LongDigitRunWithoutCurrencyIsNoMatch) {
  std::string body;
  for (int i = 0; i < 100000; ++i) body += "1 ";
  EXPECT_EQ(extractAmount("", body), std::nullopt);
  EXPECT_EQ(extractAmount("", body + "$"), std::string(body.substr(0, body.size() - 1)) + " $");
}

// Long runs that a backtracking search would retry from every position: each finds the one
// value at the far end (or nothing) with the exact result.
TEST(Extraction, LongHostileRunsKeepExactResults) {
  const auto repeated = [](std::string_view unit) {
    std::string out;
    while (out.size() < 256 * 1024) out.append(unit);
    return out;
  };
  EXPECT_EQ(extractVerificationCode("Your code", repeated("1")), std::nullopt);        // one run, too long
  EXPECT_EQ(extractVerificationCode("", repeated("code ") + "482913"), std::nullopt);  // beyond every window
  EXPECT_EQ(extractVerificationCode("", repeated("code ") + "\n"), std::nullopt);
  EXPECT_EQ(extractAmount("", repeated("$") + "5"), "$5");
  EXPECT_EQ(extractAmount("", repeated("US$ ")), std::nullopt);
  EXPECT_EQ(extractAmount("", repeated("1.") + " EUR"), std::nullopt);  // "." needs a digit after it
  EXPECT_EQ(extractAmount("", repeated("1.") + "5 EUR"), "1.5 EUR");
  EXPECT_EQ(extractLinks(repeated("https:/")).size(), 0u);
  const auto links = extractLinks(repeated("http://a.example/x ") + "http://b.example/");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[1].toString(), "http://b.example/");
}

TEST(ExtractLinks, DistinctInOrder) {
  const auto links = extractLinks(
      "See https://a.example/x. Then http://b.example/y, (https://a.example/x) and https://a.example/x!\n"
      "HTTPS://C.example/Z?q=1] <http://d.example/\"q\"> http:// https://[bad");
  std::vector<std::string> texts;
  for (const auto& link : links) texts.push_back(link.toString());
  EXPECT_EQ(texts, (std::vector<std::string>{"https://a.example/x", "http://b.example/y", "https://c.example/Z?q=1",
                                             "http://d.example/"}));
}

TEST(CountLongLinks, EightyIsNotLong) {
  const std::string base = "https://example.com/";  // 20 characters
  const std::string link80 = base + std::string(60, 'a');
  const std::string link81 = base + std::string(61, 'a');
  EXPECT_EQ(countLongLinks(link80), 0u);
  EXPECT_EQ(countLongLinks(link81), 1u);
  EXPECT_EQ(countLongLinks(link80 + " " + link81 + " " + link81 + "."), 1u);
  // Written back percent-encoded: 58 characters of Cyrillic path become far longer.
  EXPECT_EQ(countLongLinks(base + "путь"), 0u);
  EXPECT_EQ(countLongLinks(base + std::string(40, 'a') + "путь"), 1u);
}

std::vector<std::string> describe(const std::vector<LinkifiedSegment>& segments) {
  std::vector<std::string> out;
  for (const auto& s : segments) out.push_back(s.isLink() ? "[" + s.link->toString() + "]" : s.text);
  return out;
}

TEST(LinkifiedBody, Segments) {
  using V = std::vector<std::string>;
  EXPECT_EQ(describe(linkifiedBody("see <https://a.example/x> now")), (V{"see ", "[https://a.example/x]", " now"}));
  EXPECT_EQ(describe(linkifiedBody("(https://a.example/x)")), (V{"(", "[https://a.example/x]", ")"}));
  EXPECT_EQ(describe(linkifiedBody("Go to https://a.example.")), (V{"Go to ", "[https://a.example]", "."}));
  EXPECT_EQ(describe(linkifiedBody("mail MAILTO:Me@Example.com!")), (V{"mail ", "[mailto:Me@Example.com]", "!"}));
  EXPECT_EQ(describe(linkifiedBody("bad http:/x and <http://> ok")), (V{"bad http:/x and <http://> ok"}));
  EXPECT_EQ(describe(linkifiedBody("a\xC2\xA0http://a.example\xC2\xA0"
                                   "b")),
            (V{"a\xC2\xA0", "[http://a.example]",
               "\xC2\xA0"
               "b"}));
  EXPECT_EQ(describe(linkifiedBody("https://a.example/x\"y")), (V{"[https://a.example/x]", "\"y"}));
  EXPECT_EQ(describe(linkifiedBody("http://a:b/")), (V{"http://a:b/"}));
  EXPECT_TRUE(linkifiedBody("").empty());
}

}  // namespace
}  // namespace velmorin
