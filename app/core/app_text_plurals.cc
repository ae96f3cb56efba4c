// Plural forms of the counted texts and the choice among them by the language's plural rules.
#include "core/app_text_plurals.h"

#include <charconv>
#include <cmath>
#include <string>

namespace velmorin {

namespace {

// Keys that count something, with the placeholder that carries the number.
struct CountedKey {
  std::string_view key;
  std::string_view placeholder;
};
constexpr CountedKey kCountedKeys[] = {
    {"messageCount", "count"}, {"newMessagesNotice", "count"}, {"linksShortened", "count"},
    {"rateLimit", "minutes"},  {"resendIn", "seconds"},
};

// The forms that differ from the table's text (which is "other"). A language that says the
// number in words (Arabic one and two, "no messages" for zero) may leave the placeholder out.
struct PluralForm {
  std::string_view key;
  std::string_view language;
  std::string_view category;
  std::string_view text;
};
// clang-format off
constexpr PluralForm kPluralForms[] = {
    {"messageCount", "en", "one", "{count} message"},
    {"messageCount", "ru", "one", "{count} письмо"},
    {"messageCount", "ru", "few", "{count} письма"},
    {"messageCount", "ru", "many", "{count} писем"},
    {"messageCount", "es", "one", "{count} mensaje"},
    {"messageCount", "es", "many", "{count} de mensajes"},
    {"messageCount", "fr", "one", "{count} message"},
    {"messageCount", "fr", "many", "{count} de messages"},
    {"messageCount", "pt", "one", "{count} mensagem"},
    {"messageCount", "pt", "many", "{count} de mensagens"},
    {"messageCount", "et", "one", "{count} kiri"},
    {"messageCount", "ar", "zero", "لا توجد رسائل"},
    {"messageCount", "ar", "one", "رسالة واحدة"},
    {"messageCount", "ar", "two", "رسالتان"},
    {"messageCount", "ar", "few", "{count} رسائل"},
    {"messageCount", "ar", "many", "{count} رسالة"},

    {"newMessagesNotice", "en", "one", "{count} new message"},
    {"newMessagesNotice", "ru", "one", "{count} новое письмо"},
    {"newMessagesNotice", "ru", "few", "{count} новых письма"},
    {"newMessagesNotice", "ru", "many", "{count} новых писем"},
    {"newMessagesNotice", "es", "one", "{count} mensaje nuevo"},
    {"newMessagesNotice", "es", "many", "{count} de mensajes nuevos"},
    {"newMessagesNotice", "fr", "one", "{count} nouveau message"},
    {"newMessagesNotice", "fr", "many", "{count} de nouveaux messages"},
    {"newMessagesNotice", "pt", "one", "{count} nova mensagem"},
    {"newMessagesNotice", "pt", "many", "{count} de novas mensagens"},
    {"newMessagesNotice", "hi", "one", "{count} नया संदेश"},
    {"newMessagesNotice", "et", "one", "{count} uus kiri"},
    {"newMessagesNotice", "ar", "zero", "لا توجد رسائل جديدة"},
    {"newMessagesNotice", "ar", "one", "رسالة جديدة واحدة"},
    {"newMessagesNotice", "ar", "two", "رسالتان جديدتان"},
    {"newMessagesNotice", "ar", "few", "{count} رسائل جديدة"},
    {"newMessagesNotice", "ar", "many", "{count} رسالة جديدة"},

    {"linksShortened", "en", "one", "{count} long tracking link shortened"},
    {"linksShortened", "ru", "one", "Сокращена {count} длинная ссылка с отслеживанием"},
    {"linksShortened", "ru", "few", "Сокращены {count} длинные ссылки с отслеживанием"},
    {"linksShortened", "ru", "many", "Сокращено {count} длинных ссылок с отслеживанием"},
    {"linksShortened", "es", "one", "{count} enlace de seguimiento largo acortado"},
    {"linksShortened", "es", "many", "{count} de enlaces de seguimiento largos acortados"},
    {"linksShortened", "fr", "one", "{count} long lien de suivi raccourci"},
    {"linksShortened", "fr", "many", "{count} de longs liens de suivi raccourcis"},
    {"linksShortened", "pt", "one", "{count} link de rastreamento longo encurtado"},
    {"linksShortened", "pt", "many", "{count} de links de rastreamento longos encurtados"},
    {"linksShortened", "et", "one", "{count} pikk jälgimislink lühendatud"},
    {"linksShortened", "ar", "zero", "لم يُقصَّر أي رابط تتبع طويل"},
    {"linksShortened", "ar", "one", "تم تقصير رابط تتبع طويل واحد"},
    {"linksShortened", "ar", "two", "تم تقصير رابطَي تتبع طويلين"},
    {"linksShortened", "ar", "few", "تم تقصير {count} روابط تتبع طويلة"},
    {"linksShortened", "ar", "many", "تم تقصير {count} رابط تتبع طويلًا"},

    // Minutes and seconds are abbreviated in most languages, which do not change with the number.
    {"rateLimit", "ar", "one", "محاولات كثيرة جدًا. حاول مرة أخرى بعد دقيقة واحدة."},
    {"rateLimit", "ar", "two", "محاولات كثيرة جدًا. حاول مرة أخرى بعد دقيقتين."},
    {"rateLimit", "ar", "few", "محاولات كثيرة جدًا. حاول مرة أخرى بعد {minutes} دقائق."},
};
// clang-format on

std::string_view supportedLanguage(std::string_view locale) {
  const std::string code = canonicalLanguage(locale);
  for (const std::string_view language : kAppLanguages) {
    if (language == code) return language;
  }
  return kAppLanguages[0];
}

std::optional<std::string_view> formFor(std::string_view language, std::string_view key, long long count) {
  const std::string_view category = pluralCategory(language, count);
  for (const PluralForm& form : kPluralForms) {
    if (form.key == key && form.language == language && form.category == category) return form.text;
  }
  return std::nullopt;
}

// A plain decimal number: an optional minus and digits, nothing else, within range.
std::optional<long long> plainNumber(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || text.front() == '+') return std::nullopt;
  return value;
}

}  // namespace

std::string_view countPlaceholder(std::string_view key) {
  for (const CountedKey& counted : kCountedKeys) {
    if (counted.key == key) return counted.placeholder;
  }
  return {};
}

std::string_view pluralCategory(std::string_view locale, long long count) {
  // The CLDR rules of the eleven languages for whole numbers. A count is taken as the decimal
  // number that a double holds: its sign dropped, and rounded to 53 bits when it is larger.
  // The one double beyond 64-bit integers, 2^63 (from the largest counts of either sign), has
  // no integer digits the rules can read: only the rules on the number itself hold for it.
  const std::string_view language = supportedLanguage(locale);
  const double n = std::fabs(static_cast<double>(count));
  const bool hasDigits = n < 0x1p63;
  const unsigned long long i = hasDigits ? static_cast<unsigned long long>(n) : 0;
  const bool millions = hasDigits && i != 0 && i % 1000000 == 0;
  if (language == "en" || language == "et") return hasDigits && i == 1 ? "one" : "other";
  if (language == "ru") {
    if (!hasDigits) return "other";
    if (i % 10 == 1 && i % 100 != 11) return "one";
    if (i % 10 >= 2 && i % 10 <= 4 && (i % 100 < 12 || i % 100 > 14)) return "few";
    return "many";
  }
  if (language == "es") return n == 1 ? "one" : millions ? "many" : "other";
  if (language == "fr" || language == "pt") return hasDigits && i <= 1 ? "one" : millions ? "many" : "other";
  if (language == "hi" || language == "bn") return (hasDigits && i == 0) || n == 1 ? "one" : "other";
  if (language == "ar") {
    const double lastTwo = std::fmod(n, 100);
    if (n <= 2) return n == 0 ? "zero" : n == 1 ? "one" : "two";
    if (lastTwo >= 3 && lastTwo <= 10) return "few";
    if (lastTwo >= 11) return "many";
    return "other";
  }
  return "other";  // zh, id
}

std::optional<std::string_view> countedForm(std::string_view locale, std::string_view key, const TextValues& values) {
  const std::string_view placeholder = countPlaceholder(key);
  if (placeholder.empty()) return std::nullopt;
  for (const auto& [name, value] : values) {
    if (name != placeholder) continue;
    const auto count = plainNumber(value);
    if (!count) return std::nullopt;
    return formFor(supportedLanguage(locale), key, *count);
  }
  return std::nullopt;
}

std::string appCountText(std::string_view locale, std::string_view key, long long count, const TextValues& values) {
  TextValues all;
  all.reserve(values.size() + 1);
  const std::string_view placeholder = countPlaceholder(key);
  if (!placeholder.empty()) all.emplace_back(std::string(placeholder), std::to_string(count));
  all.insert(all.end(), values.begin(), values.end());
  return appText(locale, key, all);
}

}  // namespace velmorin
