/*
 * Keeps the fixed IMAP/SMTP server table for four provider codes and looks a code up in it, giving
 * no preset for any code the table lacks.
 */
#include "core/mail_provider_presets.h"

namespace velmorin {

// The table is a function-local static, built once on the first call and shared by every later
// caller; the language makes that first construction safe across threads.
const std::vector<std::pair<std::string, MailProviderPreset>>& mailProviderPresets() {
  static const std::vector<std::pair<std::string, MailProviderPreset>> presets = {
      {"gmail", {"imap.gmail.com", 993, "ssl", "smtp.gmail.com", 587, "starttls"}},
      {"mailru", {"imap.mail.ru", 993, "ssl", "smtp.mail.ru", 587, "starttls"}},
      {"yandex", {"imap.yandex.com", 993, "ssl", "smtp.yandex.com", 587, "starttls"}},
      {"outlook", {"outlook.office365.com", 993, "ssl", "smtp-mail.outlook.com", 587, "starttls"}},
  };
  return presets;
}

// A linear scan over the table with exact, case-sensitive comparison; a match returns a copy of
// the preset.
std::optional<MailProviderPreset> mailProviderPreset(std::string_view provider) {
  for (const auto& [code, preset] : mailProviderPresets()) {
    if (code == provider) return preset;
  }
  return std::nullopt;
}

}  // namespace velmorin
