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

// Counted texts ("{count} messages" and the like) take the plural form the language uses for
// the number: one, few and many in Russian, six forms in Arabic, one in Chinese. The table's
// own text is the form for every other number ("other").

// The placeholder that carries the number of a counted key ("count", "minutes", "seconds"),
// or "" for a key that counts nothing.
std::string_view countPlaceholder(std::string_view key);

// The plural category the language of `locale` gives `count` ("zero", "one", "two", "few",
// "many" or "other"; English for languages not among the eleven).
std::string_view pluralCategory(std::string_view locale, long long count);

// The text of a counted key for `count`: its plural form, the count placeholder set to the
// number, then `values` as appText fills them. `appText` chooses the same form by itself when
// it is given the count placeholder as a plain decimal number.
std::string appCountText(std::string_view locale, std::string_view key, long long count, const TextValues& values = {});

}  // namespace velmorin
