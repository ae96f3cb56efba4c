/*
 * Turns the raw fields of a message into display texts. A from text is read by one regular
 * expression into name and address; senderName falls back to nameFromAddress, and senderInitials
 * and senderColor build on senderName and senderEmail. Date texts read each instant as a calendar
 * day in the context's zone and compare it with today and the day before. Times of day follow
 * timeSkeleton, which may ask the desktop through one GSettings object kept for the run.
 * DayLabeler caches dayLabel per calendar day.
 */
#include "core/mail_display.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "core/app_text.h"
#include "core/text/date_format.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"

namespace velmorin {
namespace {

const text::Regex kNamedAddress("^\\s*\"?([^\"<]*?)\"?\\s*<([^>]+)>\\s*$");
const text::Regex kInitialsSeparators("[\\s._\\-+]+");
const text::Regex kLocalPartSeparators("[._\\-+]+");
const text::Regex kDigitsOnly("^[0-9]+$");
const text::Regex kLetter("\\p{L}");

// The trimmed display name and address of a text shaped "Name <address>".
struct NamedAddress {
  std::string name;
  std::string address;
};
std::optional<NamedAddress> parseNamedAddress(std::string_view from) {
  // The groups are cut from this repaired copy, not from `from`, so their offsets match the text
  // that was searched.
  const std::string subject = text::toValidUtf8(from);
  const auto match = kNamedAddress.search(subject);
  if (!match) return std::nullopt;
  return NamedAddress{std::string(text::trim(match->group(subject, 1))),
                      std::string(text::trim(match->group(subject, 2)))};
}

// Labels such as "co" in "example.co.uk" sit just before the top-level label, so nameFromAddress
// steps one label further back past them.
constexpr std::array<std::string_view, 7> kSecondLevelSuffixes = {"co", "com", "org", "net", "ac", "gov", "edu"};

// Compared with whole words of the local part after it is split at separators, not with
// substrings. Only "noreply" and "no-reply" are also checked as substrings.
constexpr std::array<std::string_view, 41> kRoleLocalParts = {
    "noreply", "no-reply",   "donotreply", "do-not-reply", "notification", "notifications", "notify",
    "info",    "news",       "newsletter", "support",      "hello",        "team",          "mailer",
    "mail",    "reports",    "report",     "billing",      "service",      "robot",         "system",
    "alerts",  "alert",      "account",    "accounts",     "security",     "digest",        "updates",
    "update",  "postmaster", "admin",      "contact",      "sales",        "marketing",     "help",
    "bounce",  "invoice",    "orders",     "order",        "store",        "shop"};

// Mailbox providers: an address there is not treated as the provider's own, so even a role local
// part gets its words rather than a brand.
constexpr std::array<std::string_view, 26> kGenericMailLabels = {
    "gmail",   "googlemail", "yandex", "ya",  "mail",   "inbox",      "list", "bk",    "internet",
    "outlook", "hotmail",    "live",   "msn", "icloud", "me",         "mac",  "yahoo", "ymail",
    "rambler", "lenta",      "zoho",   "gmx", "proton", "protonmail", "aol",  "narod"};

// Looked up by the exact organisation label. A label that is not listed is capitalised instead.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kBrandNames = {{
    {"chatgpt", "ChatGPT"},
    {"openai", "OpenAI"},
    {"github", "GitHub"},
    {"gitlab", "GitLab"},
    {"linkedin", "LinkedIn"},
    {"youtube", "YouTube"},
    {"paypal", "PayPal"},
    {"yoomoney", "YooMoney"},
    {"vk", "VK"},
    {"ok", "OK"},
    {"sberbank", "Сбербанк"},
    {"tinkoff", "Т-Банк"},
    {"tbank", "Т-Банк"},
    {"alfabank", "Альфа-Банк"},
    {"gosuslugi", "Госуслуги"},
    {"wildberries", "Wildberries"},
    {"aliexpress", "AliExpress"},
    {"ggsel", "GGsel"},
    {"hh", "hh.ru"},
    {"avito", "Авито"},
    {"icloud", "iCloud"},
    {"x", "X"},
    {"appleid", "Apple"},
    {"steampowered", "Steam"},
    {"jetbrains", "JetBrains"},
    {"digitalocean", "DigitalOcean"},
    {"cloudflare", "Cloudflare"},
}};

template <std::size_t N>
bool isOneOf(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Keeps empty pieces and always returns at least one: "a..b" gives "a", "", "b", and empty text
// gives one empty string. This is why labels[0] exists in nameFromAddress.
std::vector<std::string> splitAt(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto next = text.find(separator, start);
    if (next == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, next - start));
    start = next + 1;
  }
}

// ---- Dates

// A calendar date as read in a zone.
struct CivilDay {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;
  bool operator==(const CivilDay&) const = default;
};

// The zone's offset at that instant applied, then the proleptic Gregorian date of that local
// time: what a calendar computes, at a fraction of its cost (a list dates thousands of items).
CivilDay civilDay(Timestamp instant, const text::TimeZone& zone) {
  const text::CivilTime time = text::civilTime(instant, zone);
  return {time.year, time.month, time.day};
}

CivilDay previousDay(const CivilDay& day) {
  const std::chrono::year_month_day ymd{std::chrono::year(day.year),
                                        std::chrono::month(static_cast<unsigned>(day.month)),
                                        std::chrono::day(static_cast<unsigned>(day.day))};
  // Going through sys_days crosses month and year ends: the first of a month gives the last day of
  // the month before, and the first of January gives the 31st of December of the year before.
  const std::chrono::year_month_day before{std::chrono::sys_days(ymd) - std::chrono::days(1)};
  return {static_cast<int>(before.year()), static_cast<int>(static_cast<unsigned>(before.month())),
          static_cast<int>(static_cast<unsigned>(before.day()))};
}

text::DateSkeleton timeSkeleton(const MailDisplayContext& context) {
  ClockFormat clock = context.clock;
  // The desktop choice resolves to the desktop's setting, or to the language habit when it has
  // none. The default branch below covers both.
  if (clock == ClockFormat::desktop) clock = desktopClockFormat().value_or(ClockFormat::language);
  switch (clock) {
    case ClockFormat::h12:
      return text::DateSkeleton::time12;
    case ClockFormat::h24:
      return text::DateSkeleton::time24;
    default:
      return text::DateSkeleton::languageTime;  // the language's own habit
  }
}

// ---- The desktop's clock

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr const char* kClockFormatKey = "clock-format";

// Settings of the desktop interface schema when it is installed with a text "clock-format";
// null otherwise.
GSettings* newClockSettings(GSettingsSchemaSource* source, GSettingsBackend* backend) {
  if (source == nullptr) return nullptr;
  // The lookup is recursive, so parent schema sources are searched too.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE);
  if (schema == nullptr) return nullptr;
  GSettings* settings = nullptr;
  if (g_settings_schema_has_key(schema, kClockFormatKey)) {
    GSettingsSchemaKey* key = g_settings_schema_get_key(schema, kClockFormatKey);
    // The key's type is checked first, because g_settings_get_string is only valid for a string
    // key. Without a string key, settings stays null.
    if (g_variant_type_equal(g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE_STRING)) {
      // A null backend means the default backend. The caller owns the returned reference.
      settings = g_settings_new_full(schema, backend, nullptr);
    }
    g_settings_schema_key_unref(key);
  }
  g_settings_schema_unref(schema);
  return settings;
}

std::optional<ClockFormat> readClockFormat(GSettings* settings) {
  if (settings == nullptr) return std::nullopt;
  gchar* value = g_settings_get_string(settings, kClockFormatKey);
  std::optional<ClockFormat> format;
  // Any value other than "12h" or "24h" gives none, and the language habit applies.
  if (g_strcmp0(value, "12h") == 0) format = ClockFormat::h12;
  if (g_strcmp0(value, "24h") == 0) format = ClockFormat::h24;
  g_free(value);
  return format;
}

}  // namespace

std::optional<ClockFormat> clockFormatSetting(GSettingsSchemaSource* source, GSettingsBackend* backend) {
  GSettings* settings = newClockSettings(source, backend);
  const auto format = readClockFormat(settings);
  if (settings != nullptr) g_object_unref(settings);
  return format;
}

std::optional<ClockFormat> desktopClockFormat() {
  // One settings object for the run; its value follows the desktop's changes.
  static GSettings* const settings = newClockSettings(g_settings_schema_source_get_default(), nullptr);
  return readClockFormat(settings);
}

std::string senderEmail(std::string_view from) {
  if (const auto named = parseNamedAddress(from)) return named->address;
  return std::string(text::trim(from));
}

std::string senderName(std::string_view from) {
  if (auto named = parseNamedAddress(from); named && !named->name.empty()) return std::move(named->name);
  return nameFromAddress(senderEmail(from));
}

std::string capitalise(std::string_view input) {
  if (input.empty()) return {};
  const std::string valid = text::toValidUtf8(input);
  // The whole first grapheme cluster is upper-cased, so combining marks stay with their base
  // letter. The rest is appended byte for byte.
  const std::string first = text::leadingGraphemes(valid, 1);
  return text::toUpper(first) + valid.substr(first.size());
}

std::string nameFromAddress(std::string_view address) {
  const auto at = address.rfind('@');
  // An address without "@", or one starting with it, is returned unchanged. With several, the last
  // "@" splits local part from domain.
  if (at == std::string_view::npos || at == 0) return std::string(address);
  const std::string local = text::toLower(address.substr(0, at));
  const std::vector<std::string> labels = splitAt(text::toLower(address.substr(at + 1)), '.');

  // A single label is the organisation itself. Otherwise it is the label before the last one, or
  // the one before that for a second-level suffix. For example, "mail.example.co.uk" gives
  // position 2 ("co"), then 1 ("example").
  std::string organisation = labels[0];
  if (labels.size() >= 2) {
    std::size_t position = labels.size() - 2;
    if (position > 0 && isOneOf(kSecondLevelSuffixes, labels[position])) --position;
    organisation = labels[position];
  }

  std::vector<std::string> words;
  // Drops empty and digit-only pieces: "john.smith.1984" gives "john" and "smith".
  for (auto& word : text::split(kLocalPartSeparators, local)) {
    if (!word.empty() && !kDigitsOnly.contains(word)) words.push_back(std::move(word));
  }
  // A local part with no words left, such as "12345", counts as a role address.
  bool role =
      local.find("noreply") != std::string::npos || local.find("no-reply") != std::string::npos || words.empty();
  for (const auto& word : words) role = role || isOneOf(kRoleLocalParts, word);

  if (!isOneOf(kGenericMailLabels, organisation) && role) {
    for (const auto& [label, brand] : kBrandNames) {
      if (label == organisation) return std::string(brand);
    }
    return capitalise(organisation);
  }
  if (!words.empty()) {
    std::string name;
    for (const auto& word : words) {
      if (!name.empty()) name += ' ';
      name += capitalise(word);
    }
    return name;
  }
  return std::string(address);
}

std::string senderInitials(std::string_view from) {
  std::string name = senderName(from);
  // senderName can fall back to an address, so anything from the "@" on is cut before splitting.
  if (const auto at = name.find('@'); at != std::string::npos) name.resize(at);
  std::vector<std::string> parts;
  // Only parts with at least one letter count: "42 Ann Lee" gives "AL", and a name without letters
  // gives "?".
  for (auto& part : text::split(kInitialsSeparators, name)) {
    if (!part.empty() && kLetter.contains(part)) parts.push_back(std::move(part));
  }
  if (parts.empty()) return "?";
  std::string initials = text::leadingGraphemes(parts[0], 1);
  if (parts.size() >= 2) initials += text::leadingGraphemes(parts[1], 1);
  return text::toUpper(initials);
}

std::uint32_t senderColor(std::string_view from) {
  std::uint64_t hash = 0;
  for (char16_t unit : text::toUtf16(text::toLower(senderEmail(from)))) {
    // Reducing modulo 2^31 after each step keeps hash*31 + unit far below 64-bit overflow, so
    // equal addresses always get equal colours.
    hash = (hash * 31 + unit) % (1ULL << 31);
  }
  return kSenderPalette[hash % kSenderPalette.size()];
}

bool sameDay(Timestamp a, Timestamp b, std::string_view timeZone) {
  // An empty zone name reads as the system's local zone.
  const text::TimeZone& zone = text::timeZoneFor(timeZone);
  return civilDay(a, zone) == civilDay(b, zone);
}

std::string mailListTime(const MailDisplayContext& context, std::optional<Timestamp> date, Timestamp now) {
  if (!date) return {};
  const text::TimeZone& zone = text::timeZoneFor(context.timeZone);
  const CivilDay day = civilDay(*date, zone);
  const CivilDay today = civilDay(now, zone);
  // Today shows only the time of day. Another day of this year shows month and day, and an earlier
  // year shows a numeric date.
  if (day == today) return text::formatDate(context.locale, timeSkeleton(context), *date, zone);
  // The calendar day before today, so days of 23 or 25 hours around clock changes still work.
  if (day == previousDay(today)) return appText(context.locale, "yesterday");
  if (day.year == today.year) return text::formatDate(context.locale, text::DateSkeleton::monthDay, *date, zone);
  return text::formatDate(context.locale, text::DateSkeleton::numericDate, *date, zone);
}

std::string mailListTime(const MailDisplayContext& context, std::optional<Timestamp> date) {
  // Reads the clock on each call. Pass `now` explicitly to keep many texts consistent with one
  // instant.
  return mailListTime(context, date, std::chrono::system_clock::now());
}

std::string mailFullTime(const MailDisplayContext& context, std::optional<Timestamp> date) {
  if (!date) return {};
  const text::TimeZone& zone = text::timeZoneFor(context.timeZone);
  // The date and the time are formatted separately and joined, so the time follows the clock
  // choice.
  return text::formatDate(context.locale, text::DateSkeleton::weekdayMonthDay, *date, zone) + ", " +
         text::formatDate(context.locale, timeSkeleton(context), *date, zone);
}

std::string dayLabel(const MailDisplayContext& context, std::optional<Timestamp> date, Timestamp now) {
  if (!date) return appText(context.locale, "earlier");
  const text::TimeZone& zone = text::timeZoneFor(context.timeZone);
  const CivilDay day = civilDay(*date, zone);
  const CivilDay today = civilDay(now, zone);
  if (day == today) return appText(context.locale, "today");
  if (day == previousDay(today)) return appText(context.locale, "yesterday");
  return text::formatDate(context.locale, text::DateSkeleton::weekdayMonthDay, *date, zone);
}

std::string dayLabel(const MailDisplayContext& context, std::optional<Timestamp> date) {
  return dayLabel(context, date, std::chrono::system_clock::now());
}

// `now_` is fixed here, so every label from one labeler agrees even if midnight passes while a
// list is built.
DayLabeler::DayLabeler(MailDisplayContext context, Timestamp now) : context_(std::move(context)), now_(now) {}

const std::string& DayLabeler::label(std::optional<Timestamp> date) {
  if (!date) {
    // Formatted on first need. The returned reference stays valid for the labeler's life because
    // earlier_ is never reset.
    if (!earlier_) earlier_ = dayLabel(context_, std::nullopt, now_);
    return *earlier_;
  }
  // Keyed by the calendar day in the context's zone, so all dates of one day share a single
  // formatted label. Map nodes never move, so returned references stay valid while the labeler
  // lives.
  const CivilDay day = civilDay(*date, text::timeZoneFor(context_.timeZone));
  const auto key = std::make_tuple(day.year, day.month, day.day);
  auto found = byDay_.find(key);
  if (found == byDay_.end()) found = byDay_.emplace(key, dayLabel(context_, date, now_)).first;
  return found->second;
}

}  // namespace velmorin
