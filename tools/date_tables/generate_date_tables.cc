// Writes the date tables of the interface languages (app/core/text/date_format.cc includes
// them): for each language, ICU's best pattern for each skeleton and the names and digits those
// patterns use. Run at build time, so the program itself needs no locale library.
//
//   generate_date_tables OUTPUT
//
// Fails, writing nothing, when a pattern uses a field the run-time formatter does not write,
// so a newer ICU with other patterns stops the build instead of giving wrong texts.

#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_text.h"
#include "core/text/date_format.h"

namespace {

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "generate_date_tables: " << message << "\n";
  std::exit(1);
}

void check(UErrorCode status, const std::string& what) {
  if (U_FAILURE(status)) fail(what + ": " + u_errorName(status));
}

// Every text once, one after another; a table entry is its offset and length.
class TextPool {
 public:
  std::string entry(const std::string& text) {
    if (text.empty()) fail("an empty name");
    std::size_t offset = pool_.find(text);
    if (offset == std::string::npos) {
      offset = pool_.size();
      pool_ += text;
    }
    if (offset + text.size() > 0xFFFF || text.size() > 0xFF) fail("the tables outgrow their 16-bit offsets");
    return "{" + std::to_string(offset) + ", " + std::to_string(text.size()) + "}";
  }

  // The pool as a C++ string literal, in lines of escaped bytes.
  std::string literal() const {
    std::string out = "\"";
    std::size_t line = 0;
    for (const char c : pool_) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' && c != '?') {
        out += c;
        ++line;
      } else {
        char octal[5];
        std::snprintf(octal, sizeof octal, "\\%03o", byte);
        out += octal;
        line += 4;
      }
      if (line >= 96) {
        out += "\"\n    \"";
        line = 0;
      }
    }
    return out + "\"";
  }

 private:
  std::string pool_;
};

std::string list(TextPool& pool, const icu::UnicodeString* names, int count, int expected, const std::string& what) {
  if (count != expected) fail(what + ": " + std::to_string(count) + " names, not " + std::to_string(expected));
  std::string out = "{{";
  for (int i = 0; i < count; ++i) out += (i ? ", " : "") + pool.entry(utf8(names[i]));
  return out + "}}";
}

// The pattern of `skeleton`, checked field by field against what the formatter writes.
std::string bestPattern(icu::DateTimePatternGenerator& generator, std::string_view language,
                        std::string_view skeleton) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString best = generator.getBestPattern(
      icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), static_cast<int32_t>(skeleton.size()))), status);
  const std::string where = std::string(language) + " \"" + std::string(skeleton) + "\"";
  check(status, where);
  const std::string pattern = utf8(best);
  if (pattern.empty()) fail(where + ": no pattern");
  std::string unwritten;
  const bool closed = velmorin::text::readDatePattern(
      pattern, [](std::string_view) {},
      [&](char letter, int width) {
        if (!velmorin::text::dateFieldWritten(letter, width)) unwritten += " " + std::string(width, letter);
      });
  if (!closed) fail(where + ": the pattern \"" + pattern + "\" leaves a quote open");
  if (!unwritten.empty()) {
    fail(where + ": the pattern \"" + pattern + "\" has fields the formatter does not write:" + unwritten +
         " (app/core/text/date_format.h, dateFieldWritten)");
  }
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: generate_date_tables OUTPUT");
  TextPool pool;
  std::string languages;
  for (const std::string_view language : velmorin::kAppLanguages) {
    if (language.size() != 2) fail("language codes are two letters: " + std::string(language));
    const icu::Locale locale(std::string(language).c_str());
    const std::string name(language);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    check(status, name + ": pattern generator");

    std::string patterns = "{{";
    for (std::size_t i = 0; i < velmorin::text::kDateSkeletons.size(); ++i) {
      const std::string pattern = bestPattern(*generator, language, velmorin::text::kDateSkeletons[i]);
      patterns += (i ? ", " : "") + pool.entry(pattern);
    }
    patterns += "}}";

    // The names a format of this locale uses: the Gregorian calendar's.
    status = U_ZERO_ERROR;
    const icu::DateFormatSymbols symbols(locale, status);
    check(status, name + ": date symbols");
    using Symbols = icu::DateFormatSymbols;
    int32_t count = 0;
    const icu::UnicodeString* names = symbols.getMonths(count, Symbols::FORMAT, Symbols::ABBREVIATED);
    const std::string months = list(pool, names, count, 12, name + " months");
    names = symbols.getMonths(count, Symbols::STANDALONE, Symbols::ABBREVIATED);
    const std::string standaloneMonths = list(pool, names, count, 12, name + " standalone months");
    // Weekdays come with an unused first entry, then Sunday to Saturday.
    names = symbols.getWeekdays(count, Symbols::FORMAT, Symbols::ABBREVIATED);
    const std::string weekdays = list(pool, names + 1, count - 1, 7, name + " weekdays");
    names = symbols.getWeekdays(count, Symbols::STANDALONE, Symbols::ABBREVIATED);
    const std::string standaloneWeekdays = list(pool, names + 1, count - 1, 7, name + " standalone weekdays");
    names = symbols.getAmPmStrings(count);
    const std::string dayPeriods = list(pool, names, count, 2, name + " day periods");

    // The digits of the locale's default numbering system, as its number formats write them.
    status = U_ZERO_ERROR;
    const icu::DecimalFormatSymbols numbers(locale, status);
    check(status, name + ": number symbols");
    std::string digits = "{{";
    for (int32_t digit = 0; digit < 10; ++digit) {
      digits += (digit ? ", " : "") + pool.entry(utf8(numbers.getConstDigitSymbol(digit)));
    }
    digits += "}}";

    languages += "    {{'" + std::string(1, language[0]) + "', '" + std::string(1, language[1]) + "'},\n     " +
                 patterns + ",\n     " + months + ",\n     " + standaloneMonths + ",\n     " + weekdays + ",\n     " +
                 standaloneWeekdays + ",\n     " + dayPeriods + ",\n     " + digits + "},\n";
  }
  std::string text = "// Generated by tools/date_tables/generate_date_tables with ICU " U_ICU_VERSION
                     ": the date patterns and names of the interface languages. Do not edit.\n\n";
  text += "constexpr char kDateText[] =\n    " + pool.literal() + ";\n\n";
  text += "constexpr std::array<DateLanguage, " + std::to_string(velmorin::kAppLanguages.size()) +
          "> kDateLanguages = {{\n" + languages + "}};\n";

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) fail(std::string("cannot write ") + argv[1]);
  return 0;
}
