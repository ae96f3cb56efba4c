// IMAP/SMTP server presets of the mail services that the service API knows by provider code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmorin {

// One server configuration. Security modes: "ssl", "starttls" or "none" (IMAP only).
struct MailProviderPreset {
  std::string imapHost;
  int imapPort = 0;
  std::string imapSecurity;
  std::string smtpHost;
  int smtpPort = 0;
  std::string smtpSecurity;

  bool operator==(const MailProviderPreset&) const = default;
};

// The presets keyed by provider code, in the order "gmail", "mailru", "yandex", "outlook".
const std::vector<std::pair<std::string, MailProviderPreset>>& mailProviderPresets();

// The preset of a provider code, none for "custom" and unknown codes.
std::optional<MailProviderPreset> mailProviderPreset(std::string_view provider);

}  // namespace velmorin
