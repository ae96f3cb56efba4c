// Which dictionary text written in the program is checked with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

// The dictionary for the interface language (`interfaceLanguage`, e.g. "ru"), in the region of
// the user's locale when one is installed ("en" with a locale "en_GB.UTF-8" prefers "en_GB");
// else the dictionary of the user's locale (`userLocales`, most preferred first, as
// g_get_language_names gives them); else none. `available` holds the installed dictionaries'
// codes ("en_US", "ru_RU", "de").
std::optional<std::string> chooseSpellLanguage(std::string_view interfaceLanguage,
                                               const std::vector<std::string>& userLocales,
                                               const std::vector<std::string>& available);

}  // namespace velmorin
