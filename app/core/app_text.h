// The table of localized texts and its lookup.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmorin {

// The interface languages, in their fixed order (also the column order of the text table).
inline constexpr std::array<std::string_view, 11> kAppLanguages = {"en", "ru", "es", "fr", "pt", "zh",
                                                                   "hi", "bn", "id", "et", "ar"};

// Placeholder values, applied in this order.
using TextValues = std::vector<std::pair<std::string, std::string>>;

// The canonical language code of a locale name: region, script, encoding and modifier are
// dropped ("pt_BR.UTF-8" -> "pt", "zh-Hant-TW" -> "zh"), the legacy "in" becomes "id".
// The result is not checked against kAppLanguages.
std::string canonicalLanguage(std::string_view locale);

// The text of `key` in the language of `locale` (English when that language is not one of
// the eleven), with every "{name}" of `values` replaced literally. Unknown keys give "".
std::string appText(std::string_view locale, std::string_view key, const TextValues& values = {});

// Every key of the table, in table order.
const std::vector<std::string_view>& appTextKeys();

}  // namespace velmorin
