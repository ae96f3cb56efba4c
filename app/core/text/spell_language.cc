/*
 * Picks an installed spell-check dictionary. The interface language is tried first, then each user
 * locale's language. For each language, a region from the user's locales comes first, then the
 * bare code, then the first installed region.
 */
#include "core/text/spell_language.h"

#include <algorithm>

namespace velmorin {

namespace {

// "en_US.UTF-8@euro" is "en_US".
std::string withoutCodeset(std::string_view locale) {
  // With neither "." nor "@", npos keeps the whole locale.
  return std::string(locale.substr(0, locale.find_first_of(".@")));
}

std::string_view languageOf(std::string_view code) { return code.substr(0, code.find('_')); }

bool has(const std::vector<std::string>& available, std::string_view code) {
  return std::find(available.begin(), available.end(), code) != available.end();
}

// The installed dictionary of a language: its region in the user's locales first, then the
// language itself, then any region of it.
std::optional<std::string> dictionaryFor(std::string_view language, const std::vector<std::string>& userLocales,
                                         const std::vector<std::string>& available) {
  // An empty, "C" or "POSIX" language never picks a dictionary.
  if (language.empty() || language == "C" || language == "POSIX") return std::nullopt;
  for (const std::string& locale : userLocales) {
    const std::string code = withoutCodeset(locale);
    if (languageOf(code) == language && has(available, code)) return code;
  }
  if (has(available, language)) return std::string(language);
  for (const std::string& code : available) {
    if (languageOf(code) == language) return code;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> chooseSpellLanguage(std::string_view interfaceLanguage,
                                               const std::vector<std::string>& userLocales,
                                               const std::vector<std::string>& available) {
  if (auto code = dictionaryFor(interfaceLanguage, userLocales, available)) return code;
  for (const std::string& locale : userLocales) {
    // For interface "ru", locales "en_GB.UTF-8" then "C", and available "en_US" and "en_GB": "ru"
    // finds nothing, so "en" is tried and gives "en_GB".
    if (auto code = dictionaryFor(languageOf(withoutCodeset(locale)), userLocales, available)) return code;
  }
  return std::nullopt;
}

}  // namespace velmorin
