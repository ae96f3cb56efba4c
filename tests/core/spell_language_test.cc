// The dictionary chosen for spell checking.
#include "core/text/spell_language.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmorin {
namespace {

struct SpellCase {
  std::string interfaceLanguage;
  std::vector<std::string> userLocales;
  std::vector<std::string> available;
  std::optional<std::string> expected;
};

TEST(SpellLanguage, InterfaceLanguageThenTheUsersLocaleThenNone) {
  const std::vector<SpellCase> cases = {
      // The interface language, in the region of the user's locale when it is installed.
      {"en", {"en_GB.UTF-8", "en_GB", "en", "C"}, {"en_US", "en_GB", "ru_RU"}, "en_GB"},
      {"en", {"de_DE.UTF-8", "de_DE", "de", "C"}, {"de_DE", "en_US"}, "en_US"},
      {"ru", {"en_US.UTF-8", "C"}, {"en_US", "ru_RU"}, "ru_RU"},
      {"ru", {"C"}, {"en_US", "ru"}, "ru"},
      {"pt", {"pt_BR.UTF-8@euro", "C"}, {"pt_PT", "pt_BR"}, "pt_BR"},
      // No dictionary for the interface language: the user's locale's.
      {"zh", {"de_AT.UTF-8", "de_AT", "de", "C"}, {"de_DE", "en_US"}, "de_DE"},
      {"ar", {"en_US.UTF-8", "C"}, {"en_US"}, "en_US"},
      // Neither: none, never a guess from an unrelated dictionary.
      {"et", {"fr_FR.UTF-8", "C"}, {"en_US"}, std::nullopt},
      {"en", {"C", "POSIX"}, {}, std::nullopt},
      {"en", {}, {"en_AU"}, "en_AU"},
  };
  for (const SpellCase& c : cases) {
    EXPECT_EQ(chooseSpellLanguage(c.interfaceLanguage, c.userLocales, c.available), c.expected)
        << c.interfaceLanguage << " with " << (c.userLocales.empty() ? "no locale" : c.userLocales.front());
  }
}

}  // namespace
}  // namespace velmorin
