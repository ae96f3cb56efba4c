// The core's own Unicode code (UTF-8 repair, root case mapping, grapheme clusters) and plural
// rules give what ICU gives: every code point for the case mappings, each code point where a
// break property changes in contexts that tell the break classes apart, every pair and triple
// of break classes, real text, crafted and random input, and the plural category of counts up
// to the limits of a double.
#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_text.h"
#include "core/text/unicode.h"

namespace velmorin {
namespace {

std::string utf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size() * 4);
  for (const char32_t c : text) text::appendUtf8(out, c);
  return out;
}

// ICU's repair: each ill-formed sequence as U8_NEXT reads it becomes one U+FFFD.
std::string icuRepair(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::string out;
  int32_t copied = 0;  // text before this is in `out`
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out.append(text.substr(static_cast<std::size_t>(copied), static_cast<std::size_t>(start - copied)));
      out += "\xEF\xBF\xBD";
      copied = i;
    }
  }
  out.append(text.substr(static_cast<std::size_t>(copied)));
  return out;
}

using CaseMapping = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string icuCase(CaseMapping mapping, std::string_view text) {
  static const std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> caseMap = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, decltype(&ucasemap_close)>(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status),
                                                                &ucasemap_close);
  }();
  const std::string valid = icuRepair(text);
  std::string out(valid.size() * 3 + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = mapping(caseMap.get(), out.data(), static_cast<int32_t>(out.size()), valid.data(),
                                 static_cast<int32_t>(valid.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// ICU's root character break iterator on `text`: the first n clusters for n = 1, 2, ... up to
// one past the last cluster.
std::vector<std::string> icuLeadingGraphemes(const std::string& text) {
  static const std::unique_ptr<icu::BreakIterator> breaker = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    EXPECT_TRUE(U_SUCCESS(status));
    return created;
  }();
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  breaker->setText(unicode);
  std::vector<std::string> prefixes;
  for (int32_t end = breaker->next();; end = breaker->next()) {
    const bool done = end == icu::BreakIterator::DONE;
    std::string prefix;
    unicode.tempSubString(0, done ? unicode.length() : end).toUTF8String(prefix);
    prefixes.push_back(prefix);
    if (done) break;
  }
  breaker->setText(icu::UnicodeString());
  return prefixes;
}

// Empty when leadingGraphemes agrees with ICU on every prefix of `text`; else what differs.
std::string graphemeMismatch(const std::string& text) {
  const std::vector<std::string> expected = icuLeadingGraphemes(text);
  for (std::size_t n = 1; n <= expected.size(); ++n) {
    const std::string actual = text::leadingGraphemes(text, n);
    if (actual != expected[n - 1]) {
      std::string codes;
      for (const char16_t unit : text::toUtf16(text)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X ", static_cast<unsigned>(unit));
        codes += hex;
      }
      return "n=" + std::to_string(n) + " of [UTF-16 " + codes + "]: '" + actual + "' instead of '" + expected[n - 1] +
             "'";
    }
  }
  return {};
}

TEST(UnicodeIcuParity, Utf8RepairMatchesIcuOnCraftedAndRandomBytes) {
  // Every lead byte with every second byte, then tails that complete, truncate or break off.
  const std::string tails[] = {"", "\x80", "\x80\x80", "\xBF\xBF", "\x8F\x80\x80", "\x80(", "\xC0", "a"};
  for (int lead = 0; lead <= 0xFF; ++lead) {
    for (int second = 0; second <= 0xFF; ++second) {
      for (const std::string& tail : tails) {
        const std::string bytes = std::string{static_cast<char>(lead), static_cast<char>(second)} + tail;
        const std::string expected = icuRepair(bytes);
        ASSERT_EQ(text::toValidUtf8(bytes), expected) << lead << " " << second << " +" << tail.size();
        ASSERT_EQ(text::isValidUtf8(bytes), expected == bytes) << lead << " " << second << " +" << tail.size();
      }
    }
  }
  const char* crafted[] = {
      "\xC0\xAF",          // overlong '/'
      "\xE0\x80\xAF",      // overlong, three bytes
      "\xF0\x80\x80\xAF",  // overlong, four bytes
      "\xED\xA0\x80",      // a high surrogate
      "\xED\xBF\xBF",      // a low surrogate
      "\xF4\x90\x80\x80",  // U+110000
      "\xF7\xBF\xBF\xBF",  // past F4
      "\xF8\x88\x80\x80\x80",
      "\xE2\x82",  // truncated euro sign
      "\xE2\x82\xE2\x82\xAC",
      "\xF0\x9F\x98",  // truncated emoji
      ("a\x80\xBF"
       "b"),  // stray continuation bytes
      "\xF0\x9F\x98\x80\x80",
  };
  for (const std::string bytes : crafted) {
    EXPECT_EQ(text::toValidUtf8(bytes), icuRepair(bytes)) << bytes.size();
    EXPECT_FALSE(text::isValidUtf8(bytes));
  }
  // Random strings, weighted towards the bytes where decoding decides something.
  const unsigned char interesting[] = {'a',  0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                       0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::mt19937 random(29);
  for (int round = 0; round < 50000; ++round) {
    std::string bytes(random() % 12, '\0');
    for (char& b : bytes) {
      b = static_cast<char>(random() % 3 == 0 ? random() % 256 : interesting[random() % std::size(interesting)]);
    }
    ASSERT_EQ(text::toValidUtf8(bytes), icuRepair(bytes)) << round;
  }
}

TEST(UnicodeIcuParity, CaseMappingMatchesIcuForEveryCodePoint) {
  // Each code point X in samples that spaces (neither cased nor case-ignorable) keep apart,
  // a few hundred code points to a string.
  // Lower case: X alone before a sigma (cased before it?), between a cased letter and a sigma
  // (skipped as case-ignorable?) and after a sigma (cased after it?).
  const auto lowerSample = [](char32_t c) {
    return std::u32string{c, U'Σ', U' ', U'A', c, U'Σ', U' ', U'A', U'Σ', c, U' '};
  };
  // Upper case: X alone, and where other languages' rules would look at the neighbours (after i,
  // before a combining dot above; in Greek before an accent).
  const auto upperSample = [](char32_t c) {
    return std::u32string{c, U' ', U'i', c, U'\u0307', U' ', U'α', c, U'\u0301', U' '};
  };
  constexpr char32_t kBatch = 256;
  for (char32_t first = 0; first <= 0x10FFFF; first += kBatch) {
    std::u32string lower32;
    std::u32string upper32;
    for (char32_t c = first; c < first + kBatch; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      lower32 += lowerSample(c);
      upper32 += upperSample(c);
    }
    const std::string lower = utf8(lower32);
    const std::string upper = utf8(upper32);
    if (text::toLower(lower) == icuCase(ucasemap_utf8ToLower, lower) &&
        text::toUpper(upper) == icuCase(ucasemap_utf8ToUpper, upper)) {
      continue;
    }
    for (char32_t c = first; c < first + kBatch; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      ASSERT_EQ(text::toLower(utf8(lowerSample(c))), icuCase(ucasemap_utf8ToLower, utf8(lowerSample(c))))
          << std::hex << static_cast<unsigned>(c);
      ASSERT_EQ(text::toUpper(utf8(upperSample(c))), icuCase(ucasemap_utf8ToUpper, utf8(upperSample(c))))
          << std::hex << static_cast<unsigned>(c);
    }
    FAIL() << "from " << std::hex << static_cast<unsigned>(first);
  }
  const char* texts[] = {"ΟΔΟΣ ΟΔΟΣ.",
                         "ΣΑΣ",
                         "Σ",
                         "ΑΣ'Σ",
                         "Α\u0301Σ\u0301",
                         "İstanbul",
                         "Straße ǅ ﬁ ΐ ᾳ ŉ",
                         ("\xFF"
                          "ABC\xE2\x82Σ"),
                         "a\xCE\xA3\xC0"};
  for (const char* s : texts) {
    EXPECT_EQ(text::toLower(s), icuCase(ucasemap_utf8ToLower, s)) << s;
    EXPECT_EQ(text::toUpper(s), icuCase(ucasemap_utf8ToUpper, s)) << s;
  }
}

// One character of each class the break rules tell apart.
constexpr char32_t kBreakClasses[] = {
    U'a',          U'\r',         U'\n',         U'\u0001',             // Other, CR, LF, Control
    U'\u0301',     U'\u200C',     U'\u200D',                            // Extend (a mark, ccc 0), ZWJ
    U'\U0001F1E6', U'\U0001F1FA',                                       // regional indicators
    U'\u0600',     U'\u0903',                                           // Prepend, SpacingMark
    U'\u1100',     U'\u1161',     U'\u11A8',     U'\uAC00', U'\uAC01',  // L V T LV LVT
    U'\U0001F600', U'\u00A9',     U'\U0001F3FB',                        // Extended_Pictographic, a skin tone (Extend)
    U'\u0915',     U'\u094D',     U'\u0995',     U'\u09CD',             // Devanagari and Bengali consonants, viramas
    U'\u093F',     U'\u0A95',     U'\u0E01',     U'\u3042',             // a vowel sign, Gujarati, Thai, kana
};

TEST(UnicodeIcuParity, GraphemesMatchIcuForEveryPairAndTripleOfBreakClasses) {
  for (const char32_t a : kBreakClasses) {
    for (const char32_t b : kBreakClasses) {
      ASSERT_EQ(graphemeMismatch(utf8({a, b})), "");
      for (const char32_t c : kBreakClasses) ASSERT_EQ(graphemeMismatch(utf8({a, b, c})), "");
    }
  }
  // Every sequence of four of the classes the longer rules (conjuncts, emoji, flags) chain.
  const char32_t chained[] = {U'\u0915', U'\u094D',     U'\u0301',     U'\u200C',
                              U'\u200D', U'\U0001F600', U'\U0001F1E6', U'\u0600'};
  for (const char32_t a : chained) {
    for (const char32_t b : chained) {
      for (const char32_t c : chained) {
        for (const char32_t d : chained) ASSERT_EQ(graphemeMismatch(utf8({a, b, c, d})), "");
      }
    }
  }
}

TEST(UnicodeIcuParity, GraphemesMatchIcuWhereverABreakPropertyChanges) {
  // Contexts that tell every break class of X apart.
  const std::u32string before[] = {
      U"a",      U"\r",           U"\u1100", U"\u1161", U"\u11A8", U"\U0001F1E6", U"\U0001F600\u200D",
      U"\u0915", U"\u0915\u094D", U"\u0600"};
  const std::u32string after[] = {
      U"a", U"\n", U"\u0301", U"\u1161", U"\u11A8", U"\U0001F1E6", U"\u200D\U0001F600", U"\u094D\u0915", U"\u0915"};
  const auto signature = [](char32_t c) {
    const auto u = static_cast<UChar32>(c);
    return std::vector<int32_t>{
        u_getIntPropertyValue(u, UCHAR_GRAPHEME_CLUSTER_BREAK), u_hasBinaryProperty(u, UCHAR_EXTENDED_PICTOGRAPHIC),
        u_getIntPropertyValue(u, UCHAR_CANONICAL_COMBINING_CLASS) == 0,
        u_getIntPropertyValue(u, UCHAR_INDIC_SYLLABIC_CATEGORY), u_getIntPropertyValue(u, UCHAR_SCRIPT)};
  };
  std::vector<int32_t> previous;
  std::size_t tested = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::vector<int32_t> current = signature(c);
    const bool edge = current != previous;
    previous = std::move(current);
    // Both sides of every edge, and a sample in between.
    if (!edge && c % 1021 != 0 && !(c > 0 && signature(c + 1) != previous)) continue;
    ++tested;
    for (const std::u32string& b : before) ASSERT_EQ(graphemeMismatch(utf8(b + c + U"a")), "");
    for (const std::u32string& a : after) ASSERT_EQ(graphemeMismatch(utf8(U"a" + (c + a))), "");
  }
  EXPECT_GT(tested, 3000u);
}

TEST(UnicodeIcuParity, GraphemesMatchIcuOnTextAndRandomSequences) {
  const char* texts[] = {
      "👩‍👩‍👧‍👦 family",
      "👨🏽‍💻x",
      "🏳️‍🌈🏴‍☠️",
      "🇫🇷🇩🇪🇺",
      "🇫x🇷",
      "❤️‍🔥",
      "✌🏿️",
      "한국어 조선글",
      "\u1100\u1161\u11A8\u11A8",
      "क्षत्रिय",
      "प्रश्न",
      "हिन्दी",
      "क्‍ष",
      "ক্ষ্ম",
      "বাংলা",
      "ગુજરાતી",
      "തിരുവനന്തപുരം",
      "العَرَبِيَّة",
      "\u0600\u0661",
      "e\u0301\u0302\u20DD",
      "\r\n\r\r\n\n",
      "ถ้ำ",
      "a\u0903\u0903b",
      "\U0001F1E6\u0301\U0001F1E6",
      ("\xF0\x9F\x91\xA9\xE2\x80"
       "abc"),
      "\xC3(\u0301x",
      "\x80\x80\u0301",
  };
  for (const char* s : texts) EXPECT_EQ(graphemeMismatch(s), "") << s;
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::u32string s;
    for (std::size_t n = 1 + random() % 8; n > 0; --n) {
      if (random() % 4 == 0) {
        // Any code point of the first three planes but the surrogates.
        const auto c = static_cast<char32_t>(random() % 0x2F800);
        s += c >= 0xD800 ? c + 0x800 : c;
      } else {
        s += kBreakClasses[random() % std::size(kBreakClasses)];
      }
    }
    ASSERT_EQ(graphemeMismatch(utf8(s)), "") << round;
  }
}

TEST(UnicodeIcuParity, PluralCategoriesMatchIcuForEveryCount) {
  std::vector<long long> counts;
  for (long long n = -1000; n <= 30000; ++n) counts.push_back(n);
  // Around every hundred thousand up to three million, and around millions up to 10^15.
  for (long long base = 100000; base <= 3000000; base += 100000) {
    for (long long n = base - 150; n <= base + 150; ++n) counts.push_back(n);
  }
  for (long long base = 1000000; base <= 1000000000000000; base *= 10) {
    for (const long long factor : {1LL, 2LL, 7LL, 11LL, 100LL, 999LL}) {
      for (const long long delta : {-101LL, -1LL, 0LL, 1LL, 2LL, 11LL, 100LL, 1000LL}) {
        counts.push_back(base * factor + delta);
        counts.push_back(-(base * factor + delta));
      }
    }
  }
  // Past 2^53, where the double the rules see rounds the count, up to the extremes.
  for (int shift = 50; shift <= 62; ++shift) {
    for (long long delta = -600; delta <= 600; delta += 7) counts.push_back((1LL << shift) + delta);
  }
  for (long long delta = 0; delta <= 3000; ++delta) {
    counts.push_back(LLONG_MAX - delta);
    counts.push_back(LLONG_MIN + delta);
  }
  std::mt19937_64 random(11);
  for (int round = 0; round < 20000; ++round) counts.push_back(static_cast<long long>(random() >> (random() % 64)));
  for (const std::string_view language : kAppLanguages) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::PluralRules> rules(
        icu::PluralRules::forLocale(icu::Locale(std::string(language).c_str()), status));
    ASSERT_TRUE(U_SUCCESS(status)) << language;
    for (const long long n : counts) {
      std::string expected;
      rules->select(static_cast<double>(n)).toUTF8String(expected);
      ASSERT_EQ(pluralCategory(language, n), expected) << language << " " << n;
    }
  }
}

}  // namespace
}  // namespace velmorin
