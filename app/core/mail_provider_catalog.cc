/*
 * Builds the fixed list of known mail services once, then looks services up by id, by the domain
 * of an address, or by both. Rows made by namedProvider take their server preset from
 * mailProviderPreset under their own id. Rows made by customService carry an explicit preset and
 * report the provider "custom". The last entry, "other", is what mailServiceById and
 * mailServiceForAccount return when nothing matches, so it must stay last. guessPresetForDomain
 * builds conventional "imap." and "smtp." host names for domains the list does not know.
 */
#include "core/mail_provider_catalog.h"

#include "core/text/unicode.h"

namespace velmorin {
namespace {

MailServiceInfo namedProvider(std::string id, std::string name, std::string badge, std::uint32_t color,
                              std::vector<std::string> domains, std::string securityUrl) {
  MailServiceInfo info;
  // provider and preset are read from id before id is moved into info.id. Moving it first would
  // leave them reading a moved-from string.
  info.provider = id;
  info.preset = mailProviderPreset(id);
  info.id = std::move(id);
  info.name = std::move(name);
  info.badge = std::move(badge);
  info.color = color;
  info.domains = std::move(domains);
  info.securityUrl = std::move(securityUrl);
  return info;
}

MailServiceInfo customService(std::string id, std::string name, std::string badge, std::uint32_t color,
                              std::vector<std::string> domains, MailProviderPreset preset, std::string securityUrl) {
  MailServiceInfo info;
  info.id = std::move(id);
  info.name = std::move(name);
  info.provider = "custom";
  info.badge = std::move(badge);
  info.color = color;
  info.domains = std::move(domains);
  info.preset = std::move(preset);
  info.securityUrl = std::move(securityUrl);
  return info;
}

}  // namespace

const std::vector<MailServiceInfo>& mailServices() {
  // A function-local static filled by an immediately invoked lambda. It is initialised once, on
  // first call, and the references handed out stay valid for the rest of the program.
  static const std::vector<MailServiceInfo> services = [] {
    std::vector<MailServiceInfo> list;
    list.push_back(namedProvider("gmail", "Gmail", "G", 0xFFEA4335, {"gmail.com", "googlemail.com"},
                                 "https://myaccount.google.com/apppasswords"));
    list.push_back(namedProvider(
        "outlook", "Outlook", "O", 0xFF0A72D1,
        {"outlook.com", "hotmail.com", "live.com", "msn.com", "hotmail.co.uk", "live.ru", "windowslive.com"},
        "https://account.microsoft.com/security"));
    list.push_back(
        namedProvider("yandex", "Yandex", "Я", 0xFFFC3F1D,
                      {"yandex.ru", "yandex.com", "ya.ru", "yandex.by", "yandex.kz", "yandex.ua", "narod.ru"},
                      "https://id.yandex.ru/security/app-passwords"));
    list.push_back(namedProvider("mailru", "Mail.ru", "@", 0xFF005FF9,
                                 {"mail.ru", "inbox.ru", "list.ru", "bk.ru", "internet.ru"},
                                 "https://account.mail.ru/user/2-step-auth/passwords/"));
    // Each braced preset lists the IMAP host, port and security, then the SMTP host, port and
    // security. This is the same order guessPresetForDomain uses.
    list.push_back(customService("icloud", "iCloud", "i", 0xFF3693F3, {"icloud.com", "me.com", "mac.com"},
                                 {"imap.mail.me.com", 993, "ssl", "smtp.mail.me.com", 587, "starttls"},
                                 "https://account.apple.com/account/manage"));
    list.push_back(customService("yahoo", "Yahoo", "Y!", 0xFF6001D2,
                                 {"yahoo.com", "ymail.com", "rocketmail.com", "myyahoo.com"},
                                 {"imap.mail.yahoo.com", 993, "ssl", "smtp.mail.yahoo.com", 465, "ssl"},
                                 "https://login.yahoo.com/account/security"));
    list.push_back(customService(
        "rambler", "Rambler", "R", 0xFF315EFB, {"rambler.ru", "lenta.ru", "autorambler.ru", "myrambler.ru", "ro.ru"},
        {"imap.rambler.ru", 993, "ssl", "smtp.rambler.ru", 465, "ssl"}, "https://mail.rambler.ru/settings/mailapps"));
    list.push_back(customService("zoho", "Zoho", "Z", 0xFFE42527, {"zoho.com", "zohomail.com"},
                                 {"imap.zoho.com", 993, "ssl", "smtp.zoho.com", 465, "ssl"},
                                 "https://accounts.zoho.com/home#security/app_password"));
    // "other" has no domains, so a domain lookup never matches it; it serves only as the fallback.
    MailServiceInfo other;
    other.id = "other";
    other.name = "IMAP";
    other.provider = "custom";
    other.color = 0xFF6E6A66;
    list.push_back(std::move(other));
    return list;
  }();
  return services;
}

std::vector<MailServiceInfo> quickPickServices() {
  std::vector<MailServiceInfo> services;
  for (const auto& service : mailServices()) {
    // Every service except "other", kept in catalog order.
    if (service.id != "other") services.push_back(service);
  }
  return services;
}

const std::vector<std::pair<std::string, std::string>>& securityLabels() {
  static const std::vector<std::pair<std::string, std::string>> labels = {
      {"ssl", "SSL/TLS"}, {"starttls", "STARTTLS"}, {"none", "None"}};
  return labels;
}

std::string domainOf(std::string_view email) {
  const auto at = email.rfind('@');
  if (at == std::string_view::npos || at + 1 == email.size()) return {};
  return text::toLower(text::trim(email.substr(at + 1)));
}

std::optional<MailServiceInfo> detectMailService(std::string_view email) {
  const std::string domain = domainOf(email);
  if (domain.empty()) return std::nullopt;
  for (const auto& service : mailServices()) {
    for (const auto& owned : service.domains) {
      // The first service that owns the domain wins. The comparison is exact, so a subdomain such
      // as "mx.gmail.com" matches nothing.
      if (owned == domain) return service;
    }
  }
  return std::nullopt;
}

const MailServiceInfo& mailServiceById(std::string_view id) {
  const auto& services = mailServices();
  for (const auto& service : services) {
    if (service.id == id) return service;
  }
  // An unknown id gets the last service, "other".
  return services.back();
}

const MailServiceInfo& mailServiceForAccount(std::string_view provider, std::string_view email) {
  const auto& services = mailServices();
  if (provider != "custom") {
    for (const auto& service : services) {
      if (service.id == provider) return service;
    }
  }
  const std::string domain = domainOf(email);
  if (!domain.empty()) {
    for (const auto& service : services) {
      for (const auto& owned : service.domains) {
        if (owned == domain) return service;
      }
    }
  }
  return services.back();
}

std::optional<MailProviderPreset> guessPresetForDomain(std::string_view email) {
  const std::string domain = domainOf(email);
  if (domain.empty() || domain.find('.') == std::string::npos) return std::nullopt;
  return MailProviderPreset{"imap." + domain, 993, "ssl", "smtp." + domain, 587, "starttls"};
}

}  // namespace velmorin
