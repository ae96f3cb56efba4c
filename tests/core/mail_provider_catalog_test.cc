/*
 * Checks the mail service catalog: an ordered table of nine services (eight named ones, then a
 * catch-all "other"), the four-entry preset map that the named providers draw from, the quick-pick
 * list and the security labels. It also checks the lookup helpers that turn an address or a stored
 * provider code into a service. domainOf sits under detection and the stored-domain check, so its
 * trimming and lower-casing rules are tested both directly and through detectMailService,
 * mailServiceForAccount and guessPresetForDomain.
 */
#include "core/mail_provider_catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmorin {
namespace {

TEST(MailServices, TableMatchesCatalog) {
  // Expected values for one service, in catalog order; domains is only a count, because the domain
  // strings themselves are checked for form and uniqueness instead.
  struct Row {
    const char* id;
    const char* name;
    const char* provider;
    const char* badge;
    std::uint32_t color;
    std::size_t domains;
    int imapPort;
    const char* imapSecurity;
    int smtpPort;
    const char* smtpSecurity;
  };
  const Row rows[] = {
      {"gmail", "Gmail", "gmail", "G", 0xFFEA4335, 2, 993, "ssl", 587, "starttls"},
      {"outlook", "Outlook", "outlook", "O", 0xFF0A72D1, 7, 993, "ssl", 587, "starttls"},
      {"yandex", "Yandex", "yandex", "Я", 0xFFFC3F1D, 7, 993, "ssl", 587, "starttls"},
      {"mailru", "Mail.ru", "mailru", "@", 0xFF005FF9, 5, 993, "ssl", 587, "starttls"},
      {"icloud", "iCloud", "custom", "i", 0xFF3693F3, 3, 993, "ssl", 587, "starttls"},
      {"yahoo", "Yahoo", "custom", "Y!", 0xFF6001D2, 4, 993, "ssl", 465, "ssl"},
      {"rambler", "Rambler", "custom", "R", 0xFF315EFB, 5, 993, "ssl", 465, "ssl"},
      {"zoho", "Zoho", "custom", "Z", 0xFFE42527, 2, 993, "ssl", 465, "ssl"},
  };
  const auto& services = mailServices();
  // Nine entries are the eight rows plus "other", which must come last: the loop walks only the
  // first eight and the checks after it read services.back().
  ASSERT_EQ(services.size(), 9u);
  std::set<std::string> allDomains;
  for (std::size_t i = 0; i < 8; ++i) {
    const Row& row = rows[i];
    const MailServiceInfo& service = services[i];
    SCOPED_TRACE(row.id);
    EXPECT_EQ(service.id, row.id);
    EXPECT_EQ(service.name, row.name);
    EXPECT_EQ(service.provider, row.provider);
    EXPECT_EQ(service.badge, row.badge);
    EXPECT_EQ(service.color, row.color);
    EXPECT_EQ(service.domains.size(), row.domains);
    ASSERT_TRUE(service.preset.has_value());
    EXPECT_EQ(service.preset->imapPort, row.imapPort);
    EXPECT_EQ(service.preset->imapSecurity, row.imapSecurity);
    EXPECT_EQ(service.preset->smtpPort, row.smtpPort);
    EXPECT_EQ(service.preset->smtpSecurity, row.smtpSecurity);
    EXPECT_FALSE(service.preset->imapHost.empty());
    EXPECT_FALSE(service.preset->smtpHost.empty());
    ASSERT_TRUE(service.securityUrl.has_value());
    EXPECT_EQ(service.securityUrl->rfind("https://", 0), 0u);
    for (const auto& domain : service.domains) {
      // Feeding each stored domain back through domainOf proves it is already normalized: a stored
      // "Gmail.com " would come back as "gmail.com" and fail.
      EXPECT_EQ(domain, domainOf("x@" + domain)) << "domains are stored lower-case and trimmed";
      // std::set::insert reports false on a repeat, so a domain listed under two services fails
      // here.
      EXPECT_TRUE(allDomains.insert(domain).second) << domain << " owned twice";
    }
  }
  // The catch-all owns no domains, preset or security link, and is what mailServiceById and
  // mailServiceForAccount fall back to below.
  const MailServiceInfo& other = services.back();
  EXPECT_EQ(other.id, "other");
  EXPECT_EQ(other.name, "IMAP");
  EXPECT_EQ(other.provider, "custom");
  EXPECT_EQ(other.badge, "");
  EXPECT_EQ(other.color, 0xFF6E6A66u);
  EXPECT_TRUE(other.domains.empty());
  EXPECT_FALSE(other.preset.has_value());
  EXPECT_FALSE(other.securityUrl.has_value());
}

TEST(MailServices, NamedProvidersTakeTheirPresetFromThePresetMap) {
  const auto& presets = mailProviderPresets();
  // The map is a vector of pairs checked by index, so its order is part of the contract, not
  // sorted by key.
  ASSERT_EQ(presets.size(), 4u);
  EXPECT_EQ(presets[0].first, "gmail");
  EXPECT_EQ(presets[1].first, "mailru");
  EXPECT_EQ(presets[2].first, "yandex");
  EXPECT_EQ(presets[3].first, "outlook");
  for (const auto& [code, preset] : presets) {
    // Each named provider's catalog preset must equal the map entry; "custom" has no entry, so
    // mailProviderPreset gives nothing for it.
    EXPECT_EQ(mailServiceById(code).preset, preset) << code;
  }
  EXPECT_EQ(mailProviderPreset("gmail")->imapHost, "imap.gmail.com");
  EXPECT_FALSE(mailProviderPreset("custom").has_value());
}

TEST(MailServices, QuickPickHasEightServicesWithoutOther) {
  const auto picks = quickPickServices();
  // The quick picks are the catalog minus the trailing "other", in the same order.
  ASSERT_EQ(picks.size(), 8u);
  for (std::size_t i = 0; i < picks.size(); ++i) EXPECT_EQ(picks[i].id, mailServices()[i].id);
}

TEST(MailServices, SecurityLabelsInOrder) {
  const auto& labels = securityLabels();
  ASSERT_EQ(labels.size(), 3u);
  // Compared as whole pairs so both the stored code and the label shown for it are pinned.
  EXPECT_EQ(labels[0], (std::pair<std::string, std::string>{"ssl", "SSL/TLS"}));
  EXPECT_EQ(labels[1], (std::pair<std::string, std::string>{"starttls", "STARTTLS"}));
  EXPECT_EQ(labels[2], (std::pair<std::string, std::string>{"none", "None"}));
}

TEST(DomainOf, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"user@GMAIL.com ", "gmail.com"},
      {"a@b@Yandex.RU", "yandex.ru"},
      {"user@", ""},
      {"user@ ", ""},
      {"no-at-sign", ""},
      {"", ""},
      {"@example.org", "example.org"},
      {"x@\xD0\x9F\xD0\xA0\xD0\x98\xD0\x9C\xD0\x95\xD0\xA0.\xD0\xA0\xD0\xA4", "пример.рф"},
  };
  for (const auto& [email, domain] : cases) EXPECT_EQ(domainOf(email), domain) << email;
}

TEST(DetectMailService, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"john@GMAIL.COM ", "gmail"},
      {"a@b@googlemail.com", "gmail"},
      {"x@outlook.com", "outlook"},
      {"x@ya.ru", "yandex"},
      {"x@bk.ru", "mailru"},
      {"x@me.com", "icloud"},
      {"x@ymail.com", "yahoo"},
      {"x@lenta.ru", "rambler"},
      {"x@zohomail.com", "zoho"},
      {"x@mail.gmail.com", nullptr},
      {"x@example.com", nullptr},
      {"user@", nullptr},
      {"gmail.com", nullptr},
      {"", nullptr},
      {"x@gmail.com.evil.org", nullptr},
  };
  for (const auto& [email, id] : cases) {
    const auto detected = detectMailService(email);
    if (id == nullptr) {
      EXPECT_FALSE(detected.has_value()) << email;
    } else {
      ASSERT_TRUE(detected.has_value()) << email;
      EXPECT_EQ(detected->id, id) << email;
    }
  }
}

// Ids match exactly and case-sensitively; anything else, including "" and "Gmail", returns the
// catch-all.
TEST(MailServiceById, UnknownIdsFallBackToOther) {
  EXPECT_EQ(mailServiceById("yahoo").id, "yahoo");
  EXPECT_EQ(mailServiceById("other").id, "other");
  EXPECT_EQ(mailServiceById("aol").id, "other");
  EXPECT_EQ(mailServiceById("").id, "other");
  EXPECT_EQ(mailServiceById("Gmail").id, "other");
}

TEST(MailServiceForAccount, Cases) {
  struct Case {
    const char* provider;
    const char* email;
    const char* id;
  };
  // A stored provider that is a catalog id wins over the address ("gmail" with a yandex address
  // stays gmail, "other" stays other). Codes that are not ids, such as "custom", "", "imap" or
  // "nonsense", fall back to detecting from the address and end at "other" when nothing matches.
  const Case cases[] = {
      {"gmail", "me@yandex.ru", "gmail"},    {"custom", "me@icloud.com", "icloud"},
      {"custom", "me@example.org", "other"}, {"", "me@gmail.com", "gmail"},
      {"imap", "me@gmail.com", "gmail"},     {"nonsense", "me@example.org", "other"},
      {"yahoo", "me@gmail.com", "yahoo"},    {"custom", "", "other"},
      {"other", "me@gmail.com", "other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mailServiceForAccount(c.provider, c.email).id, c.id) << c.provider << " " << c.email;
  }
}

TEST(GuessPresetForDomain, Cases) {
  // The guess builds imap. and smtp. hosts from the normalized domain with 993/ssl and
  // 587/starttls, even for a subdomain of a known provider. A dotless host, an empty domain or
  // text without '@' gives nothing.
  const auto sub = guessPresetForDomain("me@corp.Gmail.com");
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(*sub, (MailProviderPreset{"imap.corp.gmail.com", 993, "ssl", "smtp.corp.gmail.com", 587, "starttls"}));
  EXPECT_EQ(guessPresetForDomain("a@b@Example.org ")->imapHost, "imap.example.org");
  for (const char* none : {"me@localhost", "me@", "plain text", ""}) {
    EXPECT_FALSE(guessPresetForDomain(none).has_value()) << none;
  }
}

}  // namespace
}  // namespace velmorin
