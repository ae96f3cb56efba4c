// What a person reads for a message's raw fields: sender names, addresses, initials, colours
// and date-time texts in the interface language. Pure functions; they never fail.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/models/mail_models.h"

// GIO's settings types, for reading the desktop's clock without its headers (declared as GIO
// declares them, so both declarations agree).
// NOLINTBEGIN(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GSettingsSchemaSource GSettingsSchemaSource;
typedef struct _GSettingsBackend GSettingsBackend;
// NOLINTEND(modernize-use-using, bugprone-reserved-identifier)

namespace velmorin {

// How a time of day is written.
enum class ClockFormat {
  desktop,   // the desktop's 12/24-hour choice (desktopClockFormat), else the language's habit
  language,  // the interface language's habit: "1:05 PM" in English, "13:05" in Russian
  h12,
  h24,
};

// Where display texts are shown: the interface language and the platform's time habits.
struct MailDisplayContext {
  std::string locale = "en";  // interface language code ("en", "ru", ...); others read as English
  ClockFormat clock = ClockFormat::desktop;
  std::string timeZone;  // IANA zone of local time; empty: the system's local zone
};

// The desktop's 12/24-hour choice: GNOME's "clock-format" of org.gnome.desktop.interface when
// that schema is installed (read each time, so a change applies to the next text); none
// without it, and the interface language's habit applies.
std::optional<ClockFormat> desktopClockFormat();

// The same choice read through a given schema source and settings backend (null: the
// default backend).
std::optional<ClockFormat> clockFormatSetting(GSettingsSchemaSource* source, GSettingsBackend* backend);

// The sender palette, index 0 to 7 (0xAARRGGBB).
inline constexpr std::array<std::uint32_t, 8> kSenderPalette = {0xFFE8684A, 0xFF3B82C4, 0xFF2E9E5B, 0xFF9B59B6,
                                                                0xFFD4A017, 0xFF16A2A5, 0xFFD9468F, 0xFF6C7AE0};

// A from text is a display name followed by the address in angle brackets (the name
// optionally in double quotes), or a bare address.

// The display name: the name of the from text, else one guessed from its address.
std::string senderName(std::string_view from);
// The address of the from text, trimmed.
std::string senderEmail(std::string_view from);
// One or two upper-case letters (grapheme clusters) for an avatar, or "?".
std::string senderInitials(std::string_view from);
// A display name guessed from an address: the organisation's brand for role addresses
// ("noreply@github.com" gives "GitHub"), else the capitalised words of the local part.
std::string nameFromAddress(std::string_view address);
// `text` with its first grapheme cluster upper-cased.
std::string capitalise(std::string_view text);
// A stable palette colour for the sender's address (letter case and display name ignored).
std::uint32_t senderColor(std::string_view from);

// A short time text for a list row: the time today, "Yesterday", month and day this year,
// else a short date with the year. Empty for no date.
std::string mailListTime(const MailDisplayContext& context, std::optional<Timestamp> date, Timestamp now);
std::string mailListTime(const MailDisplayContext& context, std::optional<Timestamp> date);

// Weekday, month and day, then ", " and the time of day. Empty for no date.
std::string mailFullTime(const MailDisplayContext& context, std::optional<Timestamp> date);

// The day header of a message list: "Earlier" for no date, "Today", "Yesterday", else
// weekday, month and day without the year.
std::string dayLabel(const MailDisplayContext& context, std::optional<Timestamp> date, Timestamp now);
std::string dayLabel(const MailDisplayContext& context, std::optional<Timestamp> date);

// `dayLabel` for many dates against one `now`, as a list needs them: each calendar day is
// formatted once.
class DayLabeler {
 public:
  DayLabeler(MailDisplayContext context, Timestamp now);
  const std::string& label(std::optional<Timestamp> date);

 private:
  MailDisplayContext context_;
  Timestamp now_;
  std::map<std::tuple<int, int, int>, std::string> byDay_;
  std::optional<std::string> earlier_;
};

// True when both instants fall on the same calendar day, both read in `timeZone` (empty:
// the system's local zone).
bool sameDay(Timestamp a, Timestamp b, std::string_view timeZone = {});

}  // namespace velmorin
